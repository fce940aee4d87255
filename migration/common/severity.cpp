// Severity table: loaded from the category file, sorted by id.
#include "migration/common/severity.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "migration/common/category_file.h"

namespace {

// Frees the strdup'd id and then the entry itself; the table calls this for each entry it removes,
// and init calls it for an entry the table refused.
void free_entry(void* element) {
  auto* entry = static_cast<subcategory_sever_t*>(element);
  std::free(entry->id);
  std::free(entry);
}

// Orders two entries by id with strcmp (byte order, case-sensitive); used when the table is
// sorted.
int compare_entries(const void* left, const void* right) {
  return std::strcmp(static_cast<const subcategory_sever_t*>(left)->id,
                     static_cast<const subcategory_sever_t*>(right)->id);
}

// Takes a bare id string first and an entry second, so the table can be searched by id without
// building an entry.
int compare_key(const void* key, const void* element) {
  return std::strcmp(static_cast<const char*>(key), static_cast<const subcategory_sever_t*>(element)->id);
}

}  // namespace

ARRAY_PTR severity_table = {nullptr, free_entry, compare_entries, compare_key, 0, 0, 1};

int init_severity(const char* path) {
  // Emptying the table first makes a second init replace the earlier load instead of adding to it.
  fini_severity();
  int result = read_category_values(path, "//Categories/Category/SubCategory/Severity",
                                    [](const char* id, const char* text) {
                                      auto* entry = static_cast<subcategory_sever_t*>(std::malloc(sizeof(subcategory_sever_t)));
                                      if (entry == nullptr) return;
                                      entry->id = strdup(id);
                                      // strtol in base 10 with no end check: "12abc" gives 12 and
                                      // text with no leading digits gives 0.
                                      entry->severity = static_cast<int>(std::strtol(text, nullptr, 10));
                                      // A negative AP_Add result means the table did not take the
                                      // entry, so it is freed here.
                                      if (AP_Add(&severity_table, entry) < 0) free_entry(entry);
                                    });
  // One sort after every value is read puts the entries in id order.
  AP_MergeSort(&severity_table);
  return result;
}

int get_severity(const char* id, int* index) {
  int position = category_position(&severity_table, id, index);
  // An unknown id gives 0, the same value a stored severity of 0 gives.
  if (position < 0) return 0;
  return static_cast<subcategory_sever_t*>(severity_table.data[position])->severity;
}

void fini_severity() {
  AP_RemoveAll(&severity_table);
  // AP_Init reinstalls the same callbacks on the emptied table, leaving it ready for the next
  // init.
  AP_Init(&severity_table, free_entry, compare_entries, compare_key);
}

void dump_severity() {
  for (int k = 0; k < severity_table.num; ++k) {
    auto* entry = static_cast<subcategory_sever_t*>(severity_table.data[k]);
    std::fprintf(stderr, "%3d: id: '%10s'  severity: '%d'\n", k, entry->id, entry->severity);
  }
  std::fflush(stderr);
}
