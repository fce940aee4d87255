// The attack-log report as one self-contained HTML page: inline CSS, charts
// drawn here as inline SVG, no script, nothing fetched. A Content-Security-
// Policy that allows only the page's own style block backs up the escaping
// of every value that came from a request.
#pragma once

#include <string>
#include <string_view>

#include "tools/bwlog/report_query.h"

namespace bw::bwlog {

// What the report was made from, shown in its heading.
struct ReportHeader {
  std::string database;
  ReportFilter filter;
  long long generated = 0;  // seconds since the epoch
};

// text for HTML content and quoted attribute values: markup characters as
// entities, bytes that are not UTF-8 as U+FFFD, control characters as
// their visible Unicode pictures.
std::string html_escape(std::string_view text);

std::string render_html(const ReportData& data, const ReportHeader& header,
                        const ReportLimits& limits);

// The period and sites of a filter in words, e.g. "2026-01-01 00:00:00 to
// the end, sites shop.example"; local time of this machine.
std::string describe_filter(const ReportFilter& filter);

}  // namespace bw::bwlog
