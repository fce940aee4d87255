// The engine's start-up and request chain in a real prefork httpd: start-up
// messages, the module-status answer, exempt and ordinary requests, sites
// whose profile cannot be loaded, and per-child reloading of a changed
// profile.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/config/config_model.h"
#include "engine/config/profile_writer.h"
#include "engine/config/sdf_container.h"
#include "tests/harness/httpd.h"

namespace {

using bw::test::Httpd;
using bw::test::HttpdOptions;
using bw::test::http_get;
using bw::test::http_request;

const char kStatusText[] = "Brakewell module is loaded\n";

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

std::string global_path(const Httpd& h) { return h.full_root() + "/etc/velmont.gmf"; }
std::string site_path(const Httpd& h, const std::string& site) { return h.full_root() + "/etc/smf/" + site + ".smf"; }

// A global profile with the engine switch and the given site list.
void write_global(const Httpd& h, int on, const std::vector<std::pair<std::string, int>>& sites = {}) {
  std::vector<std::string> names;
  for (const auto& s : sites) names.push_back(s.first);
  std::vector<ssite_list_t> list;
  for (size_t i = 0; i < sites.size(); ++i) list.push_back({names[i].data(), sites[i].second});
  ssites_t model{};
  model.on = on;
  model.num_site_list = list.size();
  model.small_list = list.empty() ? nullptr : list.data();
  std::string error;
  ASSERT_EQ(0, bw::write_global_profile(global_path(h), model, &error)) << error;
}

// A site profile without rules that lets everything through.
void write_site(const Httpd& h, const std::string& site) {
  ssite_t profile{};
  char name[] = "Test Profile";
  profile.display_name = name;
  profile.forced_range = {0, 0, 255};
  profile.http_status = 403;
  profile.max_request_size = 1 << 20;
  std::string error;
  ASSERT_EQ(0, bw::write_site_profile(site_path(h, site), profile, &error)) << error;
}

// A well-formed container whose site record stops after the flag word: the
// loader reads it, fails, and says "Failed to load" once per load.
void write_cut_short_site(const Httpd& h, const std::string& site) {
  std::string path = site_path(h, site);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  SDF_WRITER w{};
  ASSERT_EQ(0, SDF_Writer_Init(&w, fd));
  int flags = 0;
  ASSERT_EQ(0, SDF_Writer_WriteNBytes(&w, "$SMF", 4));
  ASSERT_EQ(0, SDF_Writer_WriteNBytes(&w, "100", 3));
  ASSERT_EQ(0, SDF_Writer_WriteNBytes(&w, &flags, sizeof flags));
  ASSERT_EQ(0, SDF_Writer_FinalizeFile(&w));
  SDF_Writer_Cleanup(&w);
  ::close(fd);
  ::chmod(path.c_str(), 0644);
}

void set_mtime(const std::string& path, time_t when) {
  timeval times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(0, ::utimes(path.c_str(), times));
}

std::string failed_to_load(const Httpd& h, const std::string& site) {
  return "Failed to load '" + site_path(h, site) + "' file.";
}

void start(Httpd& h) {
  std::string why;
  ASSERT_TRUE(h.start(&why)) << why;
}

// Served as the test site serves it, engine or no engine.
void expect_served_normally(const Httpd& h, const bw::test::Headers& headers = {}) {
  auto page = http_get(h.port(), "/index.html", headers);
  EXPECT_EQ(200, page.status);
  EXPECT_EQ("<html><body>hello from the test site</body></html>\n", page.body);
  std::string body("a=1&b=%27%3B--&bin=\x01\x02", 22);
  auto echo = http_request(h.port(), "POST", "/echo", headers, body);
  EXPECT_EQ(200, echo.status);
  EXPECT_EQ(body, echo.body);
}

TEST(CoreStartup, WithoutGlobalFileReportsOncePerStart) {
  Httpd h;
  start(h);
  std::string log = h.error_log();
  std::string stat_message = "Error: Can't stat '" + global_path(h) + "'.[";
  EXPECT_EQ(1u, count(log, stat_message)) << log;
  EXPECT_EQ(1u, count(log, "BW: can't load global data\n")) << log;
  EXPECT_LT(log.find(stat_message), log.find("BW: can't load global data")) << log;
  EXPECT_EQ(0u, count(log, "Default Security Profile")) << log;  // not even tried
  EXPECT_EQ(0u, count(log, "Can't dlopen")) << log;               // libxml2 bound from the root
  EXPECT_EQ(0u, count(log, "Can't get dlsym")) << log;

  expect_served_normally(h);
  // The children (www-data) attached the client table the root parent made.
  EXPECT_EQ(0u, count(h.error_log(), "client table:")) << h.error_log();

  ASSERT_TRUE(h.restart(true));
  EXPECT_EQ(2u, count(h.error_log(), "BW: can't load global data\n")) << h.error_log();
  expect_served_normally(h);
}

TEST(CoreStartup, GoodGlobalFileWithoutDefaultProfile) {
  Httpd h;
  write_global(h, 1);
  start(h);
  std::string log = h.error_log();
  EXPECT_EQ(1u, count(log, "Error: Can't stat '" + site_path(h, "0") + "'.[")) << log;
  EXPECT_EQ(1u, count(log, "BW: can't load Default Security Profile\n")) << log;
  EXPECT_EQ(0u, count(log, "can't load global data")) << log;
  expect_served_normally(h);
}

TEST(CoreStartup, RestartLoadsTheProfilesAgain) {
  // After a restart the parent starts from empty slots; the default profile
  // must be read again even though its file did not change.
  Httpd h;
  write_global(h, 1);
  write_cut_short_site(h, "0");
  start(h);
  EXPECT_EQ(1u, count(h.error_log(), failed_to_load(h, "0"))) << h.error_log();
  ASSERT_TRUE(h.restart(false));
  EXPECT_EQ(2u, count(h.error_log(), failed_to_load(h, "0"))) << h.error_log();
  expect_served_normally(h);
}

TEST(CoreStartup, MissingLibxml2IsReportedAndTheEngineRuns) {
  Httpd h;
  const std::string library = h.root() + "/contrib/libXML2.so.2";
  ASSERT_EQ(0, ::unlink(library.c_str()));
  start(h);
  std::string log = h.error_log();
  EXPECT_EQ(1u, count(log, "Can't dlopen '" + library + "' - '")) << log;
  // httpd itself has no libxml2, so every look-up in its global scope fails.
  for (const char* name : {"xmlParseMemory", "xmlXPathNewContext", "xmlXPathEvalExpression", "xmlNodeGetContent",
                           "xmlXPathFreeContext", "xmlXPathFreeObject", "xmlFreeDoc", "xmlFree"}) {
    EXPECT_EQ(1u, count(log, std::string("Can't get dlsym for '") + name + "' - '")) << name << "\n" << log;
  }
  EXPECT_EQ(0u, count(log, "Can't dlopen 'libc.so.6'")) << log;
  EXPECT_EQ(kStatusText, http_get(h.port(), "/Brakewell/module_status").body);
  expect_served_normally(h);
}

TEST(CoreRequests, ModuleStatusAnsweredBeforeAnythingElse) {
  // The gui prefix moved away from "/Brakewell": the status URI is no longer
  // exempt, yet it is answered without any profile being looked at.
  Httpd h;
  Httpd::write_file(h.full_root() + "/etc/.gui", "/admin\n");
  start(h);
  const std::string stat_message = "Error: Can't stat '" + global_path(h) + "'";
  size_t stats = count(h.error_log(), stat_message);

  for (const char* uri : {"/Brakewell/module_status", "/bRAKEWELL/MODULE_STATUS", "/Brakewell/module_status?x=1"}) {
    auto r = http_get(h.port(), uri);
    EXPECT_EQ(200, r.status) << uri;
    EXPECT_EQ(kStatusText, r.body) << uri;
    EXPECT_EQ(0u, r.header("Content-Type").find("text/plain")) << uri;
  }
  auto post = http_request(h.port(), "POST", "/Brakewell/module_status", {}, "x=1");
  EXPECT_EQ(kStatusText, post.body);

  // Exempt prefixes are not looked at either; ordinary URIs are.
  EXPECT_EQ(404, http_get(h.port(), "/ADMIN/page.html").status);
  EXPECT_EQ(404, http_get(h.port(), "/Brakewell.cgi").status);
  EXPECT_EQ(stats, count(h.error_log(), stat_message)) << h.error_log();
  EXPECT_EQ(200, http_get(h.port(), "/index.html").status);
  EXPECT_EQ(stats + 1, count(h.error_log(), stat_message)) << h.error_log();
}

TEST(CoreRequests, SiteWhoseProfileFailsIsServedNormally) {
  Httpd h;
  write_global(h, 1, {{"first.test", 0}, {"localhost", 0}, {"127.0.0.1", 0}});
  write_site(h, "0");
  write_site(h, "first.test");
  write_cut_short_site(h, "localhost");  // loads, fails: site disabled
  start(h);                              // 127.0.0.1 has no file at all
  EXPECT_EQ(0u, count(h.error_log(), "BW: can't load")) << h.error_log();

  expect_served_normally(h, {{"Host", "localhost"}});
  expect_served_normally(h, {{"Host", "127.0.0.1"}});
  expect_served_normally(h, {{"Host", "first.test"}});
  std::string log = h.error_log();
  EXPECT_GE(count(log, failed_to_load(h, "localhost")), 1u) << log;
  EXPECT_GE(count(log, "Error: Can't stat '" + site_path(h, "127.0.0.1") + "'"), 1u) << log;
}

// --- per-child reload -------------------------------------------------------

int connect_to(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

// One request to each of the two children: the first connection holds a
// child while its request is incomplete, so the second must go to the other.
std::set<std::string> request_both_children(const Httpd& h) {
  std::set<std::string> pids;
  int held = connect_to(h.port());
  if (held < 0) return pids;
  const std::string head = "GET /pid.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  (void)!::write(held, head.data(), head.size());
  usleep(200 * 1000);
  auto other = http_get(h.port(), "/pid.cgi");
  pids.insert(other.body);
  (void)!::write(held, "Connection: close\r\n\r\n", 21);
  std::string raw = read_all(held);
  ::close(held);
  size_t body = raw.find("\r\n\r\n");
  if (body != std::string::npos) pids.insert(raw.substr(body + 4));
  return pids;
}

TEST(CoreRequests, TouchedProfileReloadedByTheNextRequestInEachChild) {
  HttpdOptions options;
  options.children = 2;
  options.extra_config = "AddHandler cgi-script .cgi\n";
  Httpd h(options);
  // The CGI's parent is the child that serves the request.
  Httpd::write_file(h.docroot() + "/pid.cgi", "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\n%s' \"$PPID\"\n",
                    0755);
  write_global(h, 1);
  write_cut_short_site(h, "0");
  set_mtime(site_path(h, "0"), time(nullptr) - 100);
  start(h);
  const std::string message = failed_to_load(h, "0");
  ASSERT_EQ(1u, count(h.error_log(), message)) << h.error_log();  // the parent, once

  // Unchanged file: the children use what they inherited.
  ASSERT_EQ(2u, request_both_children(h).size());
  EXPECT_EQ(1u, count(h.error_log(), message)) << h.error_log();

  set_mtime(site_path(h, "0"), time(nullptr) - 50);
  ASSERT_EQ(2u, request_both_children(h).size());
  EXPECT_EQ(3u, count(h.error_log(), message)) << h.error_log();  // once in each child

  ASSERT_EQ(2u, request_both_children(h).size());
  EXPECT_EQ(3u, count(h.error_log(), message)) << h.error_log();  // and not again
}

}  // namespace
