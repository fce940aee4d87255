// The harness itself: a server starts with the module loaded, serves static
// files and the echo CGI byte for byte, and stops cleanly.
#include <gtest/gtest.h>

#include "tests/harness/httpd.h"

namespace bw::test {
namespace {

TEST(Harness, ServesStaticFilesAndEchoesBodiesWithTheModuleLoaded) {
  Httpd httpd;
  std::string why;
  ASSERT_TRUE(httpd.start(&why)) << why;

  HttpResponse page = http_get(httpd.port(), "/index.html");
  EXPECT_EQ(page.status, 200) << page.raw;
  EXPECT_NE(page.body.find("hello from the test site"), std::string::npos);

  const std::string body("a\0b=c&d\xff", 8);
  HttpResponse echo = http_raw(httpd.port(), std::vector<std::string>{
      build_request("POST", "/echo", {{"Content-Type", "application/octet-stream"}}, body).substr(0, 40),
      build_request("POST", "/echo", {{"Content-Type", "application/octet-stream"}}, body).substr(40)});
  EXPECT_EQ(echo.status, 200) << echo.raw;
  EXPECT_EQ(echo.body, body);
  EXPECT_EQ(echo.header("X-Echo-Method"), "POST");
  EXPECT_FALSE(httpd.child_pids().empty());

  int pid = httpd.pid();
  httpd.stop();
  EXPECT_NE(::kill(pid, 0), 0);
}

}  // namespace
}  // namespace bw::test
