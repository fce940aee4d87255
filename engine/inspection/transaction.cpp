// Transaction creation and lookup, chunk store and replay cursor; see
// transaction.h.
//
// Memory: the record and the body text live in the request pool; chunk
// descriptors and the chunk array in reqbody_pool, a child of the transaction
// pool; the chunk blocks themselves are malloc'd and freed by tx_cleanup.
// tx_cleanup is a pre-cleanup of the transaction pool so that it runs before
// child pools (reqbody_pool) are destroyed and can still walk the array.
#include "engine/inspection/transaction.h"

#include <apr_allocator.h>
#include <apr_strings.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace bw::inspection {
namespace {

constexpr char kNoteKey[] = "bw_post";

// Notes hold strings, so the record's address is stored as hex text; every
// hook of a request reads it back, hence to_chars and from_chars.
void attach(request_rec* r, buffer_rec* mr) {
  constexpr size_t kHexDigits = 2 * sizeof(uintptr_t);
  char* note = static_cast<char*>(apr_palloc(r->pool, kHexDigits + 1));
  *std::to_chars(note, note + kHexDigits, reinterpret_cast<uintptr_t>(mr), 16).ptr = '\0';
  apr_table_setn(r->notes, kNoteKey, note);
}

buffer_rec* attached(const request_rec* r) {
  if (r == nullptr || r->notes == nullptr) return nullptr;
  const char* note = apr_table_get(r->notes, kNoteKey);
  if (note == nullptr) return nullptr;
  const char* end = note + std::strlen(note);
  uintptr_t addr = 0;
  const std::from_chars_result parsed = std::from_chars(note, end, addr, 16);
  if (parsed.ec != std::errc() || parsed.ptr != end || addr == 0) return nullptr;
  return reinterpret_cast<buffer_rec*>(addr);
}

void free_chunk_blocks(apr_array_header_t* chunks) {
  if (chunks == nullptr) return;
  for (int i = 0; i < chunks->nelts; ++i) {
    data_chunk* c = APR_ARRAY_IDX(chunks, i, data_chunk*);
    std::free(c->data);
    c->data = nullptr;
  }
  chunks->nelts = 0;
}

void release_store(buffer_rec* mr) {
  free_chunk_blocks(mr->reqbody_chunks);
  mr->reqbody_chunks = nullptr;
  mr->reqbody_chunk_current = nullptr;
  if (mr->reqbody_pool != nullptr) apr_pool_destroy(mr->reqbody_pool);
  mr->reqbody_pool = nullptr;
}

int store_bytes(buffer_rec* mr, const char* data, size_t n) {
  while (n > 0) {
    data_chunk* c = mr->reqbody_chunk_current;
    if (c == nullptr) {
      c = static_cast<data_chunk*>(apr_palloc(mr->reqbody_pool, sizeof(data_chunk)));
      if (c == nullptr) return -1;
      c->data = static_cast<char*>(std::malloc(kBodyChunkSize));
      if (c->data == nullptr) return -1;
      c->length = 0;
      APR_ARRAY_PUSH(mr->reqbody_chunks, data_chunk*) = c;
      mr->reqbody_chunk_current = c;
    }
    const size_t take = std::min(n, kBodyChunkSize - c->length);
    std::memcpy(c->data + c->length, data, take);
    c->length += take;
    data += take;
    n -= take;
    if (c->length == kBodyChunkSize) mr->reqbody_chunk_current = nullptr;
  }
  return 0;
}

}  // namespace

apr_off_t parse_content_length(const char* value) {
  if (value == nullptr) return -1;
  const char* p = value;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  apr_off_t n = 0;
  for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
    if (n > (APR_INT64_MAX - 9) / 10) return -1;  // absurd length: no capturable body
    n = n * 10 + (*p - '0');
  }
  return negative || n < 1 ? -1 : n;
}

const char* body_processor_for(const char* content_type) {
  if (content_type == nullptr) return nullptr;
  if (strncasecmp(content_type, "application/x-www-form-urlencoded", 33) == 0) return "URLENCODED";
  if (strncasecmp(content_type, "multipart/form-data", 19) == 0) return "MULTIPART";
  return nullptr;
}

int body_store_start(buffer_rec* mr) {
  release_store(mr);  // a second capture must not leak the first
  mr->reqbody_length = 0;
  if (apr_pool_create(&mr->reqbody_pool, mr->pool) != APR_SUCCESS) {
    mr->reqbody_pool = nullptr;
    return -1;
  }
  mr->reqbody_chunks = apr_array_make(mr->reqbody_pool, kInitialChunkSlots, sizeof(data_chunk*));
  return mr->reqbody_chunks == nullptr ? -1 : 0;
}

int body_text_start(buffer_rec* mr) {
  // buflen is 32-bit; a larger declared body cannot be held as one text.
  if (mr->req_content_length < 1 || mr->req_content_length >= static_cast<apr_off_t>(UINT32_MAX)) return -1;
  mr->buflen = static_cast<unsigned int>(mr->req_content_length);
  mr->buffer = static_cast<char*>(apr_palloc(mr->r->pool, mr->buflen + 1));
  if (mr->buffer == nullptr) return -1;
  mr->buffer[0] = '\0';
  mr->text_len = mr->text_written = 0;
  return 0;
}

int body_append(buffer_rec* mr, const char* data, size_t n) {
  if (n == 0) return 0;
  if (mr->buffer != nullptr) {
    // The text continues at its first NUL: a NUL in the body ends what rules
    // see there, and later bytes overwrite from that point, up to the first
    // NUL at or after it (bytes a piece left behind its NUL stay). Bytes
    // never written count as NUL: one after the furthest written stands
    // for them all, so the buffer need not be zeroed.
    const size_t p = mr->text_len;
    const size_t take = std::min<size_t>(n, mr->buflen - p);
    std::memcpy(mr->buffer + p, data, take);
    const size_t written = std::max<size_t>(mr->text_written, p + take);
    mr->buffer[written] = '\0';
    mr->text_written = static_cast<unsigned int>(written);
    const auto* nul = static_cast<const char*>(std::memchr(mr->buffer + p, '\0', written - p));
    mr->text_len = static_cast<unsigned int>(nul != nullptr ? static_cast<size_t>(nul - mr->buffer) : written);
  }
  if (mr->reqbody_chunks == nullptr || store_bytes(mr, data, n) != 0) return -1;
  mr->reqbody_length += static_cast<unsigned int>(n);
  return 0;
}

void body_finish(buffer_rec* mr) {
  if (mr->reqbody_processor == nullptr || std::strcmp(mr->reqbody_processor, "URLENCODED") != 0) return;
  if (mr->reqbody_chunks == nullptr) return;
  if (mr->reqbody_chunks->nelts == 1) {
    // Already one piece: ended in place when its block has room, not copied.
    data_chunk* only = APR_ARRAY_IDX(mr->reqbody_chunks, 0, data_chunk*);
    if (only->length < kBodyChunkSize) {
      only->data[only->length] = '\0';
      mr->reqbody_chunk_current = nullptr;
      mr->reqbody_buffer = only->data;
      return;
    }
  }
  char* joined = static_cast<char*>(std::malloc(size_t{mr->reqbody_length} + 1));
  if (joined == nullptr) return;  // replay from the chunks instead
  apr_array_header_t* one = apr_array_make(mr->reqbody_pool, 2, sizeof(data_chunk*));
  auto* desc = static_cast<data_chunk*>(apr_palloc(mr->reqbody_pool, sizeof(data_chunk)));
  if (one == nullptr || desc == nullptr) {
    std::free(joined);
    return;
  }
  size_t at = 0;
  for (int i = 0; i < mr->reqbody_chunks->nelts; ++i) {
    const data_chunk* c = APR_ARRAY_IDX(mr->reqbody_chunks, i, data_chunk*);
    std::memcpy(joined + at, c->data, c->length);
    at += c->length;
  }
  joined[at] = '\0';
  free_chunk_blocks(mr->reqbody_chunks);
  desc->data = joined;
  desc->length = at;
  APR_ARRAY_PUSH(one, data_chunk*) = desc;
  mr->reqbody_chunks = one;
  mr->reqbody_chunk_current = nullptr;
  mr->reqbody_buffer = joined;
}

bool body_next_portion(buffer_rec* mr, uint32_t limit, const char** data, size_t* len) {
  const apr_array_header_t* chunks = mr->reqbody_chunks;
  if (chunks == nullptr || mr->reqbody_chunk_position >= chunks->nelts) return false;
  const data_chunk* c = APR_ARRAY_IDX(chunks, mr->reqbody_chunk_position, data_chunk*);
  const size_t rest = c->length - mr->reqbody_chunk_offset;
  *data = c->data + mr->reqbody_chunk_offset;
  // A zero limit (line-mode reads ask for no particular size) takes the rest
  // of the chunk, so the reader always makes progress.
  if (limit != 0 && rest > limit) {
    *len = limit;
    mr->reqbody_chunk_offset += limit;
  } else {
    *len = rest;
    mr->reqbody_chunk_position++;
    mr->reqbody_chunk_offset = 0;
  }
  return true;
}

bool body_replay_done(const buffer_rec* mr) {
  return mr->reqbody_chunks == nullptr || mr->reqbody_chunk_position >= mr->reqbody_chunks->nelts;
}

namespace {

// Transaction pools draw on an allocator of their own that lives as long as
// the process (each server child has its copy). One made per request would
// map its first block and unmap it again on every request, and unmapping
// costs more than inspecting a small request; this one keeps a few blocks.
apr_allocator_t* transaction_allocator() {
  static apr_allocator_t* allocator = nullptr;
  if (allocator == nullptr && apr_allocator_create(&allocator) == APR_SUCCESS)
    apr_allocator_max_free_set(allocator, kTxPoolMaxFree);
  return allocator;
}

}  // namespace

}  // namespace bw::inspection

using namespace bw::inspection;

extern "C" buffer_rec* get_tx(request_rec* r) {
  auto* mr = static_cast<buffer_rec*>(apr_pcalloc(r->pool, sizeof(buffer_rec)));
  if (mr == nullptr) return nullptr;
  apr_allocator_t* allocator = transaction_allocator();
  if (allocator == nullptr || apr_pool_create_ex(&mr->pool, r->pool, nullptr, allocator) != APR_SUCCESS)
    return nullptr;
  mr->r = r;
  mr->request_headers = apr_table_copy(mr->pool, r->headers_in);
  apr_pool_pre_cleanup_register(mr->pool, mr, tx_cleanup);
  mr->req_content_length = parse_content_length(apr_table_get(mr->request_headers, "Content-Length"));
  mr->req_content_type = apr_table_get(mr->request_headers, "Content-Type");
  mr->reqbody_processor = body_processor_for(mr->req_content_type);
  attach(r, mr);
  return mr;
}

extern "C" buffer_rec* get_context(request_rec* r) {
  buffer_rec* mr = attached(r);
  if (mr == nullptr && r->main != nullptr) mr = attached(r->main);
  for (const request_rec* prev = r->prev; mr == nullptr && prev != nullptr; prev = prev->prev)
    mr = attached(prev);
  if (mr != nullptr) mr->r = r;
  return mr;
}

extern "C" apr_status_t tx_cleanup(void* data) {
  release_store(static_cast<buffer_rec*>(data));
  return APR_SUCCESS;
}
