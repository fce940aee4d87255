// Interpreter lifecycle, the WebServiceLib contract (__init__,
// get_error_data) and the value converters of the management service.
//
// The interpreter runs without the site import, so the module path is the
// standard library plus the current directory: the web server starts the CGI
// in its own directory, where WebServiceLib.py and process_qs.py live.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "webservice/python_bridge.h"

#include <climits>
#include <cstdio>
#include <cstring>

PyObject* pModule = nullptr;
PyObject* get_error_data = nullptr;

namespace {

const char kNoDetails[] = "INTERNAL ERROR: can't provide details";

// PyErr_Print with nothing pending would print nothing useful; keep the
// standard-error log free of empty traceback headers.
void print_traceback() {
  if (PyErr_Occurred()) PyErr_Print();
}

void report(const char* message) {
  std::fputs(message, stderr);
  std::fflush(stderr);
}

// The interpreter ignores PYTHON* variables of the web server's environment
// and writes no byte code into the CGI directory.
bool start_interpreter() {
  PyConfig config;
  PyConfig_InitPythonConfig(&config);
  config.site_import = 0;
  config.pathconfig_warnings = 0;
  config.use_environment = 0;
  config.user_site_directory = 0;
  config.write_bytecode = 0;
  config.parse_argv = 0;
  PyStatus status = PyConfig_SetString(&config, &config.program_name, L"Brakewell.cgi");
  if (!PyStatus_Exception(status)) status = Py_InitializeFromConfig(&config);
  PyConfig_Clear(&config);
  if (PyStatus_Exception(status)) {
    std::fprintf(stderr, "python start failed: %s\n", status.err_msg ? status.err_msg : "unknown error");
    return false;
  }
  return PyRun_SimpleString("import sys\nsys.path.append('.') \n") == 0;
}

// A module-level function of WebServiceLib. The lookup goes to the module's
// own namespace: every module object answers "__init__" with the method of
// its type, which is not the library's hook.
PyObject* module_function(const char* name) {
  PyObject* dict = PyModule_GetDict(pModule);
  PyObject* function = dict ? PyDict_GetItemString(dict, name) : nullptr;
  Py_XINCREF(function);
  return function;
}

void run_module_init() {
  PyObject* init = module_function("__init__");
  if (!init) {
    report("Can't get function __init__\n");
    print_traceback();
    return;
  }
  if (!PyCallable_Check(init)) {
    report("__init__ is not a function\n");
    Py_DECREF(init);
    return;
  }
  PyObject* result = PyObject_CallNoArgs(init);
  Py_DECREF(init);
  if (!result) {
    report("error in  __init__ function\n");
    print_traceback();
    return;
  }
  Py_DECREF(result);

  PyObject* error_function = module_function("get_error_data");
  if (!error_function) {
    report("Can't get function get_error_data\n");
    print_traceback();
    return;
  }
  if (!PyCallable_Check(error_function)) {
    report("get_error_data is not a function\n");
    Py_DECREF(error_function);
    return;
  }
  get_error_data = error_function;
}

}  // namespace

int init_py() {
  if (!start_interpreter()) return 1;
  PyObject* name = PyUnicode_FromString("WebServiceLib");
  if (!name) {
    report("Can't get pName\n");
    print_traceback();
    return 1;
  }
  pModule = PyImport_Import(name);
  Py_DECREF(name);
  if (!pModule) {
    report("Can't import module\n");
    print_traceback();
    return 1;
  }
  run_module_init();
  return 0;
}

bool python_ready() { return pModule != nullptr; }

int process_qs() {
  if (!start_interpreter()) return -1;
  const int status = PyRun_SimpleString("import process_qs\n");
  fini_py();
  return status;
}

const char* get_error() {
  if (!get_error_data) return kNoDetails;
  PyObject* text = PyObject_CallNoArgs(get_error_data);
  if (!text) {
    report("error in  get_error_data function\n");
    print_traceback();
    return kNoDetails;
  }
  const char* detail = PyUnicode_Check(text) ? PyUnicode_AsUTF8(text) : nullptr;
  if (!detail) {
    report("can't get error message\n");
    print_traceback();
    Py_DECREF(text);
    return kNoDetails;
  }
  // The str stays referenced until the process ends: the fault is written
  // from this buffer after the adapter has returned.
  return detail;
}

void fini_py() {
  if (Py_IsInitialized()) Py_FinalizeEx();
  pModule = nullptr;
  get_error_data = nullptr;
}

PyObject* create_list_from_ArrayOfString(const ns1__ArrayOfString* array) {
  const int count = array && array->__ptritem ? array->__size : 0;
  PyObject* list = PyList_New(count > 0 ? count : 0);
  if (!list) return nullptr;
  for (int i = 0; i < count; ++i) {
    const char* text = array->__ptritem[i] ? array->__ptritem[i] : "";
    PyObject* item = PyUnicode_FromString(text);
    if (!item) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SET_ITEM(list, i, item);
  }
  return list;
}

int create_ArrayOfString_from_list(struct soap* soap, PyObject* list, ns1__ArrayOfString** array) {
  if (!PyList_Check(list)) {
    PyErr_Format(PyExc_TypeError, "expected a list of str, got %.200s", Py_TYPE(list)->tp_name);
    return 0;
  }
  const Py_ssize_t count = PyList_GET_SIZE(list);
  auto* result = static_cast<ns1__ArrayOfString*>(soap_malloc(soap, sizeof(ns1__ArrayOfString)));
  auto** items = static_cast<char**>(soap_malloc(soap, sizeof(char*) * (count ? count : 1)));
  if (!result || !items) {
    PyErr_NoMemory();
    return 0;
  }
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyObject* item = PyList_GET_ITEM(list, i);
    Py_ssize_t size = 0;
    const char* text = PyUnicode_Check(item) ? PyUnicode_AsUTF8AndSize(item, &size) : nullptr;
    if (!PyUnicode_Check(item)) {
      PyErr_Format(PyExc_TypeError, "list item %zd must be str, not %.200s", i, Py_TYPE(item)->tp_name);
      return 0;
    }
    if (!text) return 0;
    if (std::strlen(text) != static_cast<size_t>(size)) {
      PyErr_Format(PyExc_ValueError, "list item %zd contains a NUL character", i);
      return 0;
    }
    items[i] = soap_strdup(soap, text);
  }
  result->__ptritem = items;
  result->__size = static_cast<int>(count);
  *array = result;
  return 1;
}

int get_base64Binary(PyObject* object, xsd__base64Binary* binary) {
  if (!PyBytes_Check(object)) {
    PyErr_Format(PyExc_TypeError, "expected bytes, got %.200s", Py_TYPE(object)->tp_name);
    return 0;
  }
  if (PyBytes_GET_SIZE(object) > INT_MAX) {
    PyErr_SetString(PyExc_OverflowError, "bytes longer than a base64Binary can carry");
    return 0;
  }
  binary->__ptr = reinterpret_cast<unsigned char*>(PyBytes_AS_STRING(object));
  binary->__size = static_cast<int>(PyBytes_GET_SIZE(object));
  return 1;
}

PyObject* put_base64Binary(const xsd__base64Binary* binary) {
  if (!binary || !binary->__ptr || binary->__size <= 0) return PyBytes_FromStringAndSize("", 0);
  return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(binary->__ptr), binary->__size);
}
