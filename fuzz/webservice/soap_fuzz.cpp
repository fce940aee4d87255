// One SOAP request to the management service, served as Brakewell.cgi
// serves it (strict validation, tree output) but read from memory and with
// the response thrown away. Operations that pass validation call the test
// library of tests/webservice/fake_lib, copied into a scratch directory that
// becomes the working directory (the CGI imports its library from there);
// its call log goes to /dev/null. The interpreter starts once per process.
//
// Python keeps caches for the life of the interpreter; run with
// LSAN_OPTIONS=suppressions=fuzz/webservice/lsan.supp so that only leaks
// outside the interpreter are reported.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "webservice/python_bridge.h"

namespace {

struct Input {
  const char* data;
  size_t size;
};

size_t read_input(struct soap* soap, char* buf, size_t len) {
  auto* in = static_cast<Input*>(soap->user);
  size_t n = std::min(len, in->size);
  std::memcpy(buf, in->data, n);
  in->data += n;
  in->size -= n;
  return n;
}

int discard_output(struct soap*, const char*, size_t) { return SOAP_OK; }

// BW_SOAP_FUZZ_ECHO=1 shows the responses (reproducing a finding).
int echo_output(struct soap*, const char* s, size_t n) {
  std::fwrite(s, 1, n, stderr);
  return SOAP_OK;
}

void prepare_library_dir() {
  namespace fs = std::filesystem;
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/bw-soap-fuzz-XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) std::abort();
  fs::path dir(tmpl);
  for (const char* file : {"WebServiceLib.py", "fake_values.py"})
    fs::copy_file(fs::path(BW_FAKE_LIB) / file, dir / file);
  fs::create_directory(dir / "control");
  fs::create_symlink("/dev/null", dir / "control" / "calls.log");
  if (chdir(dir.c_str()) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  prepare_library_dir();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{reinterpret_cast<const char*>(data), size};
  struct soap* soap = soap_new2(SOAP_XML_STRICT | SOAP_C_UTFSTRING, SOAP_XML_TREE | SOAP_C_UTFSTRING);
  if (soap == nullptr) return 0;
  soap->user = &in;
  soap->frecv = read_input;
  static const bool echo = std::getenv("BW_SOAP_FUZZ_ECHO") != nullptr;
  soap->fsend = echo ? echo_output : discard_output;
  soap_serve(soap);
  soap_destroy(soap);
  soap_end(soap);
  soap_free(soap);
  return 0;
}
