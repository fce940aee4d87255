// The text each request location stands for, matched with check_sec.
//
// A location that has no text for this request is "not available" and gives
// no decision (FILTER_NONE) under either operator, unlike a text that was
// examined and did not match. The XML and upload locations are in
// xml_check.cpp and upload_check.cpp.
#include <apr_strings.h>

#include <cstring>

#include "engine/inspection/detection_match.h"
#include "engine/inspection/form_values.h"
#include "engine/inspection/json_body.h"
#include "engine/inspection/name_pattern.h"
#include "engine/inspection/rule_eval.h"
#include "engine/inspection/upload_check.h"
#include "engine/inspection/url_decode.h"
#include "engine/inspection/xml_check.h"
#include "engine/logging/event_record.h"

namespace {

constexpr int kNotAvailable = FILTER_NONE;
constexpr size_t kMaxHeaderLookups = 32;

const char* name_of(const sec_t* sec) { return sec->location->location_name; }

// From the first occurrence of the name anywhere in the argument text up to
// the next '&': "id" over "userid=7&id=5" gives "id=7".
const char* parameter_text(request_rec* r, const sec_t* sec) {
  const char* name = name_of(sec);
  if (sec->xmlinit || sec->arg_str == nullptr || name == nullptr) return nullptr;
  const char* start = std::strstr(sec->arg_str, name);
  if (start == nullptr) return nullptr;
  return apr_pstrndup(r->pool, start, std::strcspn(start, "&"));
}

// The cookie's value: the name plus '=' must match the Cookie header as a
// case-insensitive pattern, and is then found case-sensitively.
const char* cookie_text(request_rec* r, const sec_t* sec) {
  const char* name = name_of(sec);
  const char* header = name ? apr_table_get(r->headers_in, "Cookie") : nullptr;
  if (header == nullptr) return nullptr;
  const char* cookie_pattern = apr_pstrcat(r->pool, name, "=", nullptr);
  if (!bw::inspection::name_pattern_for(cookie_pattern)->found_in(header)) return nullptr;
  const char* at = std::strstr(header, cookie_pattern);
  if (at == nullptr) return nullptr;
  at += std::strlen(cookie_pattern);
  return apr_pstrndup(r->pool, at, std::strcspn(at, ";"));
}

// The value of the first request header whose name matches `name`, as
// get_one_header finds it. Inside a rule loop each distinct name is looked
// up once: the answer stays the same while the loop runs.
const char* request_header_value(request_rec* r, const char* name) {
  bw::inspection::PhaseValues* values = bw::inspection::phase_values;
  if (values == nullptr) return get_one_header(r, name, 0);
  for (const auto& known : values->header_lookups)
    if (known.name == name || std::strcmp(known.name, name) == 0) return known.value;
  const char* value = get_one_header(r, name, 0);
  // Profiles name a handful of headers; the bound only keeps a profile
  // naming very many from making each lookup a long walk.
  if (values->header_lookups.size() < kMaxHeaderLookups) values->header_lookups.push_back({name, value});
  return value;
}

// The argument text split into values and each value normalized. A value
// that fails to decode is matched as decoding left it.
const args_t* normalized_values(request_rec* r, const sec_t* sec) {
  return bw::inspection::split_and_normalize(r->pool, sec->arg_str, bw::inspection::site_decoding(sec->site));
}

}  // namespace

namespace bw::inspection {

const args_t* phase_argument_values(request_rec* r, const sec_t* sec) {
  if (sec->xmlinit || sec->arg_str == nullptr) return nullptr;
  // A JSON body's leaves are its values: decoded already, not split again.
  if (const args_t* json = json_values_for(sec->arg_str)) return json;
  // Every rule of a phase sees the same argument text, so the loop keeps
  // the values of the first such rule for the others.
  PhaseValues* cached = phase_values;
  if (cached != nullptr && cached->ready && cached->arg_str == sec->arg_str) return cached->args;
  // A form body that decoding left splitting alike has them made already.
  const args_t* args = form_values_after_decoding(sec->arg_str);
  if (args == nullptr) args = normalized_values(r, sec);
  if (cached != nullptr) {
    cached->ready = true;
    cached->arg_str = sec->arg_str;
    cached->args = args;
    cached->memo.generation = 0;  // keeps its storage
  }
  return args;
}

}  // namespace bw::inspection

namespace {

// What check_args answers when no value matches.
int missed_every_value(const sec_t* sec) { return sec->rule->operator_ == E_all ? FILTER_ALL_MISS : FILTER_NONE; }

// check_args for values. A detector search that decides at its first
// match asks next_to_examine for the values check_sec must see: the others
// are clean as its transformations leave them, where check_sec would find
// nothing either.
int check_values(const args_t* values, const sec_t* sec) {
  const ssearch_t& search = *sec->search;
  const e_action_t action = sec->rule->action;
  if (search.detector == DETECTOR_NONE || search.inverse || (action != E_deny && action != E_allow))
    return check_args(values, sec);
  for (size_t i = bw::inspection::next_to_examine(values->ptrs, values->lens, values->num, 0, search);
       i < values->num; i = bw::inspection::next_to_examine(values->ptrs, values->lens, values->num, i + 1, search)) {
    const int verdict = check_sec(values->ptrs[i], sec);
    if (verdict == FILTER_DENY || verdict == FILTER_ALLOW) return verdict;
  }
  return missed_every_value(sec);
}

int parameter_values(request_rec* r, const sec_t* sec) {
  bw::inspection::PhaseValues* cached = bw::inspection::phase_values;
  if (bw::inspection::uses_detection(*sec->search)) {
    // Form values as the application reads them (form_values.h).
    if (const args_t* once = bw::inspection::form_values_for(sec->xmlinit ? nullptr : sec->arg_str)) {
      if (once->num == 0) return kNotAvailable;
      if (cached != nullptr && !sec->search->inverse &&
          !bw::prefilter::may_match_values(sec->site, bw::prefilter::requirement_of(sec->site, sec->rule, sec->search),
                                           once->ptrs, once->num, cached->form_values))
        return missed_every_value(sec);
      return check_values(once, sec);
    }
  }
  const args_t* args = bw::inspection::phase_argument_values(r, sec);
  if (args == nullptr || args->num == 0) return kNotAvailable;
  // A search that cannot match any value ends as check_args would after
  // missing them all. An inverse search matches its first value, and a pass
  // rule logs each one, so those take the full walk.
  // The values lie one after another (args_parser.h, json_body.h): one scan
  // answers for all of them, and for each one later.
  if (cached != nullptr && !sec->search->inverse &&
      !bw::prefilter::may_match_values(sec->site, bw::prefilter::requirement_of(sec->site, sec->rule, sec->search),
                                       args->ptrs, args->num, cached->memo))
    return missed_every_value(sec);
  return check_values(args, sec);
}

// The client as httpd 2.4 reports it to modules (a proxy-aware module may
// have replaced the peer address); the connection's peer otherwise.
const char* client_address(const request_rec* r) {
  if (r->useragent_ip != nullptr) return r->useragent_ip;
  return r->connection ? r->connection->client_ip : nullptr;
}

}  // namespace

extern "C" int request_check_one_location(request_rec* r, sec_t* sec) {
  const location_t* loc = sec->location;
  int id = loc->location_id;
  const char* name = loc->location_name;
  if (sec->use_x_forwarded_for && id == TEXT_ENVVAR_VALUE && name && std::strcmp(name, "REMOTE_ADDR") == 0) {
    id = TEXT_REQUEST_HEADER_VALUE;
    name = "X-Forwarded-For";
  }
  // Locations that may lack a text say so with `optional`; for the others a
  // missing text is handed to check_sec, where it simply does not match.
  const char* text = nullptr;
  bool optional = true;
  switch (id) {
    case TEXT_REQUEST_METHOD: text = r->method, optional = false; break;
    case TEXT_SCRIPT_NAME: text = r->filename, optional = false; break;
    case TEXT_SERVER_PROTOCOL: text = r->protocol, optional = false; break;
    case TEXT_PARAMETERS:
      if (sec->xmlinit) return kNotAvailable;
      text = sec->arg_str;
      break;
    case TEXT_REQUEST_HEADERS: text = http_headers, optional = false; break;
    case TEXT_PARAMETER_VALUE: text = parameter_text(r, sec); break;
    case TEXT_REQUEST_HEADER_VALUE: {
      if (name == nullptr) return kNotAvailable;
      // An absent header is matched as the empty text.
      const char* value = request_header_value(r, name);
      text = value ? value : "";
      break;
    }
    case TEXT_ENVVAR_VALUE:
      if (name == nullptr || std::strcmp(name, "REMOTE_ADDR") != 0) return kNotAvailable;
      text = client_address(r);
      break;
    case TEXT_COOKIE_VALUE: text = cookie_text(r, sec); break;
    case TEXT_FIRST_REQUEST_LINE: text = sec->url_ok, optional = false; break;
    case TEXT_UNPARSED_URI: text = r->unparsed_uri, optional = false; break;
    case TEXT_PARAMETERS_VALUES: return parameter_values(r, sec);
    case TEXT_REQUEST_XML_VALUE: return bw::inspection::xml_location(sec, false);
    case TEXT_REQUEST_XML_VALUES: return bw::inspection::xml_location(sec, true);
    case TEXT_UPLOAD_FILENAMES: text = bw::inspection::upload_filenames_text(sec); break;
    case TEXT_UPLOAD_FILES: return bw::inspection::upload_files_location(sec);
    default: return kNotAvailable;  // unknown ids
  }
  return text || !optional ? check_sec(text, sec) : kNotAvailable;
}
