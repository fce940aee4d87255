// The option parser against GNU getopt_long behaviour: permutation, "--",
// clusters, long-name prefixes, and the classic message texts.
#include "migration/legacy_config/velmont_getopt.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Runs the velmont_getopt, velmont_getopt_long and velmont_getopt_long_only entry points through
// one helper. The helper restarts the parser, captures standard error and writes each returned
// value as a word in an event string. The parser keeps its state in globals: velmont_optind,
// velmont_optarg, velmont_optopt, velmont_opterr and velmont_optmsg_prefix. Each run therefore
// sets velmont_optind to 0 first, and any test that changes opterr or the prefix puts it back
// afterwards. kFlagVal is 300, which lies above every char value, so the "flag" entry can never be
// mistaken for a short option letter.
enum { kFlagVal = 300 };

// The table ends with an all-null entry. "long" and "list" share the prefix "l", so "--l" is
// ambiguous. "verbose" and "verbosity" both give 'v' with no flag pointer, so their shared prefix
// "--verb" is accepted.
const velmont_option kLong[] = {
    {"long", velmont_required_argument, nullptr, 'L'},
    {"list", velmont_no_argument, nullptr, 'I'},
    {"flag", velmont_no_argument, nullptr, kFlagVal},
    {"opt", velmont_optional_argument, nullptr, 'o'},
    {"verbose", velmont_no_argument, nullptr, 'v'},
    {"verbosity", velmont_no_argument, nullptr, 'v'},  // same effect: a prefix is not ambiguous
    {nullptr, 0, nullptr, 0},
};

struct ParseRun {
  std::string events;   // "x L=v ? ..." in order
  std::string errors;   // everything written to standard error
  std::string argv;     // argv after parsing, joined by blanks
  // Holds the value of velmont_optind after the call that returned -1, which is the index of the
  // first word the parser left unhandled.
  int optind = 0;
};

// long_only lets a single dash introduce a long name, as in "-nope" or "-lon".
enum class Mode { long_opts, long_only, short_only };

// The words are taken by value, so the char pointers below point into this copy and stay valid for
// the whole run. The parser may reorder the pointers in argv, but never the strings.
ParseRun parse(std::vector<std::string> words, const char* shortopts, Mode mode = Mode::long_opts,
          const char* prefix = nullptr) {
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  // The null terminator follows the convention of main's argv; it is not counted in argc.
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());

  ParseRun run;
  // Setting velmont_optind to 0 makes the next call start over and read the option string and the
  // environment again, as the POSIXLY_CORRECT test relies on.
  velmont_optind = 0;
  velmont_optmsg_prefix = prefix;
  // CaptureStderr must be paired with GetCapturedStderr before the next capture, so every path
  // through this loop reaches the read below.
  testing::internal::CaptureStderr();
  for (;;) {
    int c = 0;
    if (mode == Mode::long_opts) c = velmont_getopt_long(argc, argv.data(), shortopts, kLong, nullptr);
    if (mode == Mode::long_only) c = velmont_getopt_long_only(argc, argv.data(), shortopts, kLong, nullptr);
    if (mode == Mode::short_only) c = velmont_getopt(argc, argv.data(), shortopts);
    if (c == -1) break;
    if (!run.events.empty()) run.events += ' ';
    // The value is '?' for an error, ':' for a missing argument when the option string starts with
    // a colon, and 1 for an in-order non-option.
    run.events += c == kFlagVal ? std::string("flag") : std::string(1, static_cast<char>(c));
    // An option that takes no argument must leave velmont_optarg null; otherwise the second "-o"
    // in the clusters test would show "o=bar" instead of "o".
    if (velmont_optarg != nullptr) run.events += "=" + std::string(velmont_optarg);
  }
  run.errors = testing::internal::GetCapturedStderr();
  // argv is joined after parsing, so this string shows the order the parser permuted the words
  // into.
  for (int i = 0; i < argc; ++i) run.argv += (i ? " " : "") + std::string(argv[i]);
  run.optind = velmont_optind;
  // The prefix is reset so that later runs print messages without it.
  velmont_optmsg_prefix = nullptr;
  return run;
}

TEST(VelmontGetopt, PermutesNonOptionsBehindOptions) {
  // The options and their argument "arg" are moved ahead of a, b, c and d. That puts "a", the
  // first non-option, at index 5, which is the optind expected.
  const ParseRun run = parse({"cmd", "a", "-x", "b", "--long=v", "c", "-s", "arg", "d"}, "xs:");
  EXPECT_EQ(run.events, "x L=v s=arg");
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(run.argv, "cmd -x --long=v -s arg a b c d");
  EXPECT_EQ(run.optind, 5);
}

TEST(VelmontGetopt, DoubleDashEndsOptions) {
  // "--" is moved along with the options. optind then points just past it, at "a", and "-s" after
  // it stays a plain word.
  const ParseRun run = parse({"cmd", "a", "-x", "--", "-s", "b"}, "xs:");
  EXPECT_EQ(run.events, "x");
  EXPECT_EQ(run.argv, "cmd -x -- a -s b");
  EXPECT_EQ(run.optind, 3);
}

TEST(VelmontGetopt, ClustersAndArguments) {
  struct Case {
    std::vector<std::string> words;
    const char* events;
  } cases[] = {
      {{"c", "-xy"}, "x y"},
      {{"c", "-xsfoo"}, "x s=foo"},
      {{"c", "-s", "-x"}, "s=-x"},  // a required argument takes the next word whatever it is
      {{"c", "-s", "foo", "-"}, "s=foo"},  // "-" alone is a non-option
      {{"c", "-ofoo", "-o", "bar"}, "o=foo o"},  // optional argument only when attached
      {{"c", "--long", "v", "--opt", "--opt=w"}, "L=v o o=w"},
      {{"c", "--lon=v", "--li"}, "L=v I"},  // unambiguous prefixes
      {{"c", "--verb"}, "v"},              // two prefixes with the same effect
      {{"c", "--fl"}, "flag"},
  };
  for (const Case& c : cases) {
    // In "xys:o::", the single colon gives -s a required argument and the double colon gives -o an
    // optional one.
    const ParseRun run = parse(c.words, "xys:o::");
    // Streaming words[1] names the failing case in the message.
    EXPECT_EQ(run.events, c.events) << c.words[1];
    EXPECT_EQ(run.errors, "") << c.words[1];
  }
}

TEST(VelmontGetopt, ErrorMessagesUseTheClassicTexts) {
  struct Case {
    std::vector<std::string> words;
    Mode mode;
    const char* errors;
    const char* events;
  } cases[] = {
      {{"cmd", "--l"}, Mode::long_opts, "cmd: option `--l' is ambiguous\n", "?"},
      {{"cmd", "--l=3"}, Mode::long_opts, "cmd: option `--l=3' is ambiguous\n", "?"},
      {{"cmd", "--nope=3"}, Mode::long_opts, "cmd: unrecognized option `--nope=3'\n", "?"},
      {{"cmd", "--list=1"}, Mode::long_opts, "cmd: option `--list' doesn't allow an argument\n", "?"},
      {{"cmd", "--long"}, Mode::long_opts, "cmd: option `--long' requires an argument\n", "?"},
      {{"cmd", "--lon"}, Mode::long_opts, "cmd: option `--lon' requires an argument\n", "?"},
      {{"cmd", "-z"}, Mode::long_opts, "cmd: invalid option -- z\n", "?"},
      {{"cmd", "-x:"}, Mode::long_opts, "cmd: invalid option -- :\n", "x ?"},
      {{"cmd", "-s"}, Mode::long_opts, "cmd: option requires an argument -- s\n", "?"},
      {{"cmd", "-nope"}, Mode::long_only, "cmd: unrecognized option `-nope'\n", "?"},
      {{"cmd", "-list=1"}, Mode::long_only, "cmd: option `-list' doesn't allow an argument\n", "?"},
      {{"cmd", "-lon", "v", "-x"}, Mode::long_only, "", "L=v x"},
      {{"cmd", "-zx"}, Mode::short_only, "cmd: invalid option -- z\n", "? x"},
  };
  for (const Case& c : cases) {
    // With "xs:", the ':' in "-x:" is still not an option letter: x is returned first, then '?'.
    const ParseRun run = parse(c.words, "xs:", c.mode);
    EXPECT_EQ(run.errors, c.errors) << c.words[1];
    EXPECT_EQ(run.events, c.events) << c.words[1];
  }
}

TEST(VelmontGetopt, MessagePrefixGoesBeforeTheProgramName) {
  const ParseRun run = parse({"addsite", "-z"}, "x", Mode::long_opts, "Line 7: ");
  EXPECT_EQ(run.errors, "Line 7: addsite: invalid option -- z\n");
}

TEST(VelmontGetopt, QuietWithOptErrOffOrLeadingColon) {
  // opterr is restored before the expectations so that later tests print messages again even if
  // one of these fails.
  velmont_opterr = 0;
  ParseRun run = parse({"cmd", "-z", "-s"}, "xs:");
  velmont_opterr = 1;
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(run.events, "? ?");

  // A leading ':' silences messages and returns ':' for a missing argument. velmont_optopt holds
  // the option letter, here 's'.
  run = parse({"cmd", "-z", "-s"}, ":xs:");
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(run.events, "? :");  // a missing argument is told apart from an unknown option
  EXPECT_EQ(velmont_optopt, 's');
}

TEST(VelmontGetopt, PosixlyCorrectStopsAtFirstNonOptionAndSaysIllegal) {
  // POSIXLY_CORRECT is read when the parser restarts, so it is set before both runs and removed
  // before any expectation can end the test.
  setenv("POSIXLY_CORRECT", "1", 1);
  const ParseRun stop = parse({"cmd", "-x", "a", "-s", "v"}, "xs:");
  const ParseRun illegal = parse({"cmd", "-z"}, "xs:");
  unsetenv("POSIXLY_CORRECT");
  EXPECT_EQ(stop.events, "x");
  EXPECT_EQ(stop.argv, "cmd -x a -s v");
  // The parser stops at "a" without permuting, so optind is 2 and argv is unchanged.
  EXPECT_EQ(stop.optind, 2);
  EXPECT_EQ(illegal.errors, "cmd: illegal option -- z\n");

  // Restarting re-reads the environment.
  EXPECT_EQ(parse({"cmd", "-z"}, "xs:").errors, "cmd: invalid option -- z\n");
}

TEST(VelmontGetopt, OrderingPrefixesOfTheOptionString) {
  // A leading '+' stops at the first non-option, like POSIXLY_CORRECT.
  const ParseRun require = parse({"cmd", "-x", "a", "-y"}, "+xy");
  EXPECT_EQ(require.events, "x");
  // A leading '-' returns each non-option in place as the value 1, with the word in optarg, so "a"
  // becomes "\x01=a" between x and y.
  const ParseRun in_order = parse({"cmd", "-x", "a", "-y"}, "-xy");
  EXPECT_EQ(in_order.events, std::string("x ") + '\x01' + "=a y");
}

TEST(VelmontGetopt, LongIndexAndFlagPointer) {
  int flag = 0;
  // Because "set" has a flag pointer, the call returns 0 and stores 42 through it instead of
  // returning 42.
  const velmont_option options[] = {{"set", velmont_no_argument, &flag, 42},
                                    {"name", velmont_required_argument, nullptr, 'n'},
                                    {nullptr, 0, nullptr, 0}};
  // The words are writable arrays, because argv is char** and the parser may reorder it.
  char w0[] = "cmd", w1[] = "--set", w2[] = "--name=x";
  char* argv[] = {w0, w1, w2, nullptr};
  // The index is set to the position of the matched entry: 0 for "set" and 1 for "name".
  int index = -1;
  velmont_optind = 0;
  EXPECT_EQ(velmont_getopt_long(3, argv, "", options, &index), 0);
  EXPECT_EQ(flag, 42);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(velmont_getopt_long(3, argv, "", options, &index), 'n');
  EXPECT_EQ(index, 1);
  EXPECT_STREQ(velmont_optarg, "x");
  EXPECT_EQ(velmont_getopt_long(3, argv, "", options, &index), -1);
}

}  // namespace
