// The server commands of the legacy configuration: databases (adddb), the
// web-server plug-in and the application server. The last two describe one
// process each and may appear once per file.
#include <memory>

#include "migration/legacy_config/conf_command.h"

namespace legacy_conf {
namespace {

constexpr velmont_option kAdddbOptions[] = {
    {"db_name", velmont_required_argument, nullptr, 'n'},
    {"ip", velmont_required_argument, nullptr, 'i'},
    {"port", velmont_required_argument, nullptr, 'p'},
    {"file", velmont_required_argument, nullptr, 'f'},
    {nullptr, 0, nullptr, 0},
};

constexpr velmont_option kWebserverpluginOptions[] = {
    {"ip", velmont_required_argument, nullptr, 'i'},
    {"port", velmont_required_argument, nullptr, 'p'},
    {nullptr, 0, nullptr, 0},
};

constexpr velmont_option kApplicationserverOptions[] = {
    {"port", velmont_required_argument, nullptr, 'p'},
    {nullptr, 0, nullptr, 0},
};

void report_conflicting(Command& cmd) {
  report("Line %d: Error: conflicting or missing arguments\n", cmd.reader.line);
}

bool once_per_file(Command& cmd, bool* seen, const char* command) {
  if (*seen) {
    report("Line %d: Error: command \"%s\" is specified more than once\n", cmd.reader.line, command);
    return false;
  }
  *seen = true;
  return true;
}

// The -i and -p options that webserverplugin and adddb share.
bool take_address_option(Command& cmd, SeenOptions& seen, int option, const char* arg, uint32_t* ip,
                         unsigned* port) {
  switch (option) {
    case 'i': return first_time(cmd, seen, option, "ip") && parse_ipv4(cmd, arg, "ip", false, ip);
    case 'p': return first_time(cmd, seen, option, "port") && parse_port(cmd, arg, "port", port);
    default:
      report_unknown_argument(cmd, option);
      return false;
  }
}

}  // namespace

void cmd_adddb(Command& cmd) {
  auto db = std::make_unique<conf_db_t>();
  db->disabled = cmd.disabled ? 1 : 0;

  SeenOptions seen;
  start_options(cmd);
  for (int option; (option = next_option(cmd, "n:i:p:f:", kAdddbOptions)) != -1;) {
    if (option == '?' || option == ':') return;
    const char* arg = velmont_optarg;
    bool ok = false;
    if (option == 'n') {
      ok = first_time(cmd, seen, option, "db_name");
      db->db_name = arg;
    } else if (option == 'f') {
      ok = first_time(cmd, seen, option, "file") && require_absolute(cmd, arg, "file");
      db->file = arg;
    } else {
      ok = take_address_option(cmd, seen, option, arg, &db->ip, &db->port);
    }
    if (!ok) return;
  }
  if (!require_given(cmd, seen.test('n'), "db_name")) return;
  const bool by_file = seen.test('f') && !seen.test('i') && !seen.test('p');
  const bool by_address = !seen.test('f') && seen.test('i') && seen.test('p');
  if (!by_file && !by_address) {
    report_conflicting(cmd);
    return;
  }

  int index = 0;
  if (SAP_Insert(&cmd.conf.databases, db.get(), &index) != 1) {
    report("Line %d: %s --%s %s is specified more than once\n", cmd.reader.line, "adddb", "db_name",
           db->db_name.c_str());
    return;
  }
  db.release();
}

void cmd_webserverplugin(Command& cmd) {
  if (!once_per_file(cmd, &cmd.reader.webserverplugin_seen, "webserverplugin")) return;
  auto plugin = std::make_unique<conf_webserverplugin_t>();
  plugin->disabled = cmd.disabled ? 1 : 0;

  SeenOptions seen;
  start_options(cmd);
  for (int option; (option = next_option(cmd, "i:p:", kWebserverpluginOptions)) != -1;) {
    if (option == '?' || option == ':') return;
    if (!take_address_option(cmd, seen, option, velmont_optarg, &plugin->ip, &plugin->port)) return;
  }
  if (!seen.test('i') || !seen.test('p')) {
    report_conflicting(cmd);
    return;
  }
  cmd.conf.webserver_plugin = plugin.release();
}

void cmd_applicationserver(Command& cmd) {
  if (!once_per_file(cmd, &cmd.reader.applicationserver_seen, "applicationserver")) return;
  auto server = std::make_unique<conf_applicationserver_t>();
  server->disabled = cmd.disabled ? 1 : 0;

  SeenOptions seen;
  start_options(cmd);
  for (int option; (option = next_option(cmd, "p:", kApplicationserverOptions)) != -1;) {
    if (option == '?' || option == ':') return;
    uint32_t unused_ip = 0;
    if (!take_address_option(cmd, seen, option, velmont_optarg, &unused_ip, &server->port)) return;
  }
  if (!seen.test('p')) {
    report_conflicting(cmd);
    return;
  }
  cmd.conf.application_server = server.release();
}

}  // namespace legacy_conf
