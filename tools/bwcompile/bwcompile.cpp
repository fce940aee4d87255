// bwcompile: compiles the XML configuration into the engine's profile files.
//
//   bwcompile [--sites FILE] [--sites-dir DIR] [--output-dir DIR]
//             [--default-profile DIR] [--check]
//   bwcompile --report RULES_XML
//
// Every problem is reported (file, rule, field) before anything is written;
// with any error no profile file is replaced and the exit status is 1.
// --report compiles one rules XML and lists what became of its keywords and
// which of its rules the prefilter can never skip.
#include <getopt.h>

#include <cstdio>
#include <new>
#include <string>

#include "tools/bwcompile/installation.h"
#include "tools/bwcompile/keyword_report.h"
#include "tools/bwcompile/prefilter_report.h"
#include "tools/bwcompile/rules_xml.h"

namespace {

// Exit status 1 means the input failed to compile or could not be written; 2 means the command
// line was wrong.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

void usage(const char* program, FILE* out) {
  std::fprintf(out,
               "Usage: %s [options]\n"
               "  -s, --sites FILE            list of sites (default <VELMONT_ROOT>/etc/sites.xml)\n"
               "  -d, --sites-dir DIR         site folders DIR/<name>/site.xml and rules.xml\n"
               "                              (default <VELMONT_ROOT>/etc/sites)\n"
               "  -o, --output-dir DIR        where velmont.gmf and smf/ are written\n"
               "                              (default <VELMONT_FULL_ROOT>/etc)\n"
               "  -p, --default-profile DIR   site.xml and rules.xml of the default security profile\n"
               "                              when the list has no site named default\n"
               "  -n, --check                 compile and report only; write nothing\n"
               "  -r, --report RULES_XML      list the keywords of one rules XML that are translated\n"
               "                              from the earlier regex dialect, kept, or do not compile,\n"
               "                              and the rules the prefilter cannot skip\n"
               "  -h, --help                  this text\n",
               program);
}

// Warnings are printed before errors, so the errors end the output; each line is prefixed with the
// program name.
void print_diagnostics(const char* program, const bw::compiler::Diagnostics& diag) {
  for (const std::string& w : diag.warnings()) std::fprintf(stderr, "%s: warning: %s\n", program, w.c_str());
  for (const std::string& e : diag.errors()) std::fprintf(stderr, "%s: error: %s\n", program, e.c_str());
}

// Exit status 0 when the file compiles, 1 when it does not.
int report(const char* program, const std::string& rules_xml) {
  bw::compiler::Diagnostics diag;
  bw::compiler::RuleSet rules;
  // Reading records its problems in `diag` instead of stopping. The keyword report is therefore
  // built even for a file that failed, while the prefilter report is added only when there were no
  // errors.
  bw::compiler::read_rules_xml(rules_xml, &rules, diag);
  std::string text = bw::compiler::keyword_report(rules_xml, rules, diag);
  if (diag.ok()) text += bw::compiler::prefilter_report(rules, rules_xml);
  // Diagnostics go to stderr before the report goes to stdout.
  print_diagnostics(program, diag);
  std::fputs(text.c_str(), stdout);
  return diag.ok() ? 0 : kExitFailure;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace bw::compiler;
  Paths paths = default_paths();
  bool check_only = false;
  const char* report_file = nullptr;
  // Each long option maps to the letter in "s:d:o:p:nr:h", where a colon marks a required
  // argument.
  static const option kOptions[] = {
      {"sites", required_argument, nullptr, 's'},  {"sites-dir", required_argument, nullptr, 'd'},
      {"output-dir", required_argument, nullptr, 'o'}, {"default-profile", required_argument, nullptr, 'p'},
      {"check", no_argument, nullptr, 'n'},        {"report", required_argument, nullptr, 'r'},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  int c;
  while ((c = getopt_long(argc, argv, "s:d:o:p:nr:h", kOptions, nullptr)) != -1) {
    switch (c) {
      case 's': paths.sites_xml = optarg; break;
      case 'd': paths.sites_dir = optarg; break;
      case 'o': paths.output_dir = optarg; break;
      case 'p': paths.default_profile = optarg; break;
      case 'n': check_only = true; break;
      case 'r': report_file = optarg; break;
      case 'h': usage(argv[0], stdout); return 0;
      // An unknown option or a missing argument makes getopt_long return '?', which ends up here
      // with usage on stderr and exit status 2.
      default: usage(argv[0], stderr); return kExitUsage;
    }
  }
  // Any word left after the options is refused as well.
  if (optind != argc) {
    usage(argv[0], stderr);
    return kExitUsage;
  }

  Installation inst;
  Diagnostics diag;
  bool ok = false;
  try {
    // --report wins over every other option and returns before anything is compiled or written. It
    // sits inside the try so that running out of memory is also caught.
    if (report_file != nullptr) return report(argv[0], report_file);
    ok = compile_installation(paths, &inst, diag);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: error: out of memory; no profile written\n", argv[0]);
    return kExitFailure;
  }
  print_diagnostics(argv[0], diag);
  // The keyword summary is printed only when it has something to say.
  std::string summary = keyword_summary(diag);
  if (!summary.empty()) std::fprintf(stderr, "%s: %s\n", argv[0], summary.c_str());
  // On failure, the printed count is the number of errors collected over all files.
  if (!ok) {
    std::fprintf(stderr, "%s: %zu error(s); no profile written\n", argv[0], diag.errors().size());
    return kExitFailure;
  }
  if (check_only) {
    std::printf("%s: %zu profile(s) compiled; nothing written (--check)\n", argv[0], inst.profiles.size());
    return 0;
  }
  std::string error;
  // Profiles reach disk only here, after everything compiled and only when --check was not given.
  if (publish_installation(inst, paths.output_dir, &error) != 0) {
    std::fprintf(stderr, "%s: error: %s\n", argv[0], error.c_str());
    return kExitFailure;
  }
  // Lists every file written, one site profile per line, then the global profile.
  for (const auto& [name, profile] : inst.profiles)
    std::printf("%s/smf/%s.smf\n", paths.output_dir.c_str(), name.c_str());
  std::printf("%s/velmont.gmf\n", paths.output_dir.c_str());
  return 0;
}
