// Late binding of the POSIX regex functions from the C library by name.
#include "migration/legacy_filter/regex_binding.h"

#include <dlfcn.h>

#include <cstdio>

namespace legacy_filter {
namespace {

using regcomp_fn = int (*)(regex_t*, const char*, int);
using regexec_fn = int (*)(const regex_t*, const char*, size_t, regmatch_t*, int);
using regerror_fn = size_t (*)(int, const regex_t*, char*, size_t);
using regfree_fn = void (*)(regex_t*);

// Each pointer stays null until bind_regex_functions resolves its symbol, and the _velmont
// forwarders test it before every call, so a failed look-up turns into an error return instead of
// a call through null.
regcomp_fn regcomp_orig = nullptr;
regexec_fn regexec_orig = nullptr;
regerror_fn regerror_orig = nullptr;
regfree_fn regfree_orig = nullptr;
// Cleared before any look-up is tried, so every later call returns at once, even when the first
// attempt failed partway and left some pointers null.
bool bind_pending = true;

// dlerror is read straight after dlsym because a null result alone does not mark failure; only a
// pending error string does. The pointer is returned either way, so a failed symbol leaves its
// slot null.
void* look_up(void* library, const char* symbol) {
  void* found = dlsym(library, symbol);
  const char* error = dlerror();
  if (error != nullptr) {
    std::fprintf(stderr, "Can't get dlsym for '%s' - '%s'\n", symbol, error);
    std::fflush(stderr);
  }
  return found;
}

// Runs when the program starts (this unit is linked with init_mods).
const bool bound_at_start = (bind_regex_functions(), true);

}  // namespace

void bind_regex_functions() {
  if (!bind_pending) return;
  bind_pending = false;
  const char* library_name = "libc.so.6";
  // Without a handle the look-ups search the global scope, which holds
  // the C library anyway.
  void* library = dlopen(library_name, RTLD_LAZY);
  if (library == nullptr) {
    const char* error = dlerror();
    std::fprintf(stderr, "Can't dlopen '%s' - '%s'\n", library_name, error != nullptr ? error : "unknown error");
    std::fflush(stderr);
    library = RTLD_DEFAULT;
  }
  // Clears any error left by dlopen or earlier calls, so that the dlerror check in look_up sees
  // only the error from its own dlsym.
  dlerror();
  regcomp_orig = reinterpret_cast<regcomp_fn>(look_up(library, "regcomp"));
  regexec_orig = reinterpret_cast<regexec_fn>(look_up(library, "regexec"));
  regerror_orig = reinterpret_cast<regerror_fn>(look_up(library, "regerror"));
  regfree_orig = reinterpret_cast<regfree_fn>(look_up(library, "regfree"));
}

int regcomp_velmont(regex_t* preg, const char* regex, int cflags) {
  return regcomp_orig != nullptr ? regcomp_orig(preg, regex, cflags) : REG_BADPAT;
}

int regexec_velmont(const regex_t* preg, const char* string, size_t nmatch, regmatch_t* pmatch, int eflags) {
  return regexec_orig != nullptr ? regexec_orig(preg, string, nmatch, pmatch, eflags) : REG_NOMATCH;
}

size_t regerror_velmont(int errcode, const regex_t* preg, char* errbuf, size_t errbuf_size) {
  if (regerror_orig != nullptr) return regerror_orig(errcode, preg, errbuf, errbuf_size);
  // With nothing bound, an empty string is written when the buffer has room, and 1 is returned,
  // which is the size needed for that terminator alone.
  if (errbuf != nullptr && errbuf_size > 0) errbuf[0] = '\0';
  return 1;
}

void regfree_velmont(regex_t* preg) {
  if (regfree_orig != nullptr) regfree_orig(preg);
}

}  // namespace legacy_filter
