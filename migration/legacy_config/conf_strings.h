// Byte-string helpers of the legacy configuration reader. The old file is
// plain ASCII text: white space is the four bytes a line can hold, and
// lower-casing touches A to Z only, whatever the locale says.
#pragma once

#include <cstddef>

// Length of a text that may be absent (0 for null).
std::size_t mystrlen(const char* text);

// True for space, tab, LF and CR only.
bool myisspace(int byte);

// Lower-cases the ASCII capitals of text in place; returns text.
char* strlwr(char* text);
