// Site selection as the request hooks call it, over httpd's request record.
//
// At the start of every request (qm_post_read, before the first get_site)
// call bw::site_lookup_begin_request() from site_selection.h: get_site keeps
// the name-service answer for the Host value for the rest of the request.
#pragma once

struct request_rec;

extern "C" {

// Selects the site of `r`: sets velmont_site_index, host_tolog and the
// event's site id, host name and site profile. Returns the site name (a
// pointer into r's headers or server record, or "0"); never freed.
const char* get_site(struct request_rec* r);

// get_site, then the request settings (site_is_disabled, testmode,
// pci_compliance, Dos_*) from the chosen profile or the default one.
void site_settings(struct request_rec* r);

}  // extern "C"
