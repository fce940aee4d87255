// The POSIX regex functions the configuration compiles and frees patterns
// with. They are bound at module load time to the C library's own functions
// (engine/core/late_binding.cpp), so a pattern compiled while a profile loads
// is matched and released by the same implementation.
#pragma once

#include <regex.h>

#include <cstddef>

extern "C" {
int regcomp_velmont(regex_t* preg, const char* regex, int cflags);
int regexec_velmont(const regex_t* preg, const char* string, size_t nmatch, regmatch_t* pmatch,
                    int eflags);
void regfree_velmont(regex_t* preg);
}
