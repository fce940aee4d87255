// GNU-compatible option parsing for the legacy configuration commands.
//
// The parser walks argv one element at a time. In permuting mode, runs of
// non-option words are skipped and later rotated behind the options that
// followed them, so that when parsing ends velmont_optind points at the first
// non-option. `first_nonopt`..`last_nonopt` is the run of non-options already
// skipped; `nextchar` is the rest of the current element still to be read as
// a cluster of short options (or a long option name).
#include "migration/legacy_config/velmont_getopt.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

char* velmont_optarg = nullptr;
int velmont_optind = 1;
int velmont_opterr = 1;
int velmont_optopt = '?';
const char* velmont_optmsg_prefix = nullptr;

namespace {

enum class Ordering { require_order, permute, return_in_order };

struct ParserState {
  bool initialized = false;
  const char* nextchar = nullptr;
  Ordering ordering = Ordering::permute;
  bool posixly_correct = false;
  int first_nonopt = 1;
  int last_nonopt = 1;
};

ParserState state;

bool is_nonoption(const char* arg) { return arg[0] != '-' || arg[1] == '\0'; }

void report(const char* program, const char* format, ...) {
  std::fprintf(stderr, "%s%s: ", velmont_optmsg_prefix ? velmont_optmsg_prefix : "", program);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fflush(stderr);
}

// Moves the skipped non-options [first_nonopt, last_nonopt) behind the
// options [last_nonopt, optind) that were read after them.
void exchange(char** argv) {
  std::rotate(argv + state.first_nonopt, argv + state.last_nonopt, argv + velmont_optind);
  state.first_nonopt += velmont_optind - state.last_nonopt;
  state.last_nonopt = velmont_optind;
}

const char* strip_ordering_prefix(const char* optstring) {
  return (*optstring == '-' || *optstring == '+') ? optstring + 1 : optstring;
}

void initialize(const char* optstring) {
  if (velmont_optind == 0) velmont_optind = 1;
  state.first_nonopt = state.last_nonopt = velmont_optind;
  state.nextchar = nullptr;
  state.posixly_correct = std::getenv("POSIXLY_CORRECT") != nullptr;
  if (*optstring == '-')
    state.ordering = Ordering::return_in_order;
  else if (*optstring == '+' || state.posixly_correct)
    state.ordering = Ordering::require_order;
  else
    state.ordering = Ordering::permute;
  state.initialized = true;
}

enum : int { kNextElement = -2 };

// Steps to the next argv element that holds options. Returns kNextElement
// when nextchar now points into an option element, otherwise the value the
// parser returns (-1 at the end, 1 for an in-order non-option).
int advance(int argc, char** argv, bool has_longopts) {
  if (state.last_nonopt > velmont_optind) state.last_nonopt = velmont_optind;
  if (state.first_nonopt > velmont_optind) state.first_nonopt = velmont_optind;

  if (state.ordering == Ordering::permute) {
    if (state.first_nonopt != state.last_nonopt && state.last_nonopt != velmont_optind)
      exchange(argv);
    else if (state.last_nonopt != velmont_optind)
      state.first_nonopt = velmont_optind;
    while (velmont_optind < argc && is_nonoption(argv[velmont_optind])) ++velmont_optind;
    state.last_nonopt = velmont_optind;
  }

  // "--" ends the options; whatever follows is a non-option.
  if (velmont_optind != argc && std::strcmp(argv[velmont_optind], "--") == 0) {
    ++velmont_optind;
    if (state.first_nonopt != state.last_nonopt && state.last_nonopt != velmont_optind)
      exchange(argv);
    else if (state.first_nonopt == state.last_nonopt)
      state.first_nonopt = velmont_optind;
    state.last_nonopt = argc;
    velmont_optind = argc;
  }

  if (velmont_optind == argc) {
    if (state.first_nonopt != state.last_nonopt) velmont_optind = state.first_nonopt;
    return -1;
  }
  if (is_nonoption(argv[velmont_optind])) {
    if (state.ordering == Ordering::require_order) return -1;
    velmont_optarg = argv[velmont_optind++];
    return 1;
  }
  const char* element = argv[velmont_optind];
  state.nextchar = element + 1 + (has_longopts && element[1] == '-');
  return kNextElement;
}

struct LongMatch {
  const velmont_option* found = nullptr;
  int index = -1;
  bool exact = false;
  bool ambiguous = false;
};

// An exact name wins; otherwise one prefix match, or several that would all
// do the same thing, is accepted.
LongMatch find_long_option(const velmont_option* longopts, const char* name, size_t length,
                           bool long_only) {
  LongMatch match;
  for (int i = 0; longopts[i].name != nullptr; ++i) {
    const velmont_option& option = longopts[i];
    if (std::strncmp(option.name, name, length) != 0) continue;
    if (std::strlen(option.name) == length) {
      match.found = &option;
      match.index = i;
      match.exact = true;
      return match;
    }
    if (match.found == nullptr) {
      match.found = &option;
      match.index = i;
    } else if (long_only || match.found->has_arg != option.has_arg ||
               match.found->flag != option.flag || match.found->val != option.val) {
      match.ambiguous = true;
    }
  }
  return match;
}

// Parses argv[optind] as a long option. Returns kNextElement when, in
// long-only mode, the element should be read as short options instead.
int parse_long(int argc, char** argv, const char* optstring, const velmont_option* longopts,
               int* longind, bool long_only, bool print_errors, bool colon_mode) {
  const char* element = argv[velmont_optind];
  const char* name = state.nextchar;
  const char* name_end = name;
  while (*name_end != '\0' && *name_end != '=') ++name_end;
  const LongMatch match =
      find_long_option(longopts, name, static_cast<size_t>(name_end - name), long_only);

  if (match.ambiguous && !match.exact) {
    if (print_errors) report(argv[0], "option `%s' is ambiguous\n", element);
    state.nextchar += std::strlen(state.nextchar);
    ++velmont_optind;
    velmont_optopt = 0;
    return '?';
  }

  if (match.found != nullptr) {
    const velmont_option& option = *match.found;
    ++velmont_optind;
    if (*name_end != '\0') {
      if (option.has_arg != velmont_no_argument) {
        velmont_optarg = const_cast<char*>(name_end + 1);
      } else {
        if (print_errors) {
          if (element[1] == '-')
            report(argv[0], "option `--%s' doesn't allow an argument\n", option.name);
          else
            report(argv[0], "option `%c%s' doesn't allow an argument\n", element[0], option.name);
        }
        state.nextchar += std::strlen(state.nextchar);
        velmont_optopt = option.val;
        return '?';
      }
    } else if (option.has_arg == velmont_required_argument) {
      if (velmont_optind < argc) {
        velmont_optarg = argv[velmont_optind++];
      } else {
        if (print_errors) report(argv[0], "option `%s' requires an argument\n", argv[velmont_optind - 1]);
        state.nextchar += std::strlen(state.nextchar);
        velmont_optopt = option.val;
        return colon_mode ? ':' : '?';
      }
    }
    state.nextchar += std::strlen(state.nextchar);
    if (longind != nullptr) *longind = match.index;
    if (option.flag != nullptr) {
      *option.flag = option.val;
      return 0;
    }
    return option.val;
  }

  // "-x" in long-only mode may still be a short option.
  if (long_only && element[1] != '-' && std::strchr(optstring, *state.nextchar) != nullptr)
    return kNextElement;

  if (print_errors) {
    if (element[1] == '-')
      report(argv[0], "unrecognized option `--%s'\n", state.nextchar);
    else
      report(argv[0], "unrecognized option `%c%s'\n", element[0], state.nextchar);
  }
  state.nextchar = "";
  ++velmont_optind;
  velmont_optopt = 0;
  return '?';
}

int parse_short(int argc, char** argv, const char* optstring, bool print_errors, bool colon_mode) {
  const char c = *state.nextchar++;
  const char* letter_spec = std::strchr(optstring, c);
  if (*state.nextchar == '\0') ++velmont_optind;

  if (letter_spec == nullptr || c == ':' || c == '\0') {
    if (print_errors)
      report(argv[0], state.posixly_correct ? "illegal option -- %c\n" : "invalid option -- %c\n", c);
    velmont_optopt = static_cast<unsigned char>(c);
    return '?';
  }
  if (letter_spec[1] != ':') return static_cast<unsigned char>(c);

  if (letter_spec[2] == ':') {  // optional argument: only when attached
    if (*state.nextchar != '\0') {
      velmont_optarg = const_cast<char*>(state.nextchar);
      ++velmont_optind;
    }
  } else if (*state.nextchar != '\0') {
    velmont_optarg = const_cast<char*>(state.nextchar);
    ++velmont_optind;
  } else if (velmont_optind == argc) {
    if (print_errors) report(argv[0], "option requires an argument -- %c\n", c);
    velmont_optopt = static_cast<unsigned char>(c);
    state.nextchar = nullptr;
    return colon_mode ? ':' : '?';
  } else {
    velmont_optarg = argv[velmont_optind++];
  }
  state.nextchar = nullptr;
  return static_cast<unsigned char>(c);
}

int getopt_internal(int argc, char** argv, const char* optstring, const velmont_option* longopts,
                    int* longind, bool long_only) {
  velmont_optarg = nullptr;
  if (argc < 1) return -1;
  if (velmont_optind == 0 || !state.initialized) initialize(optstring);
  optstring = strip_ordering_prefix(optstring);
  const bool colon_mode = *optstring == ':';
  const bool print_errors = velmont_opterr != 0 && !colon_mode;

  // Long options are only looked for at the start of an element, never in
  // the middle of a cluster of short options.
  bool new_element = false;
  if (state.nextchar == nullptr || *state.nextchar == '\0') {
    const int result = advance(argc, argv, longopts != nullptr);
    if (result != kNextElement) return result;
    new_element = true;
  }

  const char* element = argv[velmont_optind];
  if (longopts != nullptr && new_element &&
      (element[1] == '-' ||
       (long_only && (element[2] != '\0' || std::strchr(optstring, element[1]) == nullptr)))) {
    const int result =
        parse_long(argc, argv, optstring, longopts, longind, long_only, print_errors, colon_mode);
    if (result != kNextElement) return result;
  }
  return parse_short(argc, argv, optstring, print_errors, colon_mode);
}

}  // namespace

int velmont_getopt(int argc, char** argv, const char* shortopts) {
  return getopt_internal(argc, argv, shortopts, nullptr, nullptr, false);
}

int velmont_getopt_long(int argc, char** argv, const char* shortopts, const velmont_option* longopts,
                        int* longind) {
  return getopt_internal(argc, argv, shortopts, longopts, longind, false);
}

int velmont_getopt_long_only(int argc, char** argv, const char* shortopts,
                             const velmont_option* longopts, int* longind) {
  return getopt_internal(argc, argv, shortopts, longopts, longind, true);
}
