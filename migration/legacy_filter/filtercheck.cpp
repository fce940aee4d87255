// filtercheck: parses one legacy site filter file and prints its model.
// A diagnostic aid for migrations: syntax errors go to standard error as the
// converters report them, the dump of the model to standard output.
#include <cstdio>

#include "migration/legacy_filter/mod_security.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "Usage: %s <site_filter_file>\n", argv[0]);
    return 1;
  }
  t_mod_security mods;
  int result = init_mods(&mods, argv[1]);
  mod_security_dump(stdout, &mods);
  mod_security_fini(&mods);
  return result == 0 ? 0 : 1;
}
