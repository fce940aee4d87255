// The generic operation adapter: one SOAP call becomes one call of the
// WebServiceLib function of the same name, steered by the operation table
// (argument format, result format, number of outputs).
#pragma once

#include "soapH.h"

#include <initializer_list>

// One row of the operation catalogue. Formats use "s" (str), "i" (int,
// also for booleans and unsigned ints) and "O&" (bytes for base64Binary, a
// list of str for ArrayOfString); a null argument format means the function
// is called without arguments, 0 outputs means its result is ignored.
struct operation_t {
  const char* name;
  const char* arg_format;
  const char* result_format;
  int outputs;
};

extern const operation_t operations[];
extern const int operation_count;

// A request parameter or response output as the generated code holds it.
struct op_value {
  enum kind_t { text, integer, unsigned_integer, boolean, binary, array } kind;
  void* ptr;
};

inline op_value value(char*& v) { return {op_value::text, &v}; }
inline op_value value(int& v) { return {op_value::integer, &v}; }
inline op_value value(unsigned int& v) { return {op_value::unsigned_integer, &v}; }
inline op_value value(xsd__boolean& v) { return {op_value::boolean, &v}; }
inline op_value value(xsd__base64Binary& v) { return {op_value::binary, &v}; }
inline op_value value(ns1__ArrayOfString*& v) { return {op_value::array, &v}; }

// Runs the operation `name` of the table: SOAP_OK, SOAP_STOP when Python
// could not start (the refusal is already written), or SOAP_FAULT with the
// "<name> failed" receiver fault set.
int call_operation(struct soap* soap, const char* name, std::initializer_list<op_value> inputs,
                   std::initializer_list<op_value> outputs);
