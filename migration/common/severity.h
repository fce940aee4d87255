// Severities from the category file, looked up by subcategory id.
#pragma once

#include "migration/common/arrayptr.h"

struct subcategory_sever_t {
  char* id;      // the SubCategory's ID attribute
  int severity;  // its Severity element, read as a decimal integer
};

// The table: sorted by id in byte order (duplicates kept, merge-sort order).
extern ARRAY_PTR severity_table;

int init_severity(const char* path);
// Same cache-slot contract as get_subcategory; 0 when the id is not found.
int get_severity(const char* id, int* index);
void fini_severity();
void dump_severity();
