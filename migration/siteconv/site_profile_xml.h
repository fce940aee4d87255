// The two XML files siteconv writes, as text: a site's profile (site.xml)
// and the list of sites (sites.xml). The layout, indentation and trailing
// blanks included, is the one the administration side has always read;
// only text values are escaped so that the files stay well-formed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "migration/legacy_config/conftypes.h"
#include "migration/legacy_filter/mod_security.h"

// "&", "<" and ">" as entity references; every other byte unchanged.
std::string xml_escape(std::string_view text);

// "disabled", "use_default", "monitoring" or "protection".
const char* site_operation_mode(const conf_site_t& site);

// The profile of one site: switches from its addsite record, the syslog
// names from the global options, URL-encoding check, byte range and error
// status from the model of its filter file.
std::string site_profile_xml(const conf_site_t& site, const conf_t& options,
                             const t_mod_security& filter);

// "<sites>", one site_id line per name in the given order, "</sites>".
std::string sites_list_xml(const std::vector<std::string>& site_names);
