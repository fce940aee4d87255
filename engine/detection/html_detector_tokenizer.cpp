// Tag names and attributes, read as a browser's tokenizer reads them.
#include "engine/detection/html_detector_tokenizer.h"

#include <cstring>

#include "engine/detection/html_detector_chars.h"

namespace bw::detection::html {
namespace {

// Blanks inside a tag: the HTML blanks, and the vertical tab old IE also
// took for one (no ordinary text puts it inside a tag).
bool is_tag_blank(unsigned char c) { return is_html_space(c) || c == '\v'; }

// Bytes that end a tag name or an attribute name: blanks, '/', '>' and,
// for attribute names only, '='.
struct StopTable {
  bool tag_name[256] = {};
  bool attribute_name[256] = {};
  constexpr StopTable() {
    for (unsigned char c : {' ', '\t', '\n', '\f', '\r', '\v', '/', '>'}) {
      tag_name[c] = true;
      attribute_name[c] = true;
    }
    attribute_name[static_cast<unsigned char>('=')] = true;
  }
};
constexpr StopTable kStops;

size_t skip_blanks(std::string_view text, size_t pos) {
  while (pos < text.size() && is_tag_blank(static_cast<unsigned char>(text[pos]))) ++pos;
  return pos;
}

}  // namespace

size_t tag_name_end(std::string_view text, size_t pos) {
  while (pos < text.size() && !kStops.tag_name[static_cast<unsigned char>(text[pos])]) ++pos;
  return pos;
}

bool AttributeReader::next(Attribute* attr) {
  const size_t n = text_.size();
  // Before attribute name: a '/' that does not close the tag separates
  // attributes like a blank.
  while (pos_ < n && (is_tag_blank(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '/')) ++pos_;
  if (pos_ >= n) return false;
  if (text_[pos_] == '>') {
    ++pos_;
    closed_ = true;
    return false;
  }
  // Attribute name: the first byte is taken whatever it is ('=' included).
  const size_t name_start = pos_++;
  while (pos_ < n && !kStops.attribute_name[static_cast<unsigned char>(text_[pos_])]) ++pos_;
  *attr = Attribute{};
  attr->name = text_.substr(name_start, pos_ - name_start);
  attr->start = name_start;
  size_t p = skip_blanks(text_, pos_);
  if (p >= n || text_[p] != '=') {
    attr->end = pos_;
    return true;
  }
  attr->has_value = true;
  p = skip_blanks(text_, p + 1);
  // Values are short as a rule: one byte loop finds the end and any '<'.
  bool has_lt = false;
  if (p < n && (text_[p] == '"' || text_[p] == '\'')) {
    const char quote = text_[p];
    const void* found = std::memchr(text_.data() + p + 1, quote, n - p - 1);
    const size_t close = found ? static_cast<size_t>(static_cast<const char*>(found) - text_.data()) : n;
    has_lt = std::memchr(text_.data() + p + 1, '<', close - p - 1) != nullptr;
    attr->quote = quote;
    attr->value = text_.substr(p + 1, close - p - 1);
    pos_ = close < n ? close + 1 : n;
  } else {
    // Unquoted (or missing, when '>' follows at once): up to a blank or '>'.
    const size_t value_start = p;
    for (; p < n && !is_tag_blank(static_cast<unsigned char>(text_[p])) && text_[p] != '>'; ++p)
      has_lt |= text_[p] == '<';
    attr->value = text_.substr(value_start, p - value_start);
    pos_ = p;
  }
  attr->value_has_lt = has_lt;
  attr->end = pos_;
  return true;
}

}  // namespace bw::detection::html
