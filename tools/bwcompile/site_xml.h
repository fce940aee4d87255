// Reader of a site's profile (site.xml, root element "site") into the
// site-wide settings of its profile file: switches, byte range, limits,
// syslog, request-flood protection and error handling.
#pragma once

#include <string>

#include "tools/bwcompile/diagnostics.h"
#include "tools/bwcompile/site_profile.h"

namespace bw::compiler {

// Reads `path` for the site named `site_name` (the name in sites.xml).
// Problems go to `diag`; the result is meant to be used only when diag.ok().
SiteSettings read_site_xml(const std::string& path, const std::string& site_name, Diagnostics& diag);

// Syslog facility and level codes by their names ("LOG_LOCAL3", "LOG_INFO")
// or as decimal numbers; -1 when unknown.
int syslog_facility_code(const std::string& name);
int syslog_level_code(const std::string& name);

}  // namespace bw::compiler
