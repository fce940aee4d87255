// site.xml to site settings. Elements the engine has no use for (version,
// description, cookie tampering, HTTP processor errors, syslog use_pid) are
// read over; unknown ones are reported as warnings.
#include "tools/bwcompile/site_xml.h"

#include <syslog.h>

#include <climits>
#include <cstdint>

#include "tools/bwcompile/xml_doc.h"

namespace bw::compiler {
namespace {

// Bit 29 of SITE_LOG_GLOBAL_CHECKS: URL-encoding violations are logged.
constexpr DWORD kLogGlobalChecks = 0x20000000;

// One name-to-code pair. code_of compares whole names exactly, so "log_user" does not match
// LOG_USER.
struct Code {
  const char* name;
  int value;
};

// Facility names allowed in site.xml, each mapped to its syslog.h constant. The constant itself is
// stored in the settings, not its position in this table.
constexpr Code kFacilities[] = {
    {"LOG_KERN", LOG_KERN},     {"LOG_USER", LOG_USER},       {"LOG_MAIL", LOG_MAIL},     {"LOG_DAEMON", LOG_DAEMON},
    {"LOG_AUTH", LOG_AUTH},     {"LOG_SYSLOG", LOG_SYSLOG},   {"LOG_LPR", LOG_LPR},       {"LOG_NEWS", LOG_NEWS},
    {"LOG_UUCP", LOG_UUCP},     {"LOG_CRON", LOG_CRON},       {"LOG_AUTHPRIV", LOG_AUTHPRIV},
    {"LOG_FTP", LOG_FTP},       {"LOG_LOCAL0", LOG_LOCAL0},   {"LOG_LOCAL1", LOG_LOCAL1}, {"LOG_LOCAL2", LOG_LOCAL2},
    {"LOG_LOCAL3", LOG_LOCAL3}, {"LOG_LOCAL4", LOG_LOCAL4},   {"LOG_LOCAL5", LOG_LOCAL5}, {"LOG_LOCAL6", LOG_LOCAL6},
    {"LOG_LOCAL7", LOG_LOCAL7},
};

// Level names in syslog.h order, most urgent first. LOG_DEBUG has the largest code, so it serves
// as the numeric upper bound.
constexpr Code kLevels[] = {
    {"LOG_EMERG", LOG_EMERG},   {"LOG_ALERT", LOG_ALERT},   {"LOG_CRIT", LOG_CRIT}, {"LOG_ERR", LOG_ERR},
    {"LOG_WARNING", LOG_WARNING}, {"LOG_NOTICE", LOG_NOTICE}, {"LOG_INFO", LOG_INFO}, {"LOG_DEBUG", LOG_DEBUG},
};

// Resolves a name by searching the table first, then by reading the text as a decimal number in
// 0..max. Example: "LOG_ERR" gives LOG_ERR and " 5 " gives 5 after trimming, while "log_err" and
// "-1" give -1, which callers report as unknown.
template <size_t N>
int code_of(const Code (&table)[N], const std::string& name, int max) {
  for (const Code& c : table)
    if (name == c.name) return c.value;
  int64_t n = 0;
  if (parse_integer(name, &n) && n >= 0 && n <= max) return static_cast<int>(n);
  return -1;
}

// Returns only the flag bits the mode adds; protection and use_default add none, and use_default
// is recorded in the settings instead. A missing or unknown mode becomes an error and yields 0, so
// compiling goes on as if the mode were protection.
DWORD operation_mode_flags(const Fields& f, SiteSettings* s) {
  if (!f.require("operation_mode")) return 0;
  std::string mode = f.text("operation_mode");
  if (mode == "protection") return 0;
  if (mode == "monitoring") return SITE_TEST_MODE;
  if (mode == "disabled") return SITE_DISABLED;
  if (mode == "use_default") {
    s->use_default = true;
    return 0;
  }
  f.error("operation_mode", "expected protection, monitoring, disabled or use_default, found '" + mode + "'");
  return 0;
}

void read_syslog(const Fields& f, SiteSettings* s) {
  // An absent <syslog> gives Fields over a null node, so every read below returns its fallback
  // without a message.
  Fields sys = f.nested("syslog");
  sys.warn_unknown({"enabled", "facility", "level", "use_pid"});
  if (sys.boolean("enabled", false)) s->flags |= SITE_SYSLOG;
  std::string facility = sys.text("facility", "LOG_USER");
  // Facility and level get a code even when syslog is off, LOG_USER and LOG_INFO by default. An
  // unknown name leaves -1 in the settings next to an error, which is why the result counts only
  // when diag.ok().
  s->syslog_facility = syslog_facility_code(facility);
  if (s->syslog_facility < 0) sys.error("facility", "unknown syslog facility '" + facility + "'");
  std::string level = sys.text("level", "LOG_INFO");
  s->syslog_severity = syslog_level_code(level);
  if (s->syslog_severity < 0) sys.error("level", "unknown syslog level '" + level + "'");
  sys.boolean("use_pid", false);  // the engine always logs with its own identity
}

// The request size is read before the action, so a bad number is reported even when the action is
// pass. An unknown action leaves the default 1024000 in place.
void read_size_limits(const Fields& f, SiteSettings* s) {
  Fields req = f.nested("big_request");
  req.warn_unknown({"size", "action"});
  int64_t size = req.integer("size", 1024000, 0, INT32_MAX);
  std::string action = req.text("action", "block");
  if (action == "block") {
    s->max_request_size = static_cast<int>(size);
  } else if (action == "pass") {
    s->max_request_size = INT32_MAX;  // the engine has no "no limit" value
  } else {
    req.error("action", "expected block or pass, found '" + action + "'");
  }
  Fields resp = f.nested("big_response");
  resp.warn_unknown({"size", "action"});
  // Only the size of <big_response> is read; its action element passes warn_unknown but is never
  // looked at.
  s->max_response_size = static_cast<int>(resp.integer("size", 0, 0, INT32_MAX));
}

void read_byte_range(const Fields& f, SiteSettings* s) {
  Fields range = f.nested("byte_range");
  range.warn_unknown({"enabled", "low", "high"});
  // Both bounds are range-checked before the enabled switch, so bad values are reported even for a
  // disabled range. When disabled, the settings keep 0..255.
  int low = static_cast<int>(range.integer("low", 0, 0, 255));
  int high = static_cast<int>(range.integer("high", 255, 0, 255));
  if (!range.boolean("enabled", false)) return;  // every byte allowed
  if (low > high) range.warning("low", "greater than high: no byte is allowed and every request fails decoding");
  s->byte_low = low;
  s->byte_high = high;
}

void read_session_protection(const Fields& f, SiteSettings* s) {
  Fields sp = f.nested("session_protection");
  sp.warn_unknown({"enabled", "request_count", "page_interval", "blocked_time"});
  if (sp.boolean("enabled", false)) s->flags |= SITE_SESSION_PROTECTION;
  s->request_count = static_cast<int>(sp.integer("request_count", 0, 0, INT32_MAX));
  s->page_interval = static_cast<int>(sp.integer("page_interval", 0, 0, INT32_MAX));
  // The cap INT32_MAX / 60 keeps the minutes, multiplied by 60 into seconds, within an int.
  s->blocked_time = static_cast<int>(sp.integer("blocked_time", 0, 0, INT32_MAX / 60));
  // The check runs after all three values are read and only warns, so an enabled protection with a
  // zero count or interval is still written.
  if ((s->flags & SITE_SESSION_PROTECTION) && (s->request_count == 0 || s->page_interval == 0))
    sp.warning("request_count", "protection is enabled with a zero request count or interval");
}

// JSON request bodies: read into parameters or left as raw text, and what a
// body that is not JSON, or exceeds the limits, gets.
void read_json_body(const Fields& f, SiteSettings* s) {
  // Without a <json_body> element the mode stays JSON_BODY_RAW and both limits stay 0, the
  // engine's defaults.
  if (!f.has("json_body")) return;
  Fields jb = f.nested("json_body");
  jb.warn_unknown({"parse", "on_error", "max_depth", "max_values"});
  s->json_max_depth = static_cast<int>(jb.integer("max_depth", 0, 0, 1000));
  s->json_max_values = static_cast<int>(jb.integer("max_values", 0, 0, 1000000));
  // The limits are stored even when parse is false. The mode leaves JSON_BODY_RAW only when
  // parsing is on and on_error is valid, so an invalid on_error keeps the body raw next to its
  // error.
  if (!jb.boolean("parse", false)) return;
  const std::string on_error = jb.text("on_error", "refuse");
  if (on_error == "refuse") {
    s->json_body = JSON_BODY_REFUSE;
  } else if (on_error == "inspect") {
    s->json_body = JSON_BODY_INSPECT;
  } else {
    jb.error("on_error", "expected refuse or inspect, found '" + on_error + "'");
  }
}

void read_error_handling(const Fields& f, SiteSettings* s) {
  Fields eh = f.nested("error_handling");
  eh.warn_unknown({"type", "http_status", "redirect_url", "custom_error_page", "error_page_email"});
  // The status must lie in 100..599; 700, for example, gives an error and falls back to 403. The
  // e-mail is read whatever the type.
  s->http_status = static_cast<unsigned int>(eh.integer("http_status", 403, 100, 599));
  s->admin_email = eh.text("error_page_email");
  std::string type = eh.text("type");
  // An absent or empty type means the status code alone, and custom_error_page stays empty.
  if (type.empty() || type == "http_status") return;
  if (type == "http_status_and_custom_error_page") {
    s->custom_error_page = eh.text("custom_error_page");
    if (s->custom_error_page.empty()) eh.warning("custom_error_page", "empty: the default error page is sent");
    return;
  }
  // The same custom_error_page field carries the redirect URL, and SITE_REDIRECT_ON_BLOCK is what
  // tells the two meanings apart.
  if (type == "redirect") {
    s->flags |= SITE_REDIRECT_ON_BLOCK;
    s->custom_error_page = eh.text("redirect_url");
    if (s->custom_error_page.empty()) eh.error("redirect_url", "empty, but blocked requests are to be redirected");
    return;
  }
  eh.error("type", "expected http_status, http_status_and_custom_error_page or redirect, found '" + type + "'");
}

}  // namespace

// A facility given as a number is accepted up to LOG_LOCAL7; a level, up to LOG_DEBUG.
int syslog_facility_code(const std::string& name) { return code_of(kFacilities, name, LOG_LOCAL7); }
int syslog_level_code(const std::string& name) { return code_of(kLevels, name, LOG_DEBUG); }

// The id always comes from the caller's site name. If the file can't be read or has the wrong
// root, the defaults come back with the error already in diag.
SiteSettings read_site_xml(const std::string& path, const std::string& site_name, Diagnostics& diag) {
  SiteSettings s;
  s.id = site_name;
  XmlDoc doc = read_xml(path, "site", diag);
  if (doc == nullptr) return s;
  Fields f(xmlDocGetRootElement(doc.get()), Place{path, {}}, diag);
  f.warn_unknown({"version", "display_name", "description", "operation_mode", "check_url_encoding",
                  "cookie_tampering", "check_response", "snip_sensitive_data", "no_http_processor_errors",
                  "cookie_tampering_check_ip", "sqlite_log", "syslog", "big_request", "big_response", "byte_range",
                  "session_protection", "error_handling", "json_body"});
  s.display_name = f.text("display_name");
  if (s.display_name.empty()) s.display_name = site_name;
  // operation_mode_flags writes use_default into s directly and returns only flag bits, which are
  // OR-ed into s.flags.
  s.flags |= operation_mode_flags(f, &s);
  if (f.boolean("check_url_encoding", false)) s.flags |= SITE_CHECK_URL_ENCODING;
  if (f.boolean("check_response", false)) s.flags |= SITE_CHECK_RESPONSE;
  if (f.boolean("snip_sensitive_data", false)) s.flags |= SITE_PCI_COMPLIANCE;
  if (f.boolean("sqlite_log", false)) s.flags |= kLogGlobalChecks;
  // These three are read only so that a value that is not a boolean still gets reported; the
  // results are dropped.
  f.boolean("cookie_tampering", false);
  f.boolean("no_http_processor_errors", false);
  f.boolean("cookie_tampering_check_ip", false);
  // Each block reader ORs its own flag bits into s.flags and fills fields no other reader touches,
  // so their order only changes the order of the messages.
  read_syslog(f, &s);
  read_size_limits(f, &s);
  read_byte_range(f, &s);
  read_session_protection(f, &s);
  read_error_handling(f, &s);
  read_json_body(f, &s);
  // Each of the three free texts is checked against 65535 bytes, with one error per text that is
  // too long.
  for (const std::string* text : {&s.display_name, &s.custom_error_page, &s.admin_email})
    if (text->size() > 65535) f.error("display_name", "a text is longer than 65535 bytes");
  return s;
}

}  // namespace bw::compiler
