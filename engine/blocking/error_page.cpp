// Error-page expansion, legal statuses and the verdict plan; see error_page.h.
//
// The page is built in two passes over the template (measure, then write) so
// that it takes one allocation from the request pool whatever its size.
#include "engine/blocking/error_page.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "engine/inspection/rule_eval.h"

namespace bw::blocking {
namespace {

constexpr char kMailPrefix[] =
    "<p style=\"position: relative; text-align: center;\"> \t"
    "To send this information immediately, via email please <a href=\"mailto:";

// Appends to `out` when it is set (a null `out` only measures), up to `cap`
// characters.
struct Writer {
  // Null only counts characters, so the measuring pass and the writing pass of expand_template use
  // the same code and agree on the length; the default cap of SIZE_MAX leaves the page unbounded.
  char* out;
  size_t cap = SIZE_MAX;
  size_t len = 0;
  void put(char c) {
    if (len >= cap) return;
    if (out) out[len] = c;
    ++len;
  }
  // Clamps `n` so len never passes cap; len only grows through put, so cap - len cannot wrap.
  void put(const char* s, size_t n) {
    n = std::min(n, cap - len);
    if (out) std::memcpy(out + len, s, n);
    len += n;
  }
  void put(const char* s) { put(s, std::strlen(s)); }
};

void put_html_escaped(Writer& w, const char* s) {
  for (; *s; ++s) {
    switch (*s) {
      case '&': w.put("&amp;"); break;
      case '<': w.put("&lt;"); break;
      case '>': w.put("&gt;"); break;
      case '"': w.put("&quot;"); break;
      case '\'': w.put("&#39;"); break;
      default: w.put(*s);
    }
  }
}

// Keeps letters, digits and "-._~" and writes every other byte as %XX in upper-case hex; '<'
// (0x3C) becomes "%3C", a space "%20".
void put_url_escaped(Writer& w, const char* s) {
  static const char hex[] = "0123456789ABCDEF";
  for (; *s; ++s) {
    const unsigned char c = static_cast<unsigned char>(*s);
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      w.put(static_cast<char>(c));
    } else {
      w.put('%');
      w.put(hex[c >> 4]);
      w.put(hex[c & 15]);
    }
  }
}

// The mailto link, cut at kMaxMailLink characters like the fixed-size
// buffer it always lived in.
void put_mail_link(Writer& w, const PageFields& f) {
  // Built in its own capped buffer and copied by length, so no terminator is needed; whatever
  // passes kMaxMailLink characters is cut, closing tags included.
  char link[kMaxMailLink];
  Writer out{link, kMaxMailLink};
  out.put(kMailPrefix);
  out.put(f.admin_email);
  out.put("?subject=Reference ID:");
  out.put(f.ref_id);
  out.put("&body=Additinal Information %0AReference ID:");
  out.put(f.ref_id);
  out.put("\n %0AHost:");
  put_url_escaped(out, f.host);
  out.put("\n %0ADate:");
  out.put(f.date);
  out.put("\">click here</a></p>");
  w.put(link, out.len);
}

struct Marker {
  const char* text;  // after the '<'
  size_t len;
};
// Each text starts after the '<', so its length counts the '%' through the closing '>': "%RID%>"
// is 6.
constexpr Marker kRid{"%RID%>", 6}, kDate{"%DATE_TIME%>", 12}, kEmail{"%EMAIL%>", 8}, kIp{"%IP%>", 5};

bool at(const char* p, const Marker& m) { return std::strncmp(p, m.text, m.len) == 0; }

// Copies the text up to each "<%", replaces a known marker, and resumes after it. For "a<%X%>b" no
// marker matches, p moves to the '%', and the output is "a%X%>b".
void expand(Writer& w, const char* tmpl, const PageFields& f) {
  const char* p = tmpl;
  for (const char* q; (q = std::strstr(p, "<%")) != nullptr;) {
    w.put(p, static_cast<size_t>(q - p));
    const char* rest = q + 1;
    if (at(rest, kRid)) {
      w.put(f.ref_id);
      p = rest + kRid.len;
    } else if (at(rest, kDate)) {
      w.put(f.date);
      p = rest + kDate.len;
    } else if (at(rest, kEmail)) {
      // With no address the marker is still consumed and leaves nothing behind.
      if (f.admin_email && *f.admin_email) put_mail_link(w, f);
      p = rest + kEmail.len;
    } else if (at(rest, kIp)) {
      put_html_escaped(w, f.host);
      p = rest + kIp.len;
    } else {
      p = rest;  // an unknown marker loses only its '<'
    }
  }
  // Text after the last "<%", or the whole template when it has none.
  w.put(p);
}

}  // namespace

void format_page_date(time_t now, char* out, size_t size) {
  struct tm local;
  localtime_r(&now, &local);
  // strftime returns 0 when the text does not fit, leaving the buffer undefined, so it is emptied;
  // the size check avoids writing into a zero-size buffer.
  if (std::strftime(out, size, "%d-%b-%Y %I:%M%p", &local) == 0 && size) out[0] = '\0';
}

const char* expand_template(apr_pool_t* pool, const char* tmpl, const PageFields& fields) {
  if (tmpl == nullptr) tmpl = "";
  PageFields f = fields;
  // Nulls become empty strings so the strlen and strncmp calls in expand never see a null.
  if (!f.ref_id) f.ref_id = "";
  if (!f.date) f.date = "";
  if (!f.host) f.host = "";
  if (!f.admin_email) f.admin_email = "";
  Writer measure{nullptr};
  expand(measure, tmpl, f);
  // The measured length plus one for the terminator; the second pass writes exactly that many
  // characters.
  char* page = static_cast<char*>(apr_palloc(pool, measure.len + 1));
  Writer w{page};
  expand(w, tmpl, f);
  page[w.len] = '\0';
  return page;
}

VerdictPlan plan_verdict(int filter_rc, bool test_mode, bool redirect_on_block) {
  // Test mode overrides any filter result.
  if (test_mode) return {Outcome::kDeclined, "Monitoring", "Monitoring"};
  switch (filter_rc) {
    case FILTER_DENY:
      return redirect_on_block ? VerdictPlan{Outcome::kRedirect, "Redirect", "blocked"}
                               : VerdictPlan{Outcome::kErrorPage, "Deny", "blocked"};
    case FILTER_ALLOW: return {Outcome::kDeclined, "Allow", "allowed"};
    // Neither deny nor allow: no policy is set, so the event keeps the one it has.
    default: return {Outcome::kDeclined, nullptr, "blocked"};
  }
}

}  // namespace bw::blocking

// Listed statuses come back unchanged: 403 stays 403, while 418 or 207 becomes kBlockWithoutStatus
// (600).
extern "C" int check_legal_status(int status) {
  switch (status) {
    case 0:
    case 200: case 201: case 202: case 203: case 204: case 206:
    case 300: case 301: case 302: case 304:
    case 400: case 401: case 402: case 403: case 404: case 405: case 406: case 407: case 408:
    case 410: case 412: case 413: case 414: case 415:
    case 500: case 501: case 502: case 503: case 504: case 505: case 506:
      return status;
    default:
      return bw::blocking::kBlockWithoutStatus;
  }
}
