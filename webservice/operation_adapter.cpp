// The one adapter behind all 37 operations. The operation table says how
// the request parameters become Python arguments and how the function's
// result becomes the response outputs; the values themselves arrive typed
// from the generated code. A result that does not match the table (wrong
// number of values, wrong type, None for a string) is refused with the
// operation's fault instead of sending a half-filled response.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "webservice/operation_adapter.h"
#include "webservice/python_bridge.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

enum class conversion { text, integer, object, end, invalid };

conversion next_conversion(const char*& format) {
  if (!format || !*format) return conversion::end;
  if (*format == 's') return ++format, conversion::text;
  if (*format == 'i') return ++format, conversion::integer;
  if (format[0] == 'O' && format[1] == '&') return format += 2, conversion::object;
  return conversion::invalid;
}

bool fits(conversion c, op_value::kind_t kind) {
  switch (c) {
    case conversion::text: return kind == op_value::text;
    case conversion::integer:
      return kind == op_value::integer || kind == op_value::unsigned_integer || kind == op_value::boolean;
    case conversion::object: return kind == op_value::binary || kind == op_value::array;
    default: return false;
  }
}

void report(const char* message) {
  std::fputs(message, stderr);
  std::fflush(stderr);
}

void print_traceback() {
  if (PyErr_Occurred()) PyErr_Print();
}

PyObject* to_python(const op_value& v) {
  switch (v.kind) {
    case op_value::text: {
      const char* text = *static_cast<char**>(v.ptr);
      if (!text) Py_RETURN_NONE;
      return PyUnicode_FromString(text);
    }
    case op_value::integer: return PyLong_FromLong(*static_cast<int*>(v.ptr));
    // xsd:unsignedInt reaches the library as the signed 32-bit value it holds.
    case op_value::unsigned_integer:
      return PyLong_FromLong(static_cast<int>(*static_cast<unsigned int*>(v.ptr)));
    case op_value::boolean: return PyLong_FromLong(*static_cast<xsd__boolean*>(v.ptr) != false_ ? 1 : 0);
    case op_value::binary: return put_base64Binary(static_cast<xsd__base64Binary*>(v.ptr));
    case op_value::array: return create_list_from_ArrayOfString(*static_cast<ns1__ArrayOfString**>(v.ptr));
  }
  return nullptr;
}

PyObject* build_arguments(const operation_t& op, std::initializer_list<op_value> inputs) {
  PyObject* args = PyTuple_New(static_cast<Py_ssize_t>(inputs.size()));
  if (!args) return nullptr;
  const char* format = op.arg_format;
  Py_ssize_t i = 0;
  for (const op_value& v : inputs) {
    PyObject* item = fits(next_conversion(format), v.kind) ? to_python(v) : nullptr;
    if (!item) {
      if (!PyErr_Occurred()) PyErr_Format(PyExc_SystemError, "%s: argument %zd does not match its format", op.name, i);
      Py_DECREF(args);
      return nullptr;
    }
    PyTuple_SET_ITEM(args, i++, item);
  }
  return args;
}

int text_from_python(PyObject* item, op_value& out) {
  if (!PyUnicode_Check(item)) {
    PyErr_Format(PyExc_TypeError, "expected str, got %.200s", Py_TYPE(item)->tp_name);
    return 0;
  }
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(item, &size);
  if (!text) return 0;
  if (std::strlen(text) != static_cast<size_t>(size)) {
    PyErr_SetString(PyExc_ValueError, "str contains a NUL character");
    return 0;
  }
  // Points into the str, which stays referenced until the response is sent.
  *static_cast<char**>(out.ptr) = const_cast<char*>(text);
  return 1;
}

int integer_from_python(PyObject* item, op_value& out) {
  if (!PyLong_Check(item)) {
    PyErr_Format(PyExc_TypeError, "expected int, got %.200s", Py_TYPE(item)->tp_name);
    return 0;
  }
  const long n = PyLong_AsLong(item);
  if (n == -1 && PyErr_Occurred()) return 0;
  if (n < INT_MIN || n > INT_MAX) {
    PyErr_SetString(PyExc_OverflowError, "int does not fit in 32 bits");
    return 0;
  }
  switch (out.kind) {
    case op_value::integer: *static_cast<int*>(out.ptr) = static_cast<int>(n); break;
    case op_value::unsigned_integer: *static_cast<unsigned int*>(out.ptr) = static_cast<unsigned int>(n); break;
    // xsd:boolean has only two lexical values; any other int is true.
    default: *static_cast<xsd__boolean*>(out.ptr) = n != 0 ? true_ : false_; break;
  }
  return 1;
}

int from_python(struct soap* soap, PyObject* item, conversion c, op_value& out) {
  if (!fits(c, out.kind)) {
    PyErr_SetString(PyExc_SystemError, "output does not match its format");
    return 0;
  }
  switch (out.kind) {
    case op_value::text: return text_from_python(item, out);
    case op_value::binary: return get_base64Binary(item, static_cast<xsd__base64Binary*>(out.ptr));
    case op_value::array:
      return create_ArrayOfString_from_list(soap, item, static_cast<ns1__ArrayOfString**>(out.ptr));
    default: return integer_from_python(item, out);
  }
}

// The result is one value or a tuple of exactly `outputs` values.
int convert_results(struct soap* soap, const operation_t& op, PyObject* result,
                    std::initializer_list<op_value> outputs) {
  PyObject* tuple = result;
  if (!PyTuple_Check(result)) {
    tuple = PyTuple_Pack(1, result);
    if (!tuple) return 0;
  }
  const Py_ssize_t count = PyTuple_GET_SIZE(tuple);
  if (count != op.outputs || count != static_cast<Py_ssize_t>(outputs.size())) {
    PyErr_Format(PyExc_TypeError, "%s() must return %d value(s), not %zd", op.name, op.outputs, count);
    return 0;
  }
  const char* format = op.result_format;
  Py_ssize_t i = 0;
  for (const op_value& v : outputs) {
    op_value out = v;
    if (!from_python(soap, PyTuple_GET_ITEM(tuple, i), next_conversion(format), out)) {
      PyObject *type, *value, *traceback;
      PyErr_Fetch(&type, &value, &traceback);
      PyErr_Format(PyExc_TypeError, "%s() result %zd: %S", op.name, i, value ? value : Py_None);
      Py_XDECREF(type);
      Py_XDECREF(value);
      Py_XDECREF(traceback);
      return 0;
    }
    ++i;
  }
  return 1;
}

std::string xml_escaped(const char* text) {
  std::string out;
  for (const char* p = text; *p; ++p) {
    switch (*p) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += *p;
    }
  }
  return out;
}

// The detail element takes XML, so the library's text is escaped: a message
// quoting markup must not break the fault envelope.
int operation_fault(struct soap* soap, const char* failed) {
  const std::string detail = xml_escaped(get_error());
  return soap_receiver_fault(soap, soap_strdup(soap, failed), soap_strdup(soap, detail.c_str()));
}

// Without Python no operation can be served: the request gets a plain 500.
bool python_for_request() {
  if (python_ready()) return true;
  if (init_py() == 0) return true;
  std::fputs("Status: 500\n", stdout);
  std::fputs("Content-type: text\n\nCan't init python\n", stdout);
  std::fflush(stdout);
  report("can't init python\n");
  return false;
}

const operation_t* find_operation(const char* name) {
  for (int i = 0; i < operation_count; ++i)
    if (std::strcmp(operations[i].name, name) == 0) return &operations[i];
  return nullptr;
}

}  // namespace

int call_operation(struct soap* soap, const char* name, std::initializer_list<op_value> inputs,
                   std::initializer_list<op_value> outputs) {
  const operation_t* op = find_operation(name);
  if (!op) return soap_receiver_fault(soap, "operation missing from the catalogue", nullptr);
  if (!python_for_request()) return SOAP_STOP;

  char failed[1001];
  std::snprintf(failed, sizeof failed, "%s failed", op->name);

  PyObject* function = PyObject_GetAttrString(pModule, op->name);
  if (!function) {
    report("pFunc == NULL\n");
    print_traceback();
    return operation_fault(soap, failed);
  }
  if (!PyCallable_Check(function)) {
    report("not callable\n");
    print_traceback();
    Py_DECREF(function);
    return operation_fault(soap, failed);
  }

  PyObject* result = nullptr;
  if (op->arg_format) {
    PyObject* args = build_arguments(*op, inputs);
    if (args) result = PyObject_Call(function, args, nullptr);
    Py_XDECREF(args);
  } else {
    result = PyObject_CallNoArgs(function);
  }
  Py_DECREF(function);
  if (!result) {
    print_traceback();
    const int rc = operation_fault(soap, failed);
    report("can't get pValue\n");
    return rc;
  }
  // Kept referenced on purpose: text and binary outputs point into it.
  if (op->outputs > 0 && !convert_results(soap, *op, result, outputs)) {
    print_traceback();
    return operation_fault(soap, failed);
  }
  return SOAP_OK;
}
