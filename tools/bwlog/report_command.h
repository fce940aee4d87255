// "bwlog report": reads the figures and writes the page and the JSON. The
// options are parsed and checked with the other commands' in bwlog.cpp.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "tools/bwlog/report_query.h"

namespace bw::bwlog {

struct ReportRequest {
  std::string db;
  ReportFilter filter;
  std::string html, json;  // files to write, "" for none, "-" for standard output
};

// Runs the report; messages to err. An ExitStatus (bwlog.h).
int write_report(const ReportRequest& request, std::ostream& out, std::ostream& err);

// The items of a --site list; "All" (any case) means every site, as for
// the other commands.
std::vector<std::string> site_list(const std::string& text);

// True when both paths name one existing file.
bool same_file(const std::string& a, const std::string& b);

}  // namespace bw::bwlog
