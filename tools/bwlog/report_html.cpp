// Rendering of the report page. Every text that reaches the page passes
// through html_escape, whether it came from a request (URLs, user agents,
// client addresses, site names) or from the profiles (categories, rules);
// numbers are formatted here. Charts are SVG elements that carry their
// figures in data-* attributes and their labels in <title> tooltips.
//
// Light and dark come from prefers-color-scheme; at phone width the charts
// scale with the page, the top lists scroll sideways and the latest events
// turn into one card per event.
#include "tools/bwlog/report_html.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <map>

#include "tools/bwlog/json_lines.h"

namespace bw::bwlog {
namespace {

// The page's only styles. The Content-Security-Policy admits just a style block whose SHA-256
// matches, and style_hash digests these same bytes. render_html must therefore emit the block
// exactly as stored, and the page must not use style attributes. At 640px and below the events
// table turns into cards whose cell names come from each cell's data-label.
constexpr char kStyle[] = R"css(
:root{color-scheme:light dark;--bg:#fbfcfd;--fg:#1c2330;--muted:#5d6778;--line:#d8dde6;--card:#eef1f5;
--refused:#c0392b;--logged:#2f7ebc;--flag:#8a4b00;--flag-bg:#ffe9c2;
--s0:#4e79a7;--s1:#f28e2b;--s2:#e15759;--s3:#76b7b2;--s4:#59a14f;--s5:#c9a227;--s6:#b07aa1;--s7:#8c8c8c}
@media (prefers-color-scheme:dark){:root{--bg:#15181d;--fg:#e3e7ee;--muted:#9aa4b4;--line:#343b47;--card:#1f242c;
--refused:#e5675a;--logged:#5aa5e0;--flag:#ffc46b;--flag-bg:#3d2b0c;
--s0:#74a0d6;--s1:#f5a04f;--s2:#ee7a7c;--s3:#8fd0ca;--s4:#7dc26f;--s5:#e3c04d;--s6:#c99bbd;--s7:#a3a3a3}}
*{box-sizing:border-box}
body{margin:0;background:var(--bg);color:var(--fg);font:15px/1.45 system-ui,-apple-system,"Segoe UI",Roboto,sans-serif}
header,main,footer{max-width:1100px;margin:0 auto;padding:0 16px}
footer{color:var(--muted);font-size:.85rem;margin:32px auto 24px}
h1{font-size:1.5rem;margin:20px 0 4px}
h2{font-size:1.15rem;margin:30px 0 8px}
.meta{color:var(--muted);margin:2px 0;overflow-wrap:anywhere}
.cards{display:grid;grid-template-columns:repeat(auto-fit,minmax(130px,1fr));gap:10px;margin-top:16px}
.card{background:var(--card);border-radius:8px;padding:10px 12px}
.card b{display:block;font-size:1.4rem;font-variant-numeric:tabular-nums}
.card span{color:var(--muted);font-size:.85rem}
.empty{background:var(--card);border-radius:8px;padding:16px;margin-top:16px}
.note{color:var(--muted);font-size:.88rem;margin:4px 0}
svg.chart{width:100%;display:block}
.plot{display:flex;gap:6px;height:220px}
.plot svg.chart{flex:1;min-width:0;height:100%}
.yaxis,.xaxis{display:flex;justify-content:space-between;color:var(--muted);font-size:.8rem;line-height:1}
.yaxis{flex-direction:column;width:4.5em;text-align:right}
.xaxis{margin:4px 0 0 calc(4.5em + 6px)}
#chart-outcome{height:28px}
.grid{stroke:var(--line);stroke-width:1;vector-effect:non-scaling-stroke}
.s0{fill:var(--s0)}.s1{fill:var(--s1)}.s2{fill:var(--s2)}.s3{fill:var(--s3)}
.s4{fill:var(--s4)}.s5{fill:var(--s5)}.s6{fill:var(--s6)}.s7{fill:var(--s7)}
.refused{fill:var(--refused)}.logged{fill:var(--logged)}
.legend{list-style:none;padding:0;margin:6px 0;display:flex;flex-wrap:wrap;gap:4px 16px;font-size:.9rem}
.legend svg{width:10px;height:10px;margin-right:6px;vertical-align:-1px}
.scroll{overflow-x:auto}
table{border-collapse:collapse;width:100%;font-size:.92rem}
th,td{text-align:left;padding:5px 8px;border-bottom:1px solid var(--line);vertical-align:top}
th{color:var(--muted);font-weight:600}
.n{text-align:right;font-variant-numeric:tabular-nums;white-space:nowrap}
.wrap{overflow-wrap:anywhere;word-break:break-word;min-width:14ch}
.barcell{width:25%;min-width:70px;vertical-align:middle}
.barcell svg{width:100%;height:12px;display:block}
.barcell rect{fill:var(--s0)}
.flagged .barcell rect{fill:var(--flag)}
.flag{display:inline-block;background:var(--flag-bg);color:var(--flag);border-radius:4px;padding:0 6px;font-size:.8rem;white-space:nowrap}
.sub{display:block;color:var(--muted);font-size:.85em}
.nowrap{white-space:nowrap}
code{font-family:ui-monospace,SFMono-Regular,Menlo,Consolas,monospace;font-size:.88em}
@media (max-width:640px){
body{font-size:14px}
table.events thead{display:none}
table.events tr{display:block;border-bottom:1px solid var(--line);padding:6px 0}
table.events td{display:block;border:0;padding:1px 0;text-align:left;white-space:normal}
.barcell{min-width:40px;width:18%}
table.events td::before{content:attr(data-label) ": ";color:var(--muted)}
}
)css";

// Chart geometry in SVG user units. Charts stretch to the width of the page
// at a fixed height (preserveAspectRatio none), so their labels are HTML
// text beside them, which keeps its size on a phone.
constexpr double kTimelineWidth = 1000, kTimelineHeight = 200;
// Matches the classes .s0 to .s7 in kStyle; any series past the eighth shares the last colour.
constexpr int kSeriesColours = 8;

// U+2400..U+241F picture the C0 controls, U+2421 DEL.
void append_control_picture(unsigned char c, std::string* out) {
  // Every result lies in 0x2400..0x2421 and so takes three UTF-8 bytes. Example: tab 0x09 gives
  // U+2409, bytes E2 90 89.
  const uint32_t cp = c == 0x7F ? 0x2421 : 0x2400 + c;
  out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
  out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
  out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
}

std::string esc(std::string_view s) { return html_escape(s); }

// A value for a table or legend: an empty one is named.
std::string shown(const std::string& s) { return s.empty() ? "(none)" : html_escape(s); }

// Inserts a comma wherever the count of digits still to come is a multiple of three, then adds
// back the sign. Example: 1234567 has seven digits, so commas go before indexes 1 and 4, giving
// 1,234,567.
std::string number(long long n) {
  std::string digits = std::to_string(n < 0 ? -n : n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return n < 0 ? "-" + out : out;
}

std::string fixed(double v, int decimals = 2) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

// A zero or negative whole gives "0 %" and does no division. Example: 1 of 3 gives "33.3 %".
std::string share(long long part, long long whole) {
  return whole > 0 ? fixed(100.0 * static_cast<double>(part) / static_cast<double>(whole), 1) + " %"
                   : "0 %";
}

// Uses the time zone of the machine running bwlog; this is the time the footer and the filter text
// show.
std::string local_time(long long seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm parts {};
  localtime_r(&t, &parts);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

// The style block's hash for the Content-Security-Policy.
std::string style_hash() {
  // The size minus one leaves out the array's terminating NUL, so the digest covers exactly the
  // text placed inside <style>. Returns "" when the digest cannot be made.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(kStyle, sizeof kStyle - 1, digest, &len, EVP_sha256(), nullptr) != 1) return "";
  return "'sha256-" + base64(digest, len) + "'";
}

// A round number at least max, for the top of an axis.
long long axis_top(long long max) {
  // step grows to the largest power of ten not above max, then the first of 1, 2, 5 and 10 times
  // step that reaches max is taken. Example: 37 gives step 10 and then 50. A max of 0 gives 1, so
  // callers can always divide by the result.
  long long step = 1;
  while (step * 10 <= max) step *= 10;
  for (long long m : {1, 2, 5, 10})
    if (m * step >= max) return std::max(1LL, m * step);
  return max;
}

// Puts label in as it stands, so callers pass text that is already escaped or is a formatted
// number.
void legend_key(std::string* out, const std::string& css_class, const std::string& label) {
  *out += "<li><svg viewBox=\"0 0 10 10\" aria-hidden=\"true\"><rect class=\"" + css_class +
          "\" width=\"10\" height=\"10\" rx=\"2\"/></svg>" + label + "</li>";
}

// Puts id and title in unescaped; every caller passes fixed text.
void section_open(std::string* out, const char* id, const std::string& title) {
  *out += "<section id=\"" + std::string(id) + "\"><h2>" + title + "</h2>\n";
}

// "logged only" is derived as events minus refused. data-count holds the plain number and the card
// shows it with commas.
void summary(const ReportData& d, std::string* out) {
  const std::pair<const char*, long long> cards[] = {{"events", d.events},
                                                     {"refused", d.refused},
                                                     {"logged only", d.events - d.refused},
                                                     {"client addresses", d.clients.distinct},
                                                     {"rules", d.distinct_rules},
                                                     {"sites", d.sites.distinct}};
  *out += "<section id=\"summary\" class=\"cards\">";
  for (const auto& [label, value] : cards)
    *out += "<div class=\"card\"><b data-count=\"" + std::to_string(value) + "\">" + number(value) +
            "</b><span>" + label + "</span></div>";
  *out += "</section>\n";
}

// Stacked bars per time bucket; empty buckets keep their place on the axis.
void timeline_chart(const ReportData& d, std::string* out) {
  const Timeline& t = d.timeline;
  // Any bucket shorter than a day is titled hourly; a day or longer is titled daily.
  const bool hourly = t.bucket_seconds < 86400;
  section_open(
      out, "timeline",
      std::string("Events over time (per ") + (hourly ? "hour" : "day") + ", by category)");
  if (t.cells.empty()) {
    *out += "<p class=\"note\">No dated events.</p></section>\n";
    return;
  }
  // first and last come from the two ends of cells, so cells must be ordered by bucket. Buckets
  // are treated as consecutive slot numbers.
  const long long first = t.cells.front().bucket, last = t.cells.back().bucket;
  std::map<long long, long long> totals;
  // Adds up every series of a bucket, so the axis fits the stacked height of a bar and not just
  // its largest single part.
  for (const TimelineCell& c : t.cells) totals[c.bucket] += c.events;
  long long max = 0;
  for (const auto& [bucket, n] : totals) max = std::max(max, n);
  const long long top = axis_top(max);

  // Each bucket from first to last gets an equal slot, including buckets with no cells. The bar is
  // 80% of its slot, but at least one unit wide or the whole slot when the slot is narrower.
  // Example: 24 hours give a slot of 41.67 and a bar of 33.33.
  const double slot = kTimelineWidth / static_cast<double>(last - first + 1);
  const double bar = std::max(std::min(slot, 1.0), slot * 0.8);

  *out += "<div class=\"plot\"><div class=\"yaxis\" aria-hidden=\"true\"><span>" + number(top) +
          "</span><span>" + (top % 2 == 0 ? number(top / 2) : fixed(top / 2.0, 1)) +
          "</span><span>0</span></div>"
          "<svg id=\"chart-timeline\" class=\"chart\" viewBox=\"0 0 " +
          fixed(kTimelineWidth, 0) + " " + fixed(kTimelineHeight, 0) +
          "\" preserveAspectRatio=\"none\" role=\"img\" aria-label=\"Events over time\">";
  // Draws lines at y 0, 100 and 200. SVG y grows downward, so these match the labels top, half and
  // 0.
  for (int i = 0; i <= 2; ++i) {
    const std::string y = fixed(kTimelineHeight * i / 2);
    *out += "<line class=\"grid\" x1=\"0\" x2=\"" + fixed(kTimelineWidth, 0) + "\" y1=\"" + y +
            "\" y2=\"" + y + "\"/>";
  }
  // Cells of one bucket are drawn in the order given, each placed on top of the height already
  // drawn for that bucket.
  std::map<long long, double> stacked;  // height drawn so far per bucket
  for (const TimelineCell& c : t.cells) {
    // top is at least every bucket's total, so no stack grows past the chart's height.
    const double h = kTimelineHeight * static_cast<double>(c.events) / static_cast<double>(top);
    double& below = stacked[c.bucket];
    const double x = slot * static_cast<double>(c.bucket - first) + (slot - bar) / 2;
    const std::string label = esc(bucket_label(t, c.bucket));
    // c.series must be a valid index into t.series. The name is escaped by shown because it goes
    // into an attribute and into the tooltip.
    const std::string name = shown(t.series[static_cast<size_t>(c.series)]);
    *out += "<rect class=\"s" + std::to_string(std::min(c.series, kSeriesColours - 1)) + "\" x=\"" +
            fixed(x) + "\" y=\"" + fixed(kTimelineHeight - below - h) + "\" width=\"" + fixed(bar) +
            "\" height=\"" + fixed(h) + "\" data-bucket=\"" + label + "\" data-series=\"" + name +
            "\" data-count=\"" + std::to_string(c.events) + "\"><title>" + label + " · " + name +
            ": " + number(c.events) + "</title></rect>";
    below += h;
  }
  *out += "</svg></div>\n<div class=\"xaxis\"><span>" + esc(bucket_label(t, first)) + "</span>";
  // With a single bucket the axis shows one label only.
  if (last != first) *out += "<span>" + esc(bucket_label(t, last)) + "</span>";
  *out += "</div>\n<ul class=\"legend\">";
  // Lists every series, in index order, with the same capped colour class as its bars.
  for (size_t i = 0; i < t.series.size(); ++i)
    legend_key(out, "s" + std::to_string(std::min<size_t>(i, kSeriesColours - 1)),
               shown(t.series[i]));
  *out += "</ul></section>\n";
}

void outcome_chart(const ReportData& d, std::string* out) {
  section_open(out, "outcome", "Refused and logged only");
  const long long logged = d.events - d.refused;
  // Dividing by at least 1 keeps the refused width at 0 when there are no events. Example: 50
  // refused of 200 gives 250 units; the logged rect starts at 250 and is 750 wide.
  const double width = 1000, refused_w = width * static_cast<double>(d.refused) /
                                         static_cast<double>(std::max(1LL, d.events));
  *out +=
      "<svg id=\"chart-outcome\" class=\"chart\" viewBox=\"0 0 1000 28\""
      " preserveAspectRatio=\"none\" role=\"img\" aria-label=\"Refused and logged only\">"
      "<rect class=\"refused\" x=\"0\" y=\"0\" width=\"" +
      fixed(refused_w) + "\" height=\"28\" data-series=\"refused\" data-count=\"" +
      std::to_string(d.refused) + "\"><title>refused: " + number(d.refused) +
      "</title></rect>"
      "<rect class=\"logged\" x=\"" +
      fixed(refused_w) + "\" y=\"0\" width=\"" + fixed(width - refused_w) +
      "\" height=\"28\" data-series=\"logged\" data-count=\"" + std::to_string(logged) +
      "\"><title>logged only: " + number(logged) + "</title></rect></svg>\n<ul class=\"legend\">";
  legend_key(out, "refused",
             "refused (Deny, Redirect): " + number(d.refused) + " · " + share(d.refused, d.events));
  legend_key(out, "logged", "logged only: " + number(logged) + " · " + share(logged, d.events));
  *out +=
      "</ul>\n<div class=\"scroll\"><table id=\"policies\"><thead><tr><th>Policy</th>"
      "<th class=\"n\">Events</th><th class=\"n\">Share</th></tr></thead><tbody>";
  // Each policy's share is taken of all events in the report.
  for (const NamedCount& p : d.policies)
    *out += "<tr><td>" + shown(p.name) + "</td><td class=\"n\">" + number(p.events) +
            "</td><td class=\"n\">" + share(p.events, d.events) + "</td></tr>";
  *out += "</tbody></table></div></section>\n";
}

// The bar's length is a percentage of max. Example: 30 against 120 gives 25.00.
std::string bar_cell(long long n, long long max) {
  const double w = 100.0 * static_cast<double>(n) / static_cast<double>(std::max(1LL, max));
  return "<td class=\"barcell\"><svg viewBox=\"0 0 100 10\" preserveAspectRatio=\"none\""
         " aria-hidden=\"true\"><rect width=\"" +
         fixed(w) + "\" height=\"10\" data-count=\"" + std::to_string(n) + "\"/></svg></td>";
}

void rules_table(const ReportData& d, const ReportLimits& limits, std::string* out) {
  section_open(out, "rules", "Top rules");
  *out +=
      "<p class=\"note\">" + number(static_cast<long long>(d.rules.size())) + " of " +
      number(d.distinct_rules) + " rules. A rule seen from " + number(limits.many_clients) +
      " or more client addresses is flagged: when ordinary visitors trip it, it is the"
      " first place to look for a false positive.</p>\n"
      "<div class=\"scroll\"><table id=\"chart-rules\"><thead><tr><th>Rule</th><th>Category</th>"
      "<th class=\"n\">Events</th><th class=\"n\">Share</th><th class=\"n\">Clients</th>"
      "<th></th><th></th></tr></thead><tbody>";
  // The first rule's count is used as the longest bar, so rules must come sorted by events, most
  // first.
  const long long max = d.rules.empty() ? 1 : d.rules.front().events;
  // A row marked as a likely false positive gets the flagged class, which the CSS uses to colour
  // its bar. The flag is read from the row itself; the note only quotes limits.many_clients.
  for (const RuleFigures& r : d.rules) {
    *out += std::string("<tr") + (r.likely_false_positive ? " class=\"flagged\"" : "") +
            "><td class=\"wrap\">" + shown(r.subcategory) + "</td><td class=\"wrap\">" +
            shown(r.category) + "</td><td class=\"n\">" + number(r.events) +
            "</td><td class=\"n\">" + share(r.events, d.events) +
            "</td><td class=\"n\" data-clients=\"" + std::to_string(r.clients) + "\">" +
            number(r.clients) + "</td><td>" +
            (r.likely_false_positive ? "<span class=\"flag\">likely false positive</span>" : "") +
            "</td>" + bar_cell(r.events, max) + "</tr>";
  }
  *out += "</tbody></table></div></section>\n";
}

// Serves clients, pages and sites. id also builds the table id chart-<id>; id and column go in
// unescaped, so they must be fixed text.
void top_table(const char* id, const std::string& title, const char* column, const TopList& list,
               long long events, std::string* out) {
  section_open(out, id, title);
  *out += "<p class=\"note\">" + number(static_cast<long long>(list.entries.size())) + " of " +
          number(list.distinct) + ".</p>\n<div class=\"scroll\"><table id=\"chart-" +
          std::string(id) + "\"><thead><tr><th>" + column +
          "</th><th class=\"n\">Events</th><th class=\"n\">Share</th><th></th></tr></thead><tbody>";
  // As in rules_table, the first entry must have the most events. Shares are taken of all events
  // in the report, not of this list's sum.
  const long long max = list.entries.empty() ? 1 : list.entries.front().events;
  for (const NamedCount& e : list.entries)
    *out += "<tr><td class=\"wrap\"><code>" + shown(e.name) + "</code></td><td class=\"n\">" +
            number(e.events) + "</td><td class=\"n\">" + share(e.events, events) + "</td>" +
            bar_cell(e.events, max) + "</tr>";
  *out += "</tbody></table></div></section>\n";
}

void latest_table(const ReportData& d, std::string* out) {
  section_open(out, "latest", "Latest events");
  *out +=
      "<div class=\"scroll\"><table id=\"latest-events\" class=\"events\"><thead><tr>"
      "<th>Time</th><th>Reference ID</th><th>Site</th><th>Rule</th><th>Policy</th>"
      "<th>Client</th><th>Request</th><th>User agent</th></tr></thead><tbody>";
  // Every cell carries a data-label, which the phone layout shows before its value. Method and URL
  // are escaped separately and joined by a space.
  for (const EventRow& e : d.latest) {
    *out += "<tr data-rowid=\"" + std::to_string(e.rowid) +
            "\"><td data-label=\"Time\" class=\"n\">" + esc(event_time(e)) +
            "</td><td data-label=\"Reference ID\" class=\"nowrap\"><code>" + esc(e.reference_id) +
            "</code></td><td data-label=\"Site\" class=\"wrap\">" + esc(e.site) +
            "</td><td data-label=\"Rule\" class=\"wrap\">" + esc(e.subcategory) +
            "<span class=\"sub\">" + esc(e.category) + "</span></td><td data-label=\"Policy\">" +
            esc(e.policy) + "</td><td data-label=\"Client\"><code>" + esc(e.client_ip) +
            "</code></td><td data-label=\"Request\" class=\"wrap\"><code>" + esc(e.method) + " " +
            esc(e.url) + "</code></td><td data-label=\"User agent\" class=\"wrap\">" +
            esc(e.user_agent) + "</td></tr>";
  }
  *out += "</tbody></table></div></section>\n";
}

std::string empty_message(const ReportData& d, const ReportFilter& f) {
  // An unknown or zero log total means the log itself is empty. Otherwise it was the filter that
  // left nothing, and the message gives the log's total.
  if (!d.log_events || *d.log_events == 0) return "The attack log holds no events.";
  return "No event matches " + esc(describe_filter(f)) + "; the attack log holds " +
         number(*d.log_events) + " events in all.";
}

}  // namespace

// Handles UTF-8 the same way json_string does, but writes the replacement character as raw bytes.
// It escapes both kinds of quote, so its output can go into element text and into double- or
// single-quoted attribute values. Control bytes are shown as their pictures instead of being
// dropped.
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const size_t len = utf8_sequence(text, i);
      if (len == 0) {
        out += "\xEF\xBF\xBD";  // U+FFFD
        ++i;
      } else {
        out.append(text.substr(i, len));
        i += len;
      }
      continue;
    }
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        if (c < 0x20 || c == 0x7F)
          append_control_picture(c, &out);
        else
          out += static_cast<char>(c);
    }
    ++i;
  }
  return out;
}

// Example: with only until set and no sites, the text reads "the start to <time>, every site".
// Site names are joined unescaped; the page escapes the whole text.
std::string describe_filter(const ReportFilter& f) {
  std::string text;
  if (f.since || f.until)
    text = (f.since ? local_time(*f.since) : std::string("the start")) + " to " +
           (f.until ? local_time(*f.until) : std::string("the end"));
  else
    text = "the whole log";
  if (!f.sites.empty()) {
    text += f.sites.size() == 1 ? ", site " : ", sites ";
    for (size_t i = 0; i < f.sites.size(); ++i) text += (i > 0 ? ", " : "") + f.sites[i];
  } else {
    text += ", every site";
  }
  return text;
}

std::string render_html(const ReportData& d, const ReportHeader& h, const ReportLimits& limits) {
  // default-src 'none' blocks every source the policy does not name, so the page loads no scripts,
  // images or fonts. The one stylesheet is admitted only by its hash.
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src " +
      style_hash() +
      "; base-uri 'none'; form-action 'none'\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta name=\"referrer\" content=\"no-referrer\">\n"
      "<meta name=\"color-scheme\" content=\"light dark\">\n"
      "<title>Attack log report</title>\n<style>" +
      std::string(kStyle) + "</style></head>\n<body>\n<header><h1>Attack log report</h1>\n";
  out += "<p class=\"meta\">" + esc(describe_filter(h.filter)) + "</p>\n";
  // The date range is shown only when both the first and the last date are known.
  if (d.first_date && d.last_date)
    out += "<p class=\"meta\">Events from " + esc(local_time(*d.first_date)) + " to " +
           esc(local_time(*d.last_date)) + "</p>\n";
  out += "</header>\n<main>\n";
  // A report with no events shows only the message; none of the charts or tables are drawn.
  if (d.events == 0) {
    out += "<p id=\"empty\" class=\"empty\">" + empty_message(d, h.filter) + "</p>\n";
  } else {
    summary(d, &out);
    timeline_chart(d, &out);
    outcome_chart(d, &out);
    rules_table(d, limits, &out);
    top_table("clients", "Top client addresses", "Client", d.clients, d.events, &out);
    top_table("pages", "Top pages (URL without its query)", "Page", d.pages, d.events, &out);
    top_table("sites", "Top sites", "Site", d.sites, d.events, &out);
    latest_table(d, &out);
  }
  // The database path comes from the command line, so it is escaped like any other text.
  out += "</main>\n<footer>Made by bwlog on " + esc(local_time(h.generated)) + " from " +
         esc(h.database) +
         ". Times of events are the server's local time when each event was stored.</footer>\n"
         "</body></html>\n";
  return out;
}

}  // namespace bw::bwlog
