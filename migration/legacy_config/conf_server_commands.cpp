// The server commands of the legacy configuration: databases (adddb), the
// web-server plug-in and the application server. The last two describe one
// process each and may appear once per file.
#include <memory>

#include "migration/legacy_config/conf_command.h"

namespace legacy_conf {
namespace {

// Parses the options of adddb, webserverplugin and applicationserver lines into heap records
// attached to cmd.conf. Each command fills its record through read_options, whose per-option
// lambda passes -i and -p to take_address_option. A record is attached only after the whole line
// has been read and its required options have been checked. adddb records go into the sorted
// databases array. The other two are single pointers, and flags kept on cmd.reader across the
// lines of one file guard them.
const OptionTable kAdddbOptions{kDbNameOption, kIpOption, kPortOption, kFileOption};
const OptionTable kWebserverpluginOptions{kIpOption, kPortOption};
const OptionTable kApplicationserverOptions{kPortOption};

// The flag is set on the first call, whatever happens to the rest of that line, so a rejected
// first line still blocks a second one.
bool once_per_file(Command& cmd, bool* seen, const char* command) {
  if (*seen) {
    report("Line %d: Error: command \"%s\" is specified more than once\n", cmd.reader.line, command);
    return false;
  }
  *seen = true;
  return true;
}

// The -i and -p options that webserverplugin and adddb share.
bool take_address_option(Command& cmd, int option, const char* arg, uint32_t* ip, unsigned* port) {
  switch (option) {
    // Each of -i and -p may be given once, and a repeat fails the line.
    case 'i': return first_time(cmd, option) && parse_ipv4(cmd, arg, "ip", false, ip);
    case 'p': return first_time(cmd, option) && parse_port(cmd, arg, "port", port);
    default:
      report_unknown_argument(cmd, option);
      return false;
  }
}

}  // namespace

void cmd_adddb(Command& cmd) {
  auto db = std::make_unique<conf_db_t>();
  db->disabled = cmd.disabled;

  // Name and file are stored before first_time runs, so a repeat overwrites the field, but its
  // false return fails the line.
  const bool read = read_options(cmd, kAdddbOptions, [&](int option, const char* arg) {
    if (option == 'n') {
      db->db_name = arg;
      return first_time(cmd, option);
    }
    if (option == 'f') {
      db->file = arg;
      return first_time(cmd, option) && require_absolute(cmd, arg, "file");
    }
    return take_address_option(cmd, option, arg, &db->ip, &db->port);
  });
  // Only -n is required by name; require_file_or_address checks that a file or an address was
  // given.
  if (!read || !require_given(cmd, 'n') || !require_file_or_address(cmd)) return;
  // A false return from insert_sorted is reported as a repeated db_name.
  if (!insert_sorted(cmd.conf.databases, db)) {
    report("Line %d: %s --%s %s is specified more than once\n", cmd.reader.line, "adddb", "db_name",
           db->db_name.c_str());
  }
}

void cmd_webserverplugin(Command& cmd) {
  if (!once_per_file(cmd, &cmd.reader.webserverplugin_seen, "webserverplugin")) return;
  auto plugin = std::make_unique<conf_webserverplugin_t>();
  plugin->disabled = cmd.disabled;

  const bool read = read_options(cmd, kWebserverpluginOptions, [&](int option, const char* arg) {
    return take_address_option(cmd, option, arg, &plugin->ip, &plugin->port);
  });
  if (!read) return;
  // Both -i and -p must be present; if either is missing, it is reported as conflicting arguments
  // and nothing is attached.
  if (!cmd.seen.test('i') || !cmd.seen.test('p')) {
    report_conflicting_arguments(cmd);
    return;
  }
  // release hands the record to conf, whose destructor deletes it.
  cmd.conf.webserver_plugin = plugin.release();
}

void cmd_applicationserver(Command& cmd) {
  if (!once_per_file(cmd, &cmd.reader.applicationserver_seen, "applicationserver")) return;
  auto server = std::make_unique<conf_applicationserver_t>();
  server->disabled = cmd.disabled;

  // The address helper always needs somewhere to write an ip; this local takes it and is dropped,
  // because the record keeps only a port.
  uint32_t unused_ip = 0;
  const bool read = read_options(cmd, kApplicationserverOptions, [&](int option, const char* arg) {
    return take_address_option(cmd, option, arg, &unused_ip, &server->port);
  });
  if (!read) return;
  if (!cmd.seen.test('p')) {
    report_conflicting_arguments(cmd);
    return;
  }
  cmd.conf.application_server = server.release();
}

}  // namespace legacy_conf
