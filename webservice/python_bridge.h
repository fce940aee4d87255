// The bridge into the Python administration library. The service does no
// administration itself: every operation is one call of a function of the
// module WebServiceLib, and requests that carry a query string are handed
// whole to the module process_qs. The interpreter is started lazily, by the
// first operation that passed SOAP validation, so that no Python code runs
// for a request the SOAP layer refused.
//
// Include <Python.h> (with PY_SSIZE_T_CLEAN) before this header.
#pragma once

#include "soapH.h"

// The imported WebServiceLib and its error-detail function (null when the
// module has no callable get_error_data). One request per process, so plain
// process-wide pointers suffice.
extern PyObject* pModule;
extern PyObject* get_error_data;

// Starts the interpreter and imports WebServiceLib; runs its __init__.
// 0 = usable, non-zero = the service cannot run.
int init_py();

// True once init_py succeeded in this process.
bool python_ready();

// Serves a request that carries a query string through "import process_qs".
// 0 on success, -1 when the module raised.
int process_qs();

// Fault detail for the failure just reported, from get_error_data().
const char* get_error();

void fini_py();

// Converters between SOAP values and Python objects. Towards Python they
// return a new reference or null with a Python exception set; from Python
// they return 1 on success and 0 with a Python exception set.
PyObject* create_list_from_ArrayOfString(const ns1__ArrayOfString* array);
int create_ArrayOfString_from_list(struct soap* soap, PyObject* list, ns1__ArrayOfString** array);
int get_base64Binary(PyObject* object, xsd__base64Binary* binary);
PyObject* put_base64Binary(const xsd__base64Binary* binary);
