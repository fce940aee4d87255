// Subcategory name table: loaded from the category file, sorted by id.
#include "migration/common/sub_categories.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "migration/common/category_file.h"

namespace {

// Frees both strdup'd strings and then the entry; the table calls this for every entry it removes.
void free_entry(void* element) {
  auto* entry = static_cast<id_subcategory_t*>(element);
  std::free(entry->id);
  std::free(entry->subcategory);
  std::free(entry);
}

// strcmp on the ids (byte order, case-sensitive) decides the order when the table is sorted.
int compare_entries(const void* left, const void* right) {
  return std::strcmp(static_cast<const id_subcategory_t*>(left)->id,
                     static_cast<const id_subcategory_t*>(right)->id);
}

// Compares a plain id string, passed first, with an entry, for lookups by id.
int compare_key(const void* key, const void* element) {
  return std::strcmp(static_cast<const char*>(key), static_cast<const id_subcategory_t*>(element)->id);
}

}  // namespace

ARRAY_PTR subcategory_table = {nullptr, free_entry, compare_entries, compare_key, 0, 0, 1};

int init_subcategories(const char* path) {
  // Clears any earlier load, so calling init again replaces the table.
  fini_subcategories();
  int result = read_category_values(path, "//Categories/Category/SubCategory/Name",
                                    [](const char* id, const char* text) {
                                      auto* entry = static_cast<id_subcategory_t*>(std::malloc(sizeof(id_subcategory_t)));
                                      if (entry == nullptr) return;
                                      entry->id = strdup(id);
                                      entry->subcategory = strdup(text);
                                      // When AP_Add returns a negative value, the table has not
                                      // taken ownership, so the entry and both of its strings are
                                      // freed here.
                                      if (AP_Add(&subcategory_table, entry) < 0) free_entry(entry);
                                    });
  // Sorted once, after all names are read, instead of on each insert.
  AP_MergeSort(&subcategory_table);
  return result;
}

const char* get_subcategory(const char* id, int* index) {
  int position = category_position(&subcategory_table, id, index);
  if (position < 0) return nullptr;
  // The returned string still belongs to the table; fini_subcategories or the next init frees it.
  return static_cast<id_subcategory_t*>(subcategory_table.data[position])->subcategory;
}

void fini_subcategories() {
  AP_RemoveAll(&subcategory_table);
  // Restores the callbacks on the emptied table so it can be filled again.
  AP_Init(&subcategory_table, free_entry, compare_entries, compare_key);
}

void dump_subcategories() {
  for (int k = 0; k < subcategory_table.num; ++k) {
    auto* entry = static_cast<id_subcategory_t*>(subcategory_table.data[k]);
    // %10s right-aligns ids shorter than ten characters; longer ids print in full.
    std::fprintf(stderr, "%3d: id: '%10s'  subcategory: '%s'\n", k, entry->id, entry->subcategory);
  }
  std::fflush(stderr);
}
