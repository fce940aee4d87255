// A whole request against the shipped default profile: the header phase over
// request line, URI, query, headers and cookies, then for a POST the body
// captured into a transaction and the body phase over the body text, its
// multipart summary (with the upload checks) or its XML elements. Input is
// the raw request: "METHOD target" line, header lines, empty line, body.
// The header phase runs twice, without the match prefilter and with it as
// the header hook runs it; any difference in verdict, deciding rule, match
// or count of logged events aborts.
#include <apr_strings.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "engine/config/config_model.h"
#include "engine/config/profile_loader.h"
#include "engine/core/globals.h"
#include "engine/core/request_gate.h"
#include "engine/inspection/multipart_summary.h"
#include "engine/inspection/prefilter.h"
#include "engine/inspection/rule_eval.h"
#include "engine/inspection/transaction.h"
#include "engine/logging/event_record.h"
#include "fuzz/support/fuzz_support.h"

namespace {

using namespace bw::inspection;

ssites_t model{};
size_t events_written = 0;

// What a header phase decided and recorded.
struct Outcome {
  int verdict;
  int rule;
  size_t events;
  int match_start, match_end;
  std::string text;
  bool operator==(const Outcome& o) const {
    return verdict == o.verdict && rule == o.rule && events == o.events && match_start == o.match_start &&
           match_end == o.match_end && text == o.text;
  }
};

Outcome header_phase(request_rec* r, bool prefilter) {
  bw::prefilter::set_enabled(prefilter);
  events_written = 0;
  int verdict;
  {
    const HeadersTextScope headers_text(prefilter ? r : nullptr);
    verdict = filter_request_for_site(r, &model, "0");
  }
  bw::prefilter::set_enabled(true);
  const sqlite_log_event_t& ev = event_log->event;
  Outcome out{verdict, rule_index, events_written, 0, 0, {}};
  if (verdict != FILTER_NONE) {
    out.match_start = ev.match_start;
    out.match_end = ev.match_end;
    out.text.assign(ev.text != nullptr ? ev.text : "", ev.text != nullptr ? ev.text_len : 0);
  }
  return out;
}

buffer_rec* capture_body(request_rec* r, const std::string& body) {
  buffer_rec* mr = get_tx(r);
  if (mr == nullptr || body_store_start(mr) != 0 || body_text_start(mr) != 0) return nullptr;
  for (size_t at = 0; at < body.size(); at += bw::inspection::kBodyReadSize)
    if (body_append(mr, body.data() + at, std::min(bw::inspection::kBodyReadSize, body.size() - at)) != 0)
      return nullptr;
  body_finish(mr);
  return mr;
}

// The text the fixup hook hands to the body phase.
char* body_text(apr_pool_t* pool, request_rec* r, const char* body) {
  if (!bw::core::is_multipart_form(content_type)) return apr_pstrdup(pool, body);
  size_t length = std::strlen(body);
  auto* summary = static_cast<char*>(apr_pcalloc(pool, length + 1));
  get_params_from_post1(body, r, summary, length + 1);
  return summary;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  bw::fuzz::bind_engine_libraries();
  const char* profile = std::getenv("BW_FUZZ_PROFILE");
  if (profile == nullptr) profile = BW_FUZZ_PROFILE;
  if (bw::init_site_slots(&model) != 0 || load_smf(&model, profile, 1) < 0) {
    std::fprintf(stderr, "request_fuzz: cannot load %s\n", profile);
    std::exit(1);
  }
  model.on = 1;
  init_event_log(nullptr);
  bw::inspection::write_event = [] { ++events_written; };
  bw::inspection::write_skip = [](const char*) {};
  bw::inspection::flood_check = [](conn_rec*) { return 0; };
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 256 * 1024) return 0;
  const bw::fuzz::RawRequest request =
      bw::fuzz::parse_raw_request(std::string_view(reinterpret_cast<const char*>(data), size));
  bw::fuzz::Pool pool;
  request_rec* r = bw::fuzz::make_request(pool.get(), request);
  velmont_site_index = 0;
  pci_compliance = 0;
  filterstatus = 0;
  host_tolog = "127.0.0.1";
  http_headers = get_all_headers(r, 0);

  const Outcome plain = header_phase(r, false);
  const Outcome filtered = header_phase(r, true);
  if (!(plain == filtered)) {
    std::fprintf(stderr, "request_fuzz: the prefilter changed the header phase: verdict %d/%d, rule %d/%d\n",
                 plain.verdict, filtered.verdict, plain.rule, filtered.rule);
    std::abort();
  }
  const int verdict = filtered.verdict;
  if (verdict == FILTER_NONE && request.method == "POST" && !request.body.empty()) {
    apr_table_set(r->headers_in, "Content-Length", std::to_string(request.body.size()).c_str());
    buffer_rec* mr = capture_body(r, request.body);
    content_type = apr_table_get(r->headers_in, "Content-Type");
    if (mr != nullptr) filter_post(body_text(pool.get(), r, mr->buffer), &model, "127.0.0.1", r, mr);
    content_type = nullptr;
  }
  http_headers = nullptr;
  return 0;
}
