// Script-running URLs. The scheme is read as a browser's URL parser reads
// it, but more leniently where a lenient browser existed: every control
// character inside the scheme is ignored (not only tab and newline), and
// leading non-ASCII blanks and backticks (old IE's quotes) are dropped too.
// A javascript: URL counts when its body acts (see EffectScan); a data: URL
// when its type is a document or script type, or when its body, decoded,
// holds markup or style that runs script (whatever type it claims).
#include "engine/detection/html_detector_url.h"

#include "engine/detection/html_detector_css.h"
#include "engine/detection/html_detector_markup.h"

namespace bw::detection::html {
namespace {

// Decoded bytes of a data: URL's body examined for markup; enough for any
// payload that also has to fit in a request parameter's first kilobytes.
constexpr size_t kDataBodyBytes = 2048;

enum class SchemeKind { kOther, kJavascript, kVbscript, kData, kWrapper };

SchemeKind classify_scheme(std::string_view s) {
  if (s == "javascript" || s == "livescript" || s == "mocha") return SchemeKind::kJavascript;
  if (s == "vbscript") return SchemeKind::kVbscript;
  if (s == "data") return SchemeKind::kData;
  // Schemes of retired browsers that open the URL that follows them.
  if (s == "feed" || s == "pcast" || s == "view-source") return SchemeKind::kWrapper;
  return SchemeKind::kOther;
}

// Only these letters can begin a scheme judged here; anything else ends the
// check at the first byte (the common case: "https:", "/path", "#top").
bool may_begin_scheme(unsigned char c) {
  switch (c | 0x20) {
    case 'j': case 'v': case 'd': case 'l': case 'm': case 'f': case 'p':
      return true;
    default:
      return !is_ascii_alpha(c);
  }
}

// Reads a scheme up to ':' into `scheme`; false when what follows is no
// scheme of interest (too long, or a byte no scheme holds).
bool read_scheme(ValueChars* chars, bool leading, std::string_view* scheme, char (&buffer)[16]) {
  int c = chars->next();
  if (leading)
    while (c >= 0 && (c <= 0x20 || c >= 0x80 || c == '`')) c = chars->next();
  size_t size = 0;
  for (; c >= 0 && c != ':'; c = chars->next()) {
    if (c < 0x20) continue;
    if (!is_ascii_alpha(static_cast<unsigned char>(c)) && c != '-') return false;
    if (size == sizeof buffer) return false;
    buffer[size++] = static_cast<char>(to_lower(static_cast<unsigned char>(c)));
  }
  if (c != ':') return false;
  *scheme = std::string_view(buffer, size);
  return true;
}

bool body_has_effect(ValueChars* chars) {
  PercentChars body(chars);
  EffectScan effect;
  for (int c; (c = body.next()) >= 0;)
    if (effect.feed(c)) return true;
  return false;
}

bool body_has_letter(ValueChars* chars) {
  for (int c; (c = chars->next()) >= 0;)
    if (is_ascii_alpha(static_cast<unsigned char>(c))) return true;
  return false;
}

int base64_value(int c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}

// Decodes a data: URL's body into `out`; a browser skips blanks and other
// stray bytes inside base64.
size_t decode_data_body(ValueChars* chars, bool base64, char* out, size_t cap) {
  PercentChars body(chars);
  size_t size = 0;
  if (!base64) {
    for (int c; size < cap && (c = body.next()) >= 0;) out[size++] = static_cast<char>(c);
    return size;
  }
  unsigned bits = 0;
  int bit_count = 0;
  for (int c; size < cap && (c = body.next()) >= 0;) {
    int v = base64_value(c);
    if (v < 0) continue;
    bits = (bits << 6) | static_cast<unsigned>(v);
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      out[size++] = static_cast<char>((bits >> bit_count) & 0xFF);
    }
  }
  return size;
}

bool is_document_type(std::string_view type) {
  for (std::string_view marker : {"html", "javascript", "ecmascript", "jscript", "vbscript", "scriptlet"})
    if (type.find(marker) != std::string_view::npos) return true;
  return false;
}

// Media types whose bytes no browser ever reads as markup.
bool is_inert_type(std::string_view type) {
  if (type.find("svg") != std::string_view::npos) return false;
  for (std::string_view prefix : {"image/", "audio/", "video/", "font/"})
    if (type.substr(0, prefix.size()) == prefix) return true;
  return false;
}

const char* judge_data_url(ValueChars* chars, int depth) {
  char type_buffer[48];
  size_t type_size = 0;
  char params[64];
  size_t params_size = 0;
  bool in_params = false;
  int c;
  while ((c = chars->next()) >= 0 && c != ',') {
    if (c <= 0x20) continue;
    if (c == ';') in_params = true;
    unsigned char l = to_lower(static_cast<unsigned char>(c));
    if (!in_params && type_size < sizeof type_buffer) type_buffer[type_size++] = static_cast<char>(l);
    if (in_params && params_size < sizeof params) params[params_size++] = static_cast<char>(l);
  }
  const std::string_view type(type_buffer, type_size);
  if (is_document_type(type)) return "data: URL of a document";
  if (c != ',' || is_inert_type(type) || depth >= kMaxDepth) return nullptr;
  const bool base64 = std::string_view(params, params_size).find("base64") != std::string_view::npos;
  char body[kDataBodyBytes];
  const std::string_view decoded(body, decode_data_body(chars, base64, body, sizeof body));
  Hit inner;
  if (scan_markup(decoded, depth + 1, &inner)) return "data: URL holding script markup";
  if (css_runs_script(decoded, false) != nullptr) return "data: URL holding script style";
  return nullptr;
}

}  // namespace

bool text_has_effect(std::string_view script) {
  EffectScan effect;
  for (unsigned char c : script)
    if (effect.feed(c)) return true;
  return false;
}

const char* url_runs_script(std::string_view raw, bool references, int depth) {
  if (raw.empty() || !may_begin_scheme(static_cast<unsigned char>(raw[0]))) return nullptr;
  ValueChars chars(raw, references);
  char buffer[16];
  for (int scheme_count = 0; scheme_count < 3; ++scheme_count) {
    std::string_view scheme;
    if (!read_scheme(&chars, scheme_count == 0, &scheme, buffer)) return nullptr;
    switch (classify_scheme(scheme)) {
      case SchemeKind::kJavascript:
        return body_has_effect(&chars) ? "javascript: URL" : nullptr;
      case SchemeKind::kVbscript:
        return body_has_letter(&chars) ? "vbscript: URL" : nullptr;
      case SchemeKind::kData:
        return judge_data_url(&chars, depth);
      case SchemeKind::kWrapper:
        continue;
      case SchemeKind::kOther:
        return nullptr;
    }
  }
  return nullptr;
}

const char* embedded_url_runs_script(std::string_view text, int depth) {
  // Candidates are few in a real meta content; the cap keeps a crafted one
  // made of thousands of delimiters linear.
  int candidates = 0;
  for (size_t i = 0; i < text.size() && candidates < 16; ++i) {
    if (i > 0 && std::strchr("=;,<'\" \t\n\f\r", text[i - 1]) == nullptr) continue;
    if (!is_ascii_alpha(static_cast<unsigned char>(text[i])) ||
        !may_begin_scheme(static_cast<unsigned char>(text[i])))
      continue;
    ++candidates;
    if (const char* reason = url_runs_script(text.substr(i), false, depth)) return reason;
  }
  return nullptr;
}

}  // namespace bw::detection::html
