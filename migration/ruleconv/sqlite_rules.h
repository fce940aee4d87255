// Rules converter: one legacy site filter file to the rules XML of this
// release (root element "velmont_rules"). Each filter or selective entry
// becomes one request rule; section headers give the category, the
// category file the severity; include entries name lists of further filter
// files whose rules are converted in place, numbered on from the main file.
#pragma once

#include <cstdio>

#include "migration/legacy_filter/mod_security.h"

// Converts filter_file into out_xml. 1 when the output was written, 0 when
// the main file could not be parsed (nothing written), -1 when out_xml could
// not be created or written (reported on standard error).
int filter_parser(const char* filter_file, const char* out_xml);

// Writes one rule numbered `number`; returns 0 when the rule was skipped
// for exceeding the converter's limits (reported on standard error).
int get_selective(const t_selective* entry, FILE* file, int number, const char* source_file);

// Escapes "&", "<" and ">" as "&amp;#38;", "&amp;#60;" and "&amp;#62;".
// Returns a malloc'd string.
char* enc_for_xml(const char* text);
const char* get_primary_action(const t_action* action);
