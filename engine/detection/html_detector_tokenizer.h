// The tag part of a browser's HTML tokenizer, as the html detector needs it:
// a tag name, then attribute after attribute with the browser's rules for
// names, '=' and the three ways to write a value. What a browser does with
// the rest of the text (character data, comments) is the scanner's concern,
// in html_detector_markup.cpp.
#pragma once

#include <cstddef>
#include <string_view>

namespace bw::detection::html {

struct Attribute {
  std::string_view name;   // as written; may start with '=' or hold quotes, as a browser allows
  std::string_view value;  // as written, without quotes; empty when there is no '='
  bool has_value = false;  // '=' seen
  char quote = 0;          // '"' or '\'' around the value, 0 for an unquoted one
  bool value_has_lt = false;  // the value holds '<' (markup inside it)
  size_t start = 0;        // offset of the name in the text
  size_t end = 0;          // offset just past the attribute (closing quote included)
};

// Offset just past a tag name that starts at `pos` (the byte after "<" or
// "</"): a browser ends the name at a blank, '/' or '>'. Here a vertical tab
// counts as a blank too, as old IE had it.
size_t tag_name_end(std::string_view text, size_t pos);

// Reads the attributes of one tag from `pos` (just past its name) in the
// browser's before-attribute-name state: blanks and '/' separate attributes,
// a quoted value may hold '>' and blanks, an unquoted one ends at a blank or
// '>', and a value's closing quote needs no blank after it. The tag ends at
// '>' outside a value or at the end of the text (where the page's own markup
// would go on to close it).
class AttributeReader {
 public:
  AttributeReader(std::string_view text, size_t pos) : text_(text), pos_(pos) {}
  // Fills `attr` and returns true, or returns false when the tag has ended.
  bool next(Attribute* attr);
  // After next() returned false: offset just past the tag.
  size_t end() const { return pos_; }
  // After next() returned false: whether '>' ended the tag.
  bool closed() const { return closed_; }

 private:
  std::string_view text_;
  size_t pos_;
  bool closed_ = false;
};

}  // namespace bw::detection::html
