// JSON rendering of the report. Strings go through json_string (escaped,
// bytes that are not UTF-8 replaced), so request data cannot break the
// document; absent dates are null.
#include "tools/bwlog/report_json.h"

#include <cstdio>
#include <optional>

#include "tools/bwlog/json_lines.h"

namespace bw::bwlog {
namespace {

// An absent value becomes JSON null, as for a filter with no since or until, or a report with no
// first or last date.
std::string optional_number(const std::optional<long long>& v) {
  return v ? std::to_string(*v) : "null";
}

// Gives four decimals of part over whole, e.g. 3 of 8 as "0.3750"; a whole of zero (an empty
// report) gives "0.0000" instead of dividing.
std::string ratio(long long part, long long whole) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4f",
                whole > 0 ? static_cast<double>(part) / static_cast<double>(whole) : 0.0);
  return text;
}

// Builds an array of {name, events} objects, names passed through json_string, with a comma before
// every element but the first; an empty list gives "[]".
std::string named_counts(const std::vector<NamedCount>& list) {
  std::string out = "[";
  for (size_t i = 0; i < list.size(); ++i)
    out += std::string(i > 0 ? "," : "") + "{\"name\":" + json_string(list[i].name) +
           ",\"events\":" + std::to_string(list[i].events) + "}";
  return out + "]";
}

std::string top_list(const TopList& list) {
  return "{\"distinct\":" + std::to_string(list.distinct) +
         ",\"top\":" + named_counts(list.entries) + "}";
}

// A rule's share is its events over all matching events (d.events), not over the listed rules, so
// the shares of the top list need not add up to 1. many_clients is written out so that a reader
// knows the threshold behind likely_false_positive.
std::string rules(const ReportData& d, const ReportLimits& limits) {
  std::string out = "{\"distinct\":" + std::to_string(d.distinct_rules) +
                    ",\"many_clients\":" + std::to_string(limits.many_clients) + ",\"top\":[";
  for (size_t i = 0; i < d.rules.size(); ++i) {
    const RuleFigures& r = d.rules[i];
    out += std::string(i > 0 ? "," : "") + "{\"category\":" + json_string(r.category) +
           ",\"subcategory\":" + json_string(r.subcategory) +
           ",\"events\":" + std::to_string(r.events) + ",\"share\":" + ratio(r.events, d.events) +
           ",\"clients\":" + std::to_string(r.clients) +
           ",\"refused\":" + std::to_string(r.refused) +
           ",\"likely_false_positive\":" + (r.likely_false_positive ? "true" : "false") + "}";
  }
  return out + "]}";
}

// The series names come first, then each cell with its bucket start as bucket_label text and its
// series by name. The cell's index is used unchecked: read_report appends "Other" whenever a
// cell's index equals the length of the list, so every index has a name.
std::string timeline(const Timeline& t) {
  std::string out = "{\"bucket_seconds\":" + std::to_string(t.bucket_seconds) + ",\"series\":[";
  for (size_t i = 0; i < t.series.size(); ++i)
    out += std::string(i > 0 ? "," : "") + json_string(t.series[i]);
  out += "],\"cells\":[";
  for (size_t i = 0; i < t.cells.size(); ++i) {
    const TimelineCell& c = t.cells[i];
    out += std::string(i > 0 ? "," : "") + "{\"start\":" + json_string(bucket_label(t, c.bucket)) +
           ",\"series\":" + json_string(t.series[static_cast<size_t>(c.series)]) +
           ",\"events\":" + std::to_string(c.events) + "}";
  }
  return out + "]}";
}

// Numbers are written raw. The nine text fields go through a table of key and pointer pairs, so
// each is escaped the same way and the keys appear in the table's order.
std::string latest(const std::vector<EventRow>& events) {
  std::string out = "[";
  for (size_t i = 0; i < events.size(); ++i) {
    const EventRow& e = events[i];
    out += std::string(i > 0 ? "," : "") + "{\"rowid\":" + std::to_string(e.rowid) +
           ",\"date\":" + std::to_string(e.date) + ",\"gmt_diff\":" + std::to_string(e.gmt_diff);
    const std::pair<const char*, const std::string*> texts[] = {{"reference_id", &e.reference_id},
                                                                {"site", &e.site},
                                                                {"category", &e.category},
                                                                {"subcategory", &e.subcategory},
                                                                {"policy", &e.policy},
                                                                {"client_ip", &e.client_ip},
                                                                {"method", &e.method},
                                                                {"url", &e.url},
                                                                {"user_agent", &e.user_agent}};
    for (const auto& [name, value] : texts)
      out += std::string(",\"") + name + "\":" + json_string(std::string_view(*value));
    out += "}";
  }
  return out + "]";
}

}  // namespace

// Builds the top-level object in one expression. logged_only is derived as events minus refused:
// 120 events with 45 refused gives 75. The document ends with a newline.
std::string render_json(const ReportData& d, const ReportHeader& h, const ReportLimits& limits) {
  std::string sites = "[";
  for (size_t i = 0; i < h.filter.sites.size(); ++i)
    sites += std::string(i > 0 ? "," : "") + json_string(std::string_view(h.filter.sites[i]));
  sites += "]";
  return "{\"database\":" + json_string(std::string_view(h.database)) +
         ",\"generated\":" + std::to_string(h.generated) + ",\"filter\":{\"sites\":" + sites +
         ",\"since\":" + optional_number(h.filter.since) +
         ",\"until\":" + optional_number(h.filter.until) + "}" +
         ",\"schema_version\":" + std::to_string(d.schema_version) +
         ",\"events\":" + std::to_string(d.events) + ",\"refused\":" + std::to_string(d.refused) +
         ",\"logged_only\":" + std::to_string(d.events - d.refused) +
         ",\"log_events\":" + optional_number(d.log_events) +
         ",\"first_date\":" + optional_number(d.first_date) +
         ",\"last_date\":" + optional_number(d.last_date) +
         ",\"policies\":" + named_counts(d.policies) +
         ",\"categories\":" + named_counts(d.categories) + ",\"rules\":" + rules(d, limits) +
         ",\"clients\":" + top_list(d.clients) + ",\"pages\":" + top_list(d.pages) +
         ",\"sites\":" + top_list(d.sites) + ",\"timeline\":" + timeline(d.timeline) +
         ",\"latest\":" + latest(d.latest) + "}\n";
}

}  // namespace bw::bwlog
