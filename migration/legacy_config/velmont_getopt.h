// Command-line option parser of the legacy configuration reader.
//
// Each line of the legacy configuration file is a command word followed by
// options written like a Unix command line, and the old release parsed them
// with GNU getopt_long semantics: short options from an option string, long
// options by full name or unambiguous prefix after "--", "--" ending the
// options, and non-option words permuted to the end (unless the option string
// starts with "+" or POSIXLY_CORRECT is set). Messages use the classic GNU
// texts so that existing operators see what they always saw, preceded by
// `velmont_optmsg_prefix` (the reader puts "Line N: " there).
//
// The parser keeps its position in process-wide state; set `velmont_optind`
// to 0 to restart it on a new argument vector.
#pragma once

struct velmont_option {
  const char* name;
  int has_arg;  // velmont_no_argument, velmont_required_argument, velmont_optional_argument
  int* flag;    // when set, *flag = val and the parser returns 0
  int val;
};

enum { velmont_no_argument = 0, velmont_required_argument = 1, velmont_optional_argument = 2 };

extern char* velmont_optarg;  // argument of the option just returned, or null
extern int velmont_optind;    // next element of argv to scan; 0 restarts the parser
extern int velmont_opterr;    // 1: print messages on standard error
extern int velmont_optopt;    // the option character that caused an error
// Written in front of "<program>: " in every message; null or "" for none.
extern const char* velmont_optmsg_prefix;

// argv is permuted in place (non-options move behind the options).
// Returns the option character (or a long option's val), 0 for a long option
// with a flag, '?' for an error (':' for a missing argument when the option
// string starts with ':'), and -1 when the options are exhausted.
int velmont_getopt(int argc, char** argv, const char* shortopts);
int velmont_getopt_long(int argc, char** argv, const char* shortopts, const velmont_option* longopts,
                        int* longind);
// As above, but "-name" is tried as a long option before as short options.
int velmont_getopt_long_only(int argc, char** argv, const char* shortopts,
                             const velmont_option* longopts, int* longind);
