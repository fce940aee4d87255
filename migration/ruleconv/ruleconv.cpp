// ruleconv: converts one legacy site filter file into a rules XML file.
// Input problems are reported and the conversion goes on (exit status 0);
// only an output that cannot be created or written ends with status 1.
#include <cstdio>

#include "migration/ruleconv/sqlite_rules.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "Usage: %s <old_site_conf> <new_site_xml>\n", argv[0]);
    return 1;
  }
  return filter_parser(argv[1], argv[2]) < 0 ? 1 : 0;
}
