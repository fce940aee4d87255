// Test-only stand-ins for the late-bound regex calls: the module binds them
// to the C library at load time; unit tests call the C library directly.
#include <regex.h>

#include "engine/config/regex_calls.h"

extern "C" {
int regcomp_velmont(regex_t* preg, const char* regex, int cflags) { return ::regcomp(preg, regex, cflags); }
int regexec_velmont(const regex_t* preg, const char* string, size_t nmatch, regmatch_t* pmatch,
                    int eflags) {
  return ::regexec(preg, string, nmatch, pmatch, eflags);
}
void regfree_velmont(regex_t* preg) { ::regfree(preg); }
}
