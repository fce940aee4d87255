// Text of site.xml and sites.xml.
//
// The files are written line by line in a fixed order. Truth values are
// "true"/"false", numbers decimal. Some lines carry a trailing blank and
// three are indented with blanks instead of tabs: that is how the earlier
// release wrote them, and the layout is kept byte for byte.
#include "migration/siteconv/site_profile_xml.h"

#include "migration/legacy_config/syslog_names.h"

namespace {

const char* truth(bool value) { return value ? "true" : "false"; }

// An unrecognised type writes an empty <type> element.
const char* error_handling_name(unsigned type) {
  switch (type) {
    case CONF_ERROR_HTTP_STATUS: return "http_status";
    case CONF_ERROR_HTTP_STATUS_AND_CUSTOM_PAGE: return "http_status_and_custom_error_page";
    case CONF_ERROR_REDIRECT: return "redirect";
    default: return "";
  }
}

// Appends indent, <tag>value</tag>, an optional trailing blank and the line end.
void element(std::string& out, const char* indent, const char* tag, std::string_view value,
             bool trailing_blank = false) {
  out += indent;
  out += '<';
  out += tag;
  out += '>';
  // value is appended without escaping, so callers pass free text through xml_escape first.
  out += value;
  out += "</";
  out += tag;
  out += '>';
  if (trailing_blank) out += ' ';
  out += '\n';
}

void element(std::string& out, const char* indent, const char* tag, unsigned long value,
             bool trailing_blank = false) {
  // Numbers are written in decimal through std::to_string. Both overloads share the same layout.
  element(out, indent, tag, std::to_string(value), trailing_blank);
}

constexpr const char* kTab = "\t";
constexpr const char* kTabs = "\t\t";
constexpr bool kBlank = true;

void syslog_section(std::string& out, const conf_site_t& site, const conf_t& options) {
  out += "\t<syslog>\n";
  // log_to is a bit mask; any set CONF_LOG_TO_SYSLOG bit gives true.
  element(out, kTabs, "enabled", truth(site.log_to & CONF_LOG_TO_SYSLOG), kBlank);
  element(out, kTabs, "facility", get_syslog_facility_name(options.syslog_facility), kBlank);
  element(out, "                ", "level", get_syslog_level_name(options.syslog_level));
  element(out, "                ", "use_pid", truth(options.syslog_pid));
  out += "\t</syslog>\n";
}

void size_limit_section(std::string& out, const char* tag, const char* size, const char* action) {
  out += std::string("\t<") + tag + ">\n";
  element(out, kTabs, "size", size, kBlank);
  element(out, kTabs, "action", action, kBlank);
  out += std::string("\t</") + tag + ">\n";
}

void byte_range_section(std::string& out, const t_mod_security& filter) {
  out += "\t<byte_range>\n";
  // enabled follows check_url_encoding; there is no separate byte-range flag.
  element(out, kTabs, "enabled", truth(filter.check_url_encoding != E_Off));
  element(out, kTabs, "low", filter.low_byte, kBlank);
  element(out, kTabs, "high", filter.high_byte, kBlank);
  out += "\t</byte_range>\n";
}

void session_protection_section(std::string& out, const conf_site_t& site) {
  out += "\t<session_protection>\n";
  element(out, kTabs, "enabled", truth(site.check_session));
  element(out, kTabs, "request_count", site.request_count, kBlank);
  element(out, kTabs, "page_interval", site.page_interval, kBlank);
  element(out, kTabs, "blocked_time", site.blocked_time, kBlank);
  out += "\t</session_protection>\n";
}

void error_handling_section(std::string& out, const conf_site_t& site, const t_mod_security& filter) {
  // A status of 0 in the default action is written as 500.
  const unsigned status = filter.default_action.status != 0 ? filter.default_action.status : 500;
  out += "\t<error_handling>\n";
  element(out, kTabs, "type", error_handling_name(site.error_handling_type), kBlank);
  element(out, kTabs, "http_status", status, kBlank);
  element(out, kTabs, "redirect_url", xml_escape(site.redirect_url), kBlank);
  element(out, kTabs, "custom_error_page", xml_escape(site.custom_error_page), kBlank);
  element(out, kTabs, "error_page_email", xml_escape(site.email), kBlank);
  out += "\t</error_handling>\n";
}

}  // namespace

// Only &, < and > are replaced; quotes pass through unchanged. The reserve is a lower bound, since
// each replacement adds bytes.
std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

const char* site_operation_mode(const conf_site_t& site) {
  // The checks run in this order. For example, a site that is both disabled and in test mode
  // reports "disabled".
  if (site.disabled) return "disabled";
  if (site.use_default) return "use_default";
  if (site.test_mode) return "monitoring";
  return "protection";
}

std::string site_profile_xml(const conf_site_t& site, const conf_t& options,
                             const t_mod_security& filter) {
  const bool url_encoding = filter.check_url_encoding != E_Off;
  // Only the exact name "default" gets the fixed display name. Every other name is escaped.
  const std::string display_name =
      site.name == "default" ? std::string("Default Security Profile") : xml_escape(site.name);

  std::string out = "<site> \n";
  element(out, kTab, "version", "1.0");
  element(out, kTab, "display_name", display_name, kBlank);
  element(out, "        ", "description", "");
  element(out, kTab, "operation_mode", site_operation_mode(site));
  element(out, kTab, "check_url_encoding", truth(url_encoding));
  element(out, kTab, "cookie_tampering", truth(site.cookie_tampering));
  // These lines are constants and do not depend on the site, options or filter.
  element(out, kTab, "check_response", "true");
  element(out, kTab, "snip_sensitive_data", truth(site.pci_compliance));
  element(out, kTab, "no_http_processor_errors", "false");
  element(out, kTab, "cookie_tampering_check_ip", "false");
  element(out, kTab, "sqlite_log", "true");
  syslog_section(out, site, options);
  // The size limits are fixed values, not read from the site.
  size_limit_section(out, "big_request", "1024000", "block");
  size_limit_section(out, "big_response", "0", "pass");
  byte_range_section(out, filter);
  session_protection_section(out, site);
  error_handling_section(out, site, filter);
  out += "</site>\n";
  return out;
}

std::string sites_list_xml(const std::vector<std::string>& site_names) {
  std::string out = "<sites>\n";
  // One site_id per name, in the given order, with duplicates kept. An empty list yields just the
  // opening and closing lines.
  for (const std::string& name : site_names) element(out, kTab, "site_id", xml_escape(name));
  out += "</sites>\n";
  return out;
}
