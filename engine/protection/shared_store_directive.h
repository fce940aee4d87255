// The server-wide directive that names the shared flood store:
//
//   BrakewellSharedStore redis://HOST[:PORT][/DB] [timeout_ms=N] [prefix=P] [password_file=/PATH]
//
// Its handler is registered in the module's command table (module.cpp);
// the words are checked by shared_store_settings.h.
#pragma once

#include <httpd.h>  // first: the other server headers need its types
#include <http_config.h>

extern "C" {

// Parses the directive, reads the password file (the server is still root
// here) and switches the store on for the processes forked from now on. An
// error text names the directive and stops start-up.
const char* set_shared_store(cmd_parms* cmd, void* unused, int argc, char* const argv[]);

}  // extern "C"
