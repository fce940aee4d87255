// What the grammar's actions need from the scanner: the start of a
// top-level parse, the nested parse of a comment line, and the keyword text
// the scanner accumulates symbol by symbol.
#pragma once

#include <cstddef>
#include <cstdio>

// Points the scanner at a freshly opened file: mode 0, start of a line,
// no keyword text pending, whatever the previous parse left behind.
void filter_scan_start_file(FILE* file);
// Releases the file's buffer and closes the file (if still open).
void filter_scan_end_file();

// Scanner state saved around the nested parse of a comment.
struct filter_scan_saved {
  void* buffer;
  int mode;
  int line_open;
  int keyword_open;
  int at_end;
};
// Switches to an in-memory buffer holding text, in mode 0 at line start.
void filter_scan_push_text(const char* text, size_t length, filter_scan_saved* saved);
// Back to the buffer and mode saved by push; the text buffer is released.
void filter_scan_pop_text(const filter_scan_saved* saved);

// The finished keyword as a fresh malloc'd string (NUL-terminated: a NUL
// byte inside the keyword ends it).
char* filter_take_keyword();
// Line (from 1) where the last directive keyword was read.
int filter_directive_line();
