// The scanner over element text, and what makes an element or an attribute
// run script:
//   any element     an event-handler attribute (on + letters, then '='), a
//                   style that runs script, a script URL in any attribute,
//                   markup that runs script in srcdoc or an SVG/SMIL
//                   animation value, an animation that sets a handler, IE
//                   data binding as HTML
//   script          a source, or content that acts, or any closed content;
//                   SVG's handler element (script by another name) alike
//   iframe, frame   a source (src, srcdoc); old layer/ilayer alike
//   object, embed, applet   any attribute: they load plugins and documents
//   base            href: it re-points every relative script of the page
//   meta            http-equiv whose content holds a script URL, UTF-7
//   link            rel=import (an HTML import runs its scripts)
//   style           script type, or content that runs script
//   xml, import     IE data islands and behavior imports
// Handler names that are ordinary English words and no event are let be,
// so that prose after a breakout ("... online=yes") is not refused.
#include "engine/detection/html_detector_markup.h"

#include <cstring>

#include "engine/detection/html_detector_chars.h"
#include "engine/detection/html_detector_css.h"
#include "engine/detection/html_detector_tokenizer.h"
#include "engine/detection/html_detector_url.h"

namespace bw::detection::html {
namespace {

// Attribute values decoded for a second look; longer ones are judged on
// their first kilobytes, where a payload that fits a parameter sits.
constexpr size_t kDecodedValueBytes = 4096;

enum class TagKind { kStart, kEnd, kProcessing };
enum class Element { kOther, kScript, kFrame, kPlugin, kBase, kMeta, kLink, kStyle, kXml, kImport };
enum class AttrName {
  kOther, kSrc, kHref, kSrcdoc, kStyle, kMarkup, kValues, kAttributeName,
  kDataFormatAs, kRel, kHttpEquiv, kContent, kType, kCharset,
};

// What a tag's attributes told, for the judgement of its element.
struct TagFacts {
  int attributes = 0;
  bool src = false;
  bool href = false;
  bool srcdoc = false;
  std::string_view rel, http_equiv, content, type, charset;
};

// A closing tag found once serves every element it closes: without this,
// "<script><script>..." would search the rest of the text once per tag.
struct CloseCache {
  bool known = false;
  size_t at = std::string_view::npos;  // offset of the closing tag, npos: none
  size_t clean_from = std::string_view::npos;  // content from here to `at` judged harmless
};

// One scan's memory of raw-text content already searched.
struct ScanState {
  CloseCache script;
  CloseCache style;
};

constexpr std::string_view kWordsNotHandlers[] = {
    "online", "onset", "onion", "onions", "ongoing", "onward", "onwards",
    "onboard", "onboarding", "onsite", "onscreen", "onstage", "onshore",
};

bool is_handler_name(std::string_view name) {
  if (name.size() < 5 || (name[0] | 0x20) != 'o' || (name[1] | 0x20) != 'n') return false;
  for (size_t i = 2; i < name.size(); ++i)
    if (!is_ascii_alpha(static_cast<unsigned char>(name[i]))) return false;
  for (std::string_view word : kWordsNotHandlers)
    if (equals_ci(name, word)) return false;
  return true;
}

std::string_view local_name(std::string_view name) {
  const size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

Element classify_element(std::string_view name, TagKind kind) {
  if (kind == TagKind::kEnd) return Element::kOther;
  const std::string_view local = local_name(name);
  if (kind == TagKind::kProcessing) return equals_ci(local, "import") ? Element::kImport : Element::kOther;
  switch (local.size()) {
    case 3:
      if (equals_ci(local, "xml")) return Element::kXml;
      break;
    case 4:
      if (equals_ci(local, "base")) return Element::kBase;
      if (equals_ci(local, "meta")) return Element::kMeta;
      if (equals_ci(local, "link")) return Element::kLink;
      break;
    case 5:
      if (equals_ci(local, "style")) return Element::kStyle;
      if (equals_ci(local, "frame") || equals_ci(local, "layer")) return Element::kFrame;
      if (equals_ci(local, "embed")) return Element::kPlugin;
      break;
    case 6:
      if (equals_ci(local, "script")) return Element::kScript;
      if (equals_ci(local, "iframe") || equals_ci(local, "ilayer")) return Element::kFrame;
      if (equals_ci(local, "object") || equals_ci(local, "applet")) return Element::kPlugin;
      if (equals_ci(local, "import")) return Element::kImport;
      break;
    case 7:
      if (equals_ci(local, "handler")) return Element::kScript;
      break;
    default:
      break;
  }
  return Element::kOther;
}

AttrName classify_attribute(std::string_view local) {
  switch (local.size()) {
    case 2:
      if (equals_ci(local, "to") || equals_ci(local, "by")) return AttrName::kMarkup;
      break;
    case 3:
      if (equals_ci(local, "src")) return AttrName::kSrc;
      if (equals_ci(local, "rel")) return AttrName::kRel;
      break;
    case 4:
      if (equals_ci(local, "href")) return AttrName::kHref;
      if (equals_ci(local, "from")) return AttrName::kMarkup;
      if (equals_ci(local, "type")) return AttrName::kType;
      if (equals_ci(local, "data")) return AttrName::kSrc;
      break;
    case 5:
      if (equals_ci(local, "style")) return AttrName::kStyle;
      break;
    case 6:
      if (equals_ci(local, "srcdoc")) return AttrName::kSrcdoc;
      if (equals_ci(local, "values")) return AttrName::kValues;
      break;
    case 7:
      if (equals_ci(local, "content")) return AttrName::kContent;
      if (equals_ci(local, "charset")) return AttrName::kCharset;
      break;
    case 10:
      if (equals_ci(local, "http-equiv")) return AttrName::kHttpEquiv;
      break;
    case 12:
      if (equals_ci(local, "dataformatas")) return AttrName::kDataFormatAs;
      break;
    case 13:
      if (equals_ci(local, "attributename")) return AttrName::kAttributeName;
      break;
    default:
      break;
  }
  return AttrName::kOther;
}

bool set_hit(Hit* hit, std::string_view text, size_t start, size_t end, const char* what, std::string_view subject) {
  hit->start = text.data() + start;
  hit->end = text.data() + end;
  hit->what = what;
  hit->subject = subject;
  return true;
}

bool has_non_blank(std::string_view text) {
  for (unsigned char c : text)
    if (!is_html_space(c)) return true;
  return false;
}

// Offset of `lower_tag` (e.g. "</script") at or after `from`, case folded.
size_t find_close(std::string_view text, size_t from, std::string_view lower_tag, CloseCache* cache) {
  if (cache->known && (cache->at == std::string_view::npos || cache->at >= from)) return cache->at;
  size_t at = std::string_view::npos;
  for (size_t i = from; i < text.size();) {
    const void* lt = std::memchr(text.data() + i, '<', text.size() - i);
    if (lt == nullptr) break;
    i = static_cast<size_t>(static_cast<const char*>(lt) - text.data());
    if (starts_with_ci(text.substr(i), lower_tag)) {
      at = i;
      break;
    }
    ++i;
  }
  cache->known = true;
  cache->at = at;
  cache->clean_from = std::string_view::npos;
  return at;
}

// Markup hidden in an attribute value by character references (srcdoc, an
// animation's to/values): decoded, it is parsed as a document of its own.
const char* markup_in_value(std::string_view raw, int depth) {
  if (raw.find('<') == std::string_view::npos && raw.find('&') == std::string_view::npos) return nullptr;
  char decoded[kDecodedValueBytes];
  const std::string_view value(decoded, decode_value(raw, true, decoded, sizeof decoded));
  if (value.find('<') == std::string_view::npos) return nullptr;
  if (depth >= kMaxDepth) return "markup nested too deep";
  Hit inner;
  return scan_markup(value, depth + 1, &inner) ? inner.what : nullptr;
}

// An SVG list of values: each item is a URL the animation may set.
const char* url_in_list(std::string_view raw, int depth) {
  for (size_t from = 0; from <= raw.size();) {
    size_t semicolon = raw.find(';', from);
    if (semicolon == std::string_view::npos) semicolon = raw.size();
    if (const char* reason = url_runs_script(raw.substr(from, semicolon - from), true, depth)) return reason;
    from = semicolon + 1;
  }
  return nullptr;
}

// attributeName="onclick": the animation writes a handler.
bool names_handler(std::string_view raw) {
  char decoded[40];
  std::string_view name(decoded, decode_value(raw, true, decoded, sizeof decoded));
  while (!name.empty() && is_html_space(static_cast<unsigned char>(name.front()))) name.remove_prefix(1);
  while (!name.empty() && is_html_space(static_cast<unsigned char>(name.back()))) name.remove_suffix(1);
  return is_handler_name(local_name(name));
}

bool judge_attribute(const Attribute& a, std::string_view text, int depth, TagFacts* facts, Hit* hit) {
  ++facts->attributes;
  const std::string_view local = local_name(a.name);
  const AttrName kind = classify_attribute(local);
  facts->src |= kind == AttrName::kSrc;
  facts->href |= kind == AttrName::kHref;
  facts->srcdoc |= kind == AttrName::kSrcdoc;
  if (!a.has_value) return false;
  if (is_handler_name(local)) return set_hit(hit, text, a.start, a.end, "handler", a.name);
  const char* reason = nullptr;
  switch (kind) {
    case AttrName::kStyle:
      reason = css_runs_script(a.value, true);
      break;
    case AttrName::kSrcdoc:
    case AttrName::kMarkup:
      reason = markup_in_value(a.value, depth);
      break;
    case AttrName::kValues:
      reason = markup_in_value(a.value, depth);
      if (reason == nullptr) reason = url_in_list(a.value, depth);
      break;
    case AttrName::kAttributeName:
      if (names_handler(a.value)) reason = "animation of a handler";
      break;
    case AttrName::kDataFormatAs:
      if (contains_ci(a.value, "html")) reason = "data binding as HTML";
      break;
    case AttrName::kRel: facts->rel = a.value; break;
    case AttrName::kHttpEquiv: facts->http_equiv = a.value; break;
    case AttrName::kContent: facts->content = a.value; break;
    case AttrName::kType: facts->type = a.value; break;
    case AttrName::kCharset: facts->charset = a.value; break;
    default:
      break;
  }
  if (reason == nullptr) reason = url_runs_script(a.value, true, depth);
  return reason != nullptr && set_hit(hit, text, a.start, a.end, reason, a.name);
}

const char* judge_meta(const TagFacts& f, int depth) {
  if (f.http_equiv.empty() && f.charset.empty()) return nullptr;
  char decoded[kDecodedValueBytes];
  const std::string_view content(decoded, decode_value(f.content, true, decoded, sizeof decoded));
  if (const char* reason = embedded_url_runs_script(content, depth)) return reason;
  for (std::string_view utf7 : {"utf-7", "utf7"})
    if (contains_ci(content, utf7) || contains_ci(f.charset, utf7)) return "UTF-7 charset";
  return nullptr;
}

// Content of a raw-text element (script, style) up to its closing tag, and
// whether that tag exists; false when this content was judged harmless
// already, as the tail of an earlier element's content.
bool raw_content(std::string_view text, size_t from, std::string_view lower_tag, CloseCache* cache,
                 std::string_view* content, bool* closed) {
  const size_t close = find_close(text, from, lower_tag, cache);
  *closed = close != std::string_view::npos;
  const size_t end = *closed ? close : text.size();
  *content = text.substr(from, end - from);
  return !(cache->clean_from != std::string_view::npos && from >= cache->clean_from);
}

// Inside SVG or MathML a script's text is ordinary text, with character
// references decoded; judging it decoded covers both cases (in HTML a
// reference decoded can only add an effect the browser would not see).
bool content_has_effect(std::string_view content) {
  ValueChars chars(content, true);
  EffectScan effect;
  for (int c; (c = chars.next()) >= 0;)
    if (effect.feed(c)) return true;
  return false;
}

const char* judge_script(const TagFacts& f, std::string_view text, const AttributeReader& tag, ScanState* state) {
  if (f.src || f.href) return "script with a source";
  if (!tag.closed()) return f.attributes > 0 ? "unclosed script tag" : nullptr;
  std::string_view content;
  bool closed;
  if (!raw_content(text, tag.end(), "</script", &state->script, &content, &closed)) return nullptr;
  if ((closed && has_non_blank(content)) || content_has_effect(content)) return "script element";
  state->script.clean_from = tag.end();
  return nullptr;
}

const char* judge_style(const TagFacts& f, std::string_view text, const AttributeReader& tag, ScanState* state) {
  if (contains_ci(f.type, "javascript") || contains_ci(f.type, "ecmascript")) return "style of script type";
  std::string_view content;
  bool closed;
  if (!tag.closed() || !raw_content(text, tag.end(), "</style", &state->style, &content, &closed)) return nullptr;
  if (const char* reason = css_runs_script(content, false)) return reason;
  state->style.clean_from = tag.end();
  return nullptr;
}

const char* judge_element(Element element, const TagFacts& f, std::string_view text, const AttributeReader& tag,
                          int depth, ScanState* state) {
  switch (element) {
    case Element::kScript: return judge_script(f, text, tag, state);
    case Element::kFrame: return f.src || f.srcdoc ? "frame with a source" : nullptr;
    case Element::kPlugin: return f.attributes > 0 ? "plugin element" : nullptr;
    case Element::kBase: return f.href ? "base href" : nullptr;
    case Element::kMeta: return judge_meta(f, depth);
    case Element::kLink: return contains_ci(f.rel, "import") ? "link rel=import" : nullptr;
    case Element::kStyle: return judge_style(f, text, tag, state);
    case Element::kXml: return f.attributes > 0 ? "XML data island" : nullptr;
    case Element::kImport: return f.attributes > 0 ? "behavior import" : nullptr;
    case Element::kOther: return nullptr;
  }
  return nullptr;
}

bool judge_attributes(AttributeReader* reader, std::string_view text, int depth, bool backticks, TagFacts* facts,
                      Hit* hit);

// Old IE quoted values with backticks too: in `x`onerror=..., what follows
// the closing backtick is more attributes. Read once, not again inside
// those, so that a value of many backticks stays linear.
bool judge_after_backtick(std::string_view value, int depth, TagFacts* facts, Hit* hit) {
  if (value.size() < 2 || value[0] != '`') return false;
  const size_t close = value.find('`', 1);
  if (close == std::string_view::npos) return false;
  AttributeReader rest(value, close + 1);
  return judge_attributes(&rest, value, depth, false, facts, hit);
}

// Judges the attributes read by `reader`; values that hold '<' are scanned
// as markup one level deeper.
bool judge_attributes(AttributeReader* reader, std::string_view text, int depth, bool backticks, TagFacts* facts,
                      Hit* hit) {
  Attribute a;
  while (reader->next(&a)) {
    if (judge_attribute(a, text, depth, facts, hit)) return true;
    if (backticks && a.quote == 0 && judge_after_backtick(a.value, depth, facts, hit)) return true;
    if (!a.value_has_lt) continue;
    if (depth >= kMaxDepth) return set_hit(hit, text, a.start, a.end, "markup nested too deep", a.name);
    if (scan_markup(a.value, depth + 1, hit)) return true;
  }
  return false;
}

// Judges the tag whose name starts at `name_start`; on no hit, `*next` is
// where the scan goes on.
bool judge_tag(std::string_view text, size_t lt, size_t name_start, TagKind kind, int depth, ScanState* state,
               Hit* hit, size_t* next) {
  const size_t name_end = tag_name_end(text, name_start);
  const std::string_view name = text.substr(name_start, name_end - name_start);
  const Element element = classify_element(name, kind);
  // Most tags have no attribute ("<p>", "</td>"): only a script or style
  // then still has content to judge.
  if (name_end < text.size() && text[name_end] == '>' && element != Element::kScript &&
      element != Element::kStyle) {
    *next = name_end + 1;
    return false;
  }
  TagFacts facts;
  AttributeReader reader(text, name_end);
  if (judge_attributes(&reader, text, depth, true, &facts, hit)) return true;
  *next = reader.end();
  if (element == Element::kOther) return false;
  const char* reason = judge_element(element, facts, text, reader, depth, state);
  return reason != nullptr && set_hit(hit, text, lt, reader.end(), reason, name);
}

// Judges what starts at the '<' at `lt`.
bool judge_at(std::string_view text, size_t lt, int depth, ScanState* state, Hit* hit, size_t* next) {
  const size_t n = text.size();
  *next = lt + 1;
  if (lt + 1 >= n) return false;
  const unsigned char c = static_cast<unsigned char>(text[lt + 1]);
  if (is_ascii_alpha(c)) return judge_tag(text, lt, lt + 1, TagKind::kStart, depth, state, hit, next);
  if (c == '/' && lt + 2 < n && is_ascii_alpha(static_cast<unsigned char>(text[lt + 2])))
    return judge_tag(text, lt, lt + 2, TagKind::kEnd, depth, state, hit, next);
  if (c == '?') return judge_tag(text, lt, lt + 2, TagKind::kProcessing, depth, state, hit, next);
  return false;
}

}  // namespace

bool scan_markup(std::string_view text, int depth, Hit* hit) {
  ScanState state;
  for (size_t i = 0; i < text.size();) {
    const void* lt = std::memchr(text.data() + i, '<', text.size() - i);
    if (lt == nullptr) return false;
    if (judge_at(text, static_cast<size_t>(static_cast<const char*>(lt) - text.data()), depth, &state, hit, &i))
      return true;
  }
  return false;
}

bool scan_breakout(std::string_view text, size_t pos, int depth, Hit* hit) {
  TagFacts facts;
  AttributeReader reader(text, pos);
  return judge_attributes(&reader, text, depth, true, &facts, hit);
}

}  // namespace bw::detection::html
