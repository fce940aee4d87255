// Settings the engine takes from its own files and from the default
// security profile: the management URI prefix (etc/.gui), the error-page
// template, the two profile slots and the def_* switches.
//
// The start-up sequence that calls these, and the request hooks that call
// defalt_settings, are in startup_hooks.cpp and request_hooks.cpp; the
// verdict handler reads the error page for every blocked request.
#pragma once

#include <cstddef>

#include "engine/config/config_model.h"

struct apr_pool_t;

extern "C" {

// Reads the management URI prefix into gui_path (default "/Brakewell").
void init_gui(void);

// Allocates the two zeroed profile slots of site_list; num_site becomes 2.
void init_site_list(void);

// Refreshes the def_* switches from the slot marked SITE_DEFAULT_PROFILE.
void defalt_settings(void);

// The error-page template of the current slot, read anew from its file and
// allocated from p; a built-in one-line page when the file cannot be read.
char* init_custom_error_page(apr_pool_t* p);

}  // extern "C"

namespace bw::core {

inline constexpr char kDefaultGuiPrefix[] = "/Brakewell";
inline constexpr char kFallbackErrorPage[] = "Brakewell blocked your request";

// The prefix file holds the prefix and a line end: the first n - 1 of its n
// bytes (n capped at size) are the prefix. A file that cannot be examined or
// opened leaves the default, with a message on stderr; so does one that
// yields an empty prefix, which would exempt every request.
void read_gui_prefix(const char* path, char* out, std::size_t size);

// def_* switches from `model`: see defalt_settings.
void apply_default_settings(const ssites_t& model);

// The template file of `slot`: its custom_error_page, else the default page
// under the full root. Never null.
const char* error_page_path(const ssites_t& model, int slot, const char* default_path);

// Reports the failure bits of the log start-up on stderr: 0x2 the attack-log
// database, 0x8 syslog, in that order; other bits are not reported.
void report_log_startup(int result);

// The whole file as a NUL-terminated text from p, or the fallback page after
// a message on stderr.
char* read_error_page(apr_pool_t* p, const char* path);

}  // namespace bw::core
