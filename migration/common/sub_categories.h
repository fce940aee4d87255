// Subcategory names from the category file, looked up by subcategory id.
#pragma once

#include "migration/common/arrayptr.h"

struct id_subcategory_t {
  char* id;           // the SubCategory's ID attribute
  char* subcategory;  // text of its Name element
};

// The table: sorted by id in byte order (duplicates kept, merge-sort order).
extern ARRAY_PTR subcategory_table;

int init_subcategories(const char* path);
// *index is the caller's cache slot: -2 looks the id up and stores the
// position found (-1 when absent); later calls reuse it. Null when not found.
const char* get_subcategory(const char* id, int* index);
void fini_subcategories();
void dump_subcategories();
