// The header phase as the header-parser hook calls it: site selection, then
// the evaluation of rule_eval.cpp.
#include "engine/inspection/rule_eval.h"

// Site selection belongs to the configuration; weak so that programs built
// without it (unit tests) still link, and then see the default site "0".
extern "C" __attribute__((weak)) const char* get_site(request_rec* r);

extern "C" int filter_request(request_rec* r, ssites_t* site_list) {
  const char* host = get_site ? get_site(r) : "0";
  return bw::inspection::filter_request_for_site(r, site_list, host);
}
