// URLs that run script: javascript: (and its retired aliases), vbscript:,
// and data: URLs that hold a document, a script, or markup that runs script.
// A URL is judged after the browser's own preprocessing: character
// references decoded (in an attribute), leading blanks and controls
// dropped, tabs, newlines and other controls inside the scheme ignored,
// case folded.
#pragma once

#include <cstring>
#include <string_view>

#include "engine/detection/html_detector_chars.h"

namespace bw::detection::html {

// Watches script text for something that acts: a call "f(" or "x)(" or
// "a](", a tagged template "f`", an assignment "a=". "void(" alone does
// nothing, so the common "javascript:void(0)" passes.
class EffectScan {
 public:
  // Feeds one byte; true once the text seen so far acts.
  bool feed(int c) {
    if (c >= 0 && is_js_ident(static_cast<unsigned char>(c))) {
      if (!in_ident_) ident_size_ = 0;
      in_ident_ = true;
      if (ident_size_ < sizeof ident_) ident_[ident_size_] = static_cast<char>(to_lower(static_cast<unsigned char>(c)));
      ++ident_size_;
      return false;
    }
    const bool after_operand = in_ident_ || after_closer_;
    const bool is_void = in_ident_ && ident_size_ == 4 && std::memcmp(ident_, "void", 4) == 0;
    in_ident_ = false;
    after_closer_ = c == ')' || c == ']';
    if (!after_operand) return false;
    if (c == '(') return !is_void;
    return c == '`' || c == '=';
  }

 private:
  char ident_[4] = {};
  size_t ident_size_ = 0;
  bool in_ident_ = false;
  bool after_closer_ = false;
};

bool text_has_effect(std::string_view script);

// Reason (static text) when `raw`, as a URL attribute's value, runs script;
// nullptr when it does not. `references`: the browser decodes character
// references in it (true for attribute values). `depth`: how deep the
// detector already is in embedded documents (a data: URL's markup is
// scanned one level deeper).
const char* url_runs_script(std::string_view raw, bool references, int depth);

// The same for URLs that start inside `text` after '=', ';', ',', '<', a
// quote or a blank: the content of a meta refresh or Link header. `text` is
// already decoded.
const char* embedded_url_runs_script(std::string_view text, int depth);

}  // namespace bw::detection::html
