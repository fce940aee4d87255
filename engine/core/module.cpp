// The module record httpd looks up when it loads bw_engine.so.
#include <httpd.h>
#include <http_config.h>

extern "C" {
extern module __attribute__((visibility("default"))) AP_MODULE_DECLARE_DATA Brakewell_module;
}

namespace {

void qm_register_hooks(apr_pool_t*) {}

}  // namespace

module AP_MODULE_DECLARE_DATA Brakewell_module = {
    STANDARD20_MODULE_STUFF,
    nullptr, nullptr, nullptr, nullptr, nullptr,
    qm_register_hooks,
#if defined(AP_MODULE_FLAG_NONE)
    AP_MODULE_FLAG_NONE,
#endif
};
