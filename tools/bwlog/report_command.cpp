// The report command's work after its options were checked: read, render,
// write. The outputs are written only once every figure was read, so a log
// that cannot be read leaves no file behind.
#include "tools/bwlog/report_command.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "tools/bwlog/bwlog.h"
#include "tools/bwlog/report_html.h"
#include "tools/bwlog/report_json.h"

namespace bw::bwlog {
namespace {

// Writes text to path ("-": out). A new file is readable by its owner only:
// the report repeats request data that the log's folder keeps private.
bool write_output(const std::string& path, const std::string& text, std::ostream& out,
                  std::ostream& err) {
  if (path == "-") {
    out << text;
    return static_cast<bool>(out.flush());
  }
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int error = fd >= 0 ? 0 : errno;
  for (size_t done = 0; error == 0 && done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n > 0)
      done += static_cast<size_t>(n);
    else if (n == 0 || errno != EINTR)
      error = n == 0 ? EIO : errno;
  }
  if (fd >= 0 && close(fd) != 0 && error == 0) error = errno;
  if (error != 0) err << "bwlog: cannot write " << path << ": " << std::strerror(error) << "\n";
  return error == 0;
}

}  // namespace

int write_report(const ReportRequest& request, std::ostream& out, std::ostream& err) {
  ReportHeader header;
  header.database = request.db;
  header.filter = request.filter;
  header.generated = std::time(nullptr);
  const ReportLimits limits;
  ReportData data;
  const std::string error = read_report(
      request.db, request.filter, limits,
      [&](const std::string& m) { err << "bwlog: " << m << "\n"; }, &data);
  if (!error.empty()) {
    err << "bwlog: " << error << "\n";
    return kReadFailed;
  }
  if (!request.html.empty() &&
      !write_output(request.html, render_html(data, header, limits), out, err))
    return kReadFailed;
  if (!request.json.empty() &&
      !write_output(request.json, render_json(data, header, limits), out, err))
    return kReadFailed;
  if (data.events == 0)
    err << "bwlog: no events in " << describe_filter(request.filter) << "; the report says so\n";
  return kOk;
}

std::vector<std::string> site_list(const std::string& text) {
  std::vector<std::string> sites;
  if (strcasecmp(text.c_str(), "all") == 0) return sites;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t comma = std::min(text.find(',', start), text.size());
    if (comma > start) sites.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return sites;
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace bw::bwlog
