// Global and site profile files.
//
// The global profile ("etc/velmont.gmf" under the full root) carries the
// engine switch and the site list; each site profile ("etc/smf/<site>.smf",
// the default security profile being site "0") carries one site's settings,
// rules and server-mask actions. Both live in the checksummed container
// (sdf_container.h) and are loaded into the model of config_model.h.
//
// Change detection is by modification time: the caller hands back the
// global file's last result (seconds); the site loader remembers, for slots
// 0 and 1, which file it loaded and that file's identity (inode and full
// modification time), so a request that names another file always loads it
// and a file replaced twice within one second is still seen to change. Every
// request examines one status per file, unless the process watches the
// profile folders (profile_watch.h) and nothing in them changed since the
// file was last examined; a file is opened and parsed only when it changed.
//
// Diagnostics go to standard error, flushed, naming the file.
#pragma once

#include <ctime>

#include "engine/config/config_model.h"
#include "engine/config/profile_release.h"
#include "engine/config/sdf_container.h"

extern "C" {

enum { SMF_PATH_SIZE = 1024 };

// Result of both loaders: the file's mtime when it is in force (or was
// refused for good, see below), -2 when it cannot be examined, -1 when it
// cannot be opened. A global file whose magic or version is wrong returns
// its mtime (not read again until it changes); a site file in that state
// returns -1 and is examined again on the next call. Either way the model
// keeps what it held.
time_t load_globals(ssites_t* site_list, const char* file, time_t last_refresh);
// Loads into slot 0 when is_dsp is non-zero, otherwise into slot 1.
time_t load_smf(ssites_t* site_list, const char* file, int is_dsp);

// "<full root>/etc/smf/<host>.smf" (host null = "0") in a static buffer of
// SMF_PATH_SIZE bytes, cut to fit; overwritten by the next call.
char* get_smf_path(const char* host);

// Record readers over already allocated, zeroed arrays; 0, or -1 at the
// first failure (fields read so far keep their values until released).
int loadsite(ssite_t* site, SDF_READER* sdf);
int loadrules(srule_t* rules, int num, SDF_READER* sdf);
int loadsearch(ssearch_t* searches, int num, SDF_READER* sdf);
int loadmask(sserver_mask_t* mask, int num, SDF_READER* sdf);

// Dump of the whole model to standard error; never called per request.
void print_all(ssites_t* sites);

}  // extern "C"

namespace bw {
// Forgets the site loader's times and slot-1 path (start of a test, or a
// model rebuilt from scratch).
void reset_profile_loader_state();
}  // namespace bw
