// Brakewell.cgi: the SOAP management service, one request per process.
// A request with a query string is not SOAP: it goes whole to the Python
// module process_qs (the WSDL is published that way). Everything else is
// served by the gSOAP dispatcher under strict validation, with responses
// written as trees; operations reach Python through the adapter.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "webservice/python_bridge.h"

#include <cstdio>
#include <cstdlib>

int main(int, char**) {
  const char* query = std::getenv("QUERY_STRING");
  if (query && *query) {
    if (process_qs() != 0) {
      std::fputs("problem with process_qs\n", stderr);
      std::fflush(stderr);
    }
    return 0;
  }

  // UTF-8 both ways: the library deals in str, which is Unicode text.
  struct soap* soap = soap_new2(SOAP_XML_STRICT | SOAP_C_UTFSTRING, SOAP_XML_TREE | SOAP_C_UTFSTRING);
  if (!soap) return 0;
  soap_serve(soap);
  soap_destroy(soap);
  soap_end(soap);
  soap_free(soap);
  std::fflush(stdout);
  fini_py();
  return 0;
}
