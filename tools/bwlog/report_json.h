// The report's figures as one JSON document, for other tools: the same
// records the HTML page shows, with raw counts and seconds.
#pragma once

#include <string>

#include "tools/bwlog/report_html.h"
#include "tools/bwlog/report_query.h"

namespace bw::bwlog {

std::string render_json(const ReportData& data, const ReportHeader& header,
                        const ReportLimits& limits);

}  // namespace bw::bwlog
