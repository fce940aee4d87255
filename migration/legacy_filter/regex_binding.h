// The C library's POSIX regular-expression functions, bound by name from
// "libc.so.6" when the program starts, so that the functions used are the C
// library's own whatever else the process links. The migration tools never
// compile a pattern; a model entry that did would be released through here.
#pragma once

#include <regex.h>

namespace legacy_filter {

// Binds once; reports failures on standard error and carries on.
void bind_regex_functions();

// Forward to the bound functions; an unbound function reports failure
// (REG_BADPAT, REG_NOMATCH, an empty message, no-op) instead of being called.
int regcomp_velmont(regex_t* preg, const char* regex, int cflags);
int regexec_velmont(const regex_t* preg, const char* string, size_t nmatch, regmatch_t* pmatch, int eflags);
size_t regerror_velmont(int errcode, const regex_t* preg, char* errbuf, size_t errbuf_size);
void regfree_velmont(regex_t* preg);

}  // namespace legacy_filter
