// Transaction record: header parsing, lookup across subrequests and
// redirects, the chunk store, the body text and the replay cursor.
#include "engine/inspection/transaction.h"

#include <apr_general.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace bw::inspection;

// Each test gets a fresh pool, created in SetUp and destroyed in TearDown, and r_ is a zeroed
// request built in it; every record, table and chunk a test makes lives in that pool.
class Transaction : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { apr_initialize(); }
  void SetUp() override {
    apr_pool_create(&pool_, nullptr);
    // Pool memory comes back as it was left, as in a server child: the
    // body text must not count on zeroed bytes.
    constexpr size_t kDirty = 256 * 1024;
    std::memset(apr_palloc(pool_, kDirty), 'Z', kDirty);
    // Clearing hands the blocks back for reuse without zeroing them, so allocations later in the
    // test can land on 'Z' bytes.
    apr_pool_clear(pool_);
    r_ = fake_request();
  }
  void TearDown() override { apr_pool_destroy(pool_); }

  request_rec* fake_request() {
    // apr_pcalloc zeroes the record, so main and prev start null and the request stands alone
    // until a test links it; only the pool and the two tables are filled in.
    auto* r = static_cast<request_rec*>(apr_pcalloc(pool_, sizeof(request_rec)));
    r->pool = pool_;
    r->headers_in = apr_table_make(pool_, 4);
    r->notes = apr_table_make(pool_, 4);
    return r;
  }
  // Content-Length is taken from `body`, so the bounded-text test passes a shorter body here than
  // it feeds.
  buffer_rec* tx_for(const char* content_type, const std::string& body) {
    apr_table_set(r_->headers_in, "Content-Length", std::to_string(body.size()).c_str());
    if (content_type) apr_table_set(r_->headers_in, "Content-Type", content_type);
    buffer_rec* mr = get_tx(r_);
    // EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
    // void.
    EXPECT_NE(mr, nullptr);
    EXPECT_EQ(body_store_start(mr), 0);
    EXPECT_EQ(body_text_start(mr), 0);
    return mr;
  }
  // Feeds the body in pieces of `piece` bytes, then finishes it.
  static void feed(buffer_rec* mr, const std::string& body, size_t piece) {
    // An ASSERT here returns from feed only, not from the test; the last piece is cut to what is
    // left, e.g. 20000 bytes in 4096-byte pieces gives four of 4096 and one of 3616.
    for (size_t at = 0; at < body.size(); at += piece)
      ASSERT_EQ(body_append(mr, body.data() + at, std::min(piece, body.size() - at)), 0);
    body_finish(mr);
    mr->of_status = 1;
  }
  static std::string replay(buffer_rec* mr, uint32_t limit, std::vector<size_t>* sizes = nullptr) {
    std::string out;
    const char* data;
    size_t len;
    // Drains the cursor until body_next_portion returns false, passing `limit` on every call;
    // `sizes` records where each portion was cut.
    while (body_next_portion(mr, limit, &data, &len)) {
      out.append(data, len);
      if (sizes) sizes->push_back(len);
    }
    return out;
  }
  static std::vector<size_t> chunk_lengths(const buffer_rec* mr) {
    std::vector<size_t> out;
    for (int i = 0; i < mr->reqbody_chunks->nelts; ++i)
      out.push_back(APR_ARRAY_IDX(mr->reqbody_chunks, i, data_chunk*)->length);
    return out;
  }

  apr_pool_t* pool_ = nullptr;
  request_rec* r_ = nullptr;
};

// Leading blanks and a plus sign are taken and digits stop at the first other character; zero,
// negatives, non-numbers, empty text, null and an overflowing value all give -1.
TEST_F(Transaction, ContentLengthAndProcessor) {
  const std::pair<const char*, apr_off_t> lengths[] = {
      {"12", 12}, {"  +7", 7}, {"3abc", 3}, {"0", -1}, {"-5", -1}, {"abc", -1}, {"", -1}, {nullptr, -1},
      {"99999999999999999999999", -1}};
  for (const auto& [in, want] : lengths) EXPECT_EQ(parse_content_length(in), want) << (in ? in : "(null)");

  EXPECT_STREQ(body_processor_for("Application/X-WWW-Form-Urlencoded; charset=x"), "URLENCODED");
  EXPECT_STREQ(body_processor_for("MULTIPART/form-data; boundary=a"), "MULTIPART");
  EXPECT_EQ(body_processor_for("text/xml"), nullptr);
  EXPECT_EQ(body_processor_for(nullptr), nullptr);
}

TEST_F(Transaction, FoundFromSubrequestAndRedirects) {
  buffer_rec* mr = get_tx(r_);
  ASSERT_NE(mr, nullptr);
  EXPECT_EQ(get_context(r_), mr);

  request_rec* sub = fake_request();
  sub->main = r_;
  EXPECT_EQ(get_context(sub), mr);
  EXPECT_EQ(mr->r, sub);

  request_rec* redirected = fake_request();
  request_rec* redirected_again = fake_request();
  redirected->prev = r_;
  redirected_again->prev = redirected;
  // The prev chain is followed back through both redirects to the request that owns the record.
  EXPECT_EQ(get_context(redirected_again), mr);

  EXPECT_EQ(get_context(fake_request()), nullptr);
  request_rec* forged = fake_request();
  // A bw_post note that get_tx did not store is refused rather than taken as the record.
  apr_table_set(forged->notes, "bw_post", "not-an-address");
  EXPECT_EQ(get_context(forged), nullptr);
}

TEST_F(Transaction, ChunkBoundaries) {
  // Sizes around the 8192-byte chunk, fed in 1000-byte pieces so chunks fill across appends.
  for (const size_t n : {size_t{1}, size_t{8191}, size_t{8192}, size_t{8193}, size_t{3 * 8192 + 5}}) {
    const std::string body(n, 'b');
    buffer_rec* mr = tx_for("application/octet-stream", body);
    feed(mr, body, 1000);
    // Full chunks then the remainder, never an empty one: 3*8192+5 gives {8192, 8192, 8192, 5},
    // and 8192 gives just {8192}.
    std::vector<size_t> want(n / 8192, 8192);
    if (n % 8192) want.push_back(n % 8192);
    EXPECT_EQ(chunk_lengths(mr), want) << n;
    EXPECT_EQ(mr->reqbody_length, n);
    EXPECT_EQ(replay(mr, 8192), body);
  }
}

TEST_F(Transaction, BodyTextStopsAtNulButReplayKeepsEveryByte) {
  // The text continues from the NUL with the next piece; replay is exact.
  const std::string body("ab\0cd", 5);
  buffer_rec* mr = tx_for("text/plain", body + "XY");
  ASSERT_EQ(body_append(mr, body.data(), body.size()), 0);
  // The text stops at the NUL but the bytes after it stay in the buffer; the next piece is written
  // at the NUL, so 'XY' covers the NUL and 'c' and leaves 'd'.
  EXPECT_STREQ(mr->buffer, "ab");
  ASSERT_EQ(body_append(mr, "XY", 2), 0);
  EXPECT_STREQ(mr->buffer, "abXYd");
  body_finish(mr);
  EXPECT_EQ(replay(mr, 0), body + "XY");
}

TEST_F(Transaction, FormBodyIsJoinedMultipartIsNot) {
  // Within one stored block with room for the NUL, exactly one block, several.
  for (const size_t n : {100, 8192, 20000}) {
    const std::string form_body = "a=" + std::string(n - 2, 'x');
    buffer_rec* form = tx_for("application/x-www-form-urlencoded", form_body);
    feed(form, form_body, 777);
    // A form body ends in one chunk of its full length, even at 20000 bytes, with reqbody_buffer
    // holding it as NUL-ended text.
    EXPECT_EQ(chunk_lengths(form), std::vector<size_t>{n});
    ASSERT_NE(form->reqbody_buffer, nullptr);
    EXPECT_EQ(std::string(form->reqbody_buffer), form_body) << n;
    EXPECT_EQ(std::string(form->buffer), form_body) << n;
    EXPECT_EQ(replay(form, 8192), form_body) << n;
  }

  const std::string body = "a=" + std::string(20000, 'x');

  buffer_rec* multi = tx_for("multipart/form-data; boundary=z", body);
  feed(multi, body, 777);
  // 20002 bytes split as 8192, 8192 and 3618.
  EXPECT_EQ(chunk_lengths(multi).size(), 3u);
  EXPECT_EQ(multi->reqbody_buffer, nullptr);
  EXPECT_EQ(replay(multi, 8192), body);
}

TEST_F(Transaction, ReplayHonoursRequestedSize) {
  const std::string body(8192 + 50, 'q');
  buffer_rec* mr = tx_for(nullptr, body);
  feed(mr, body, 8192);
  const char* data;
  size_t len;
  ASSERT_TRUE(body_next_portion(mr, 100, &data, &len));
  EXPECT_EQ(len, 100u);
  EXPECT_EQ(mr->reqbody_chunk_position, 0);
  EXPECT_EQ(mr->reqbody_chunk_offset, 100u);
  std::vector<size_t> sizes;
  EXPECT_EQ(replay(mr, 8000, &sizes).size(), body.size() - 100);
  // Portions never cross a chunk: 8000 of the 8092 left in the first chunk, then its last 92, then
  // the 50-byte second chunk.
  EXPECT_EQ(sizes, (std::vector<size_t>{8000, 92, 50}));
  EXPECT_TRUE(body_replay_done(mr));
}

TEST_F(Transaction, BodyLongerThanDeclaredIsStoredButTextIsBounded) {
  buffer_rec* mr = tx_for(nullptr, "abc");
  feed(mr, "abcdef", 2);
  // The chunks keep all six bytes but the text stops at the declared three.
  EXPECT_STREQ(mr->buffer, "abc");
  EXPECT_EQ(replay(mr, 0), "abcdef");
}

TEST_F(Transaction, CleanupReleasesStoreAndRestartIsSafe) {
  buffer_rec* mr = tx_for(nullptr, std::string(20000, 'z'));
  feed(mr, std::string(20000, 'z'), 4096);
  ASSERT_EQ(body_store_start(mr), 0);  // a second capture drops the first
  EXPECT_EQ(mr->reqbody_chunks->nelts, 0);
  feed(mr, "zz", 2);
  EXPECT_EQ(tx_cleanup(mr), APR_SUCCESS);
  // Cleanup drops the store's pool, and a second cleanup on the same record still succeeds.
  EXPECT_EQ(mr->reqbody_pool, nullptr);
  EXPECT_EQ(tx_cleanup(mr), APR_SUCCESS);
}

}  // namespace
