// Pointer array operations. Storage is malloc'd so that records written in
// C style elsewhere in the migration tools can hand pointers around freely;
// see arrayptr.h for the ownership rule.
#include "migration/common/arrayptr.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Without a free_func the element is left to its owner.
void drop(ARRAY_PTR* array, void* element) {
  if (array->free_func != nullptr) array->free_func(element);
}

// Only ever grows: a capacity at or below len is a no-op, and on realloc failure data and len are
// left as they were.
bool reserve(ARRAY_PTR* array, int capacity) {
  if (capacity <= array->len) return true;
  void** grown = static_cast<void**>(std::realloc(array->data, sizeof(void*) * capacity));
  if (grown == nullptr) return false;
  array->data = grown;
  array->len = capacity;
  return true;
}

// Rounds up to a multiple of step, so 5 with step 4 gives 8; a non-positive step returns value
// unchanged.
int round_up(int value, int step) {
  if (step <= 0) return value;
  return ((value + step - 1) / step) * step;
}

// Keeps only the low bits of the pointer that fit in unsigned.
unsigned dump_address(const void* p) {
  return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(p));
}

// Sedgewick's bitonic merge: the upper half is copied reversed, so the two
// cursors never run past each other and no bounds checks are needed.
void merge_sort(void** a, void** scratch, int lo, int hi, AP_CompareFunc compare) {
  // Works on the inclusive range lo..hi.
  if (hi <= lo) return;
  int mid = (lo + hi) / 2;
  merge_sort(a, scratch, lo, mid, compare);
  merge_sort(a, scratch, mid + 1, hi, compare);
  for (int k = lo; k <= mid; ++k) scratch[k] = a[k];
  // With mid+1 = 2 and hi = 3, scratch[2] gets a[3] and scratch[3] gets a[2].
  for (int k = mid + 1; k <= hi; ++k) scratch[k] = a[hi + mid + 1 - k];
  int i = lo;
  int j = hi;
  for (int k = lo; k <= hi; ++k) {
    // The left cursor's element is taken only when the right one compares strictly greater; on
    // ties the right side's element goes first, which is why equal elements can change order.
    if (compare(scratch[j], scratch[i]) > 0) {
      a[k] = scratch[i++];
    } else {
      a[k] = scratch[j--];
    }
  }
}

// Lower bound: compare_with(element) > 0 means the searched value sorts after element. In [1,3,5],
// 3 gives index 1 and found; 4 gives index 2 and not found.
template <typename Compare>
int binary_search(ARRAY_PTR* array, Compare compare_with, int* idx) {
  int lo = 0;
  int hi = array->num;
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    if (compare_with(array->data[mid]) > 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (idx != nullptr) *idx = lo;
  return lo < array->num && compare_with(array->data[lo]) == 0 ? 1 : 0;
}

}  // namespace

void AP_Init(ARRAY_PTR* array, AP_FreeFunc free_func, AP_CompareFunc compare_func,
             AP_CompareKeyFunc comparekey_func) {
  array->data = nullptr;
  array->free_func = free_func;
  array->compare_func = compare_func;
  array->comparekey_func = comparekey_func;
  array->num = 0;
  array->len = 0;
  // No storage is allocated until the first growth, and an inc of 1 grows one slot at a time
  // unless the caller changes inc.
  array->inc = 1;
}

// A negative l is treated as 0. Elements cut off are passed to free_func, and capacity is never
// reduced unless l is 0: with inc 4, l = 5 above len gives capacity 8.
int AP_SetLen(ARRAY_PTR* array, int l) {
  if (l < 0) l = 0;
  if (l < array->num) {
    AP_DeleteElements(array, l, array->num - l);
    array->num = l;
  }
  if (l == 0) {
    std::free(array->data);
    array->data = nullptr;
    array->len = 0;
    return 1;
  }
  if (l > array->len) return reserve(array, round_up(l, array->inc)) ? 1 : 0;
  return 1;
}

int AP_Extend(ARRAY_PTR* array) {
  // Capacity grows by inc, or by 1 when inc is not positive, whatever num is.
  return reserve(array, array->len + (array->inc > 0 ? array->inc : 1)) ? 1 : 0;
}

int AP_Add(ARRAY_PTR* array, void* p) {
  if (array->num >= array->len && !AP_Extend(array)) return -1;
  array->data[array->num] = p;
  return array->num++;
}

// idx may equal num to append. When full, capacity goes to the next multiple of step above len, so
// len 5 with step 4 becomes 8; a bad idx or failed growth returns 0 with nothing changed.
int AP_InsertAt(ARRAY_PTR* array, int idx, void* p) {
  if (idx < 0 || idx > array->num) return 0;
  if (array->num >= array->len) {
    int step = array->inc > 0 ? array->inc : 1;
    if (!reserve(array, (array->len / step + 1) * step)) return 0;
  }
  std::memmove(array->data + idx + 1, array->data + idx, sizeof(void*) * (array->num - idx));
  array->data[idx] = p;
  ++array->num;
  return 1;
}

void AP_DeleteAt(ARRAY_PTR* array, int idx, int n) {
  // An idx outside the used range does nothing.
  if (idx < 0 || idx >= array->num) return;
  int remaining = array->num - idx;
  if (n < 0 || n > remaining) n = remaining;
  // Elements are freed before the tail slides over their slots.
  AP_DeleteElements(array, idx, n);
  std::memmove(array->data + idx, array->data + idx + n, sizeof(void*) * (remaining - n));
  array->num -= n;
}

// Only calls free_func; num and the slots are unchanged, so the caller must drop the slots
// afterwards. Indices outside 0..num-1 are skipped.
void AP_DeleteElements(ARRAY_PTR* array, int first, int n) {
  if (array->free_func == nullptr) return;
  for (int k = first; k < first + n && k < array->num; ++k) {
    if (k >= 0) array->free_func(array->data[k]);
  }
}

// Afterwards the array is empty but keeps its functions and inc, ready for reuse.
void AP_RemoveAll(ARRAY_PTR* array) {
  AP_DeleteElements(array, 0, array->num);
  std::free(array->data);
  array->data = nullptr;
  array->num = 0;
  array->len = 0;
}

// Frees one element with the array's free_func without touching the array.
void AP_Free(ARRAY_PTR* array, void* p) { drop(array, p); }

void AP_MergeSort(ARRAY_PTR* array) {
  if (array->num < 2 || array->compare_func == nullptr) return;
  // Scratch is sized to capacity, which is at least num, and released on return.
  std::vector<void*> scratch(static_cast<size_t>(array->len));
  merge_sort(array->data, scratch.data(), 0, array->num - 1, array->compare_func);
}

void AP_Dump(ARRAY_PTR* array) {
  std::fprintf(stderr, "BEGIN AP_Dump (0x%08X)\n", dump_address(array));
  std::fprintf(stderr, "num=%d\n", array->num);
  std::fprintf(stderr, "inc=%d\n", array->inc);
  std::fprintf(stderr, "len=%d\n", array->len);
  std::fprintf(stderr, "data=0x%08X\n", dump_address(array->data));
  for (int k = 0; k < array->num; ++k) {
    std::fprintf(stderr, "data[%d]=0x%08X\n", k, dump_address(array->data[k]));
  }
  std::fprintf(stderr, "END AP_Dump (0x%08X)\n", dump_address(array));
  std::fflush(stderr);
}

int SAP_Find(ARRAY_PTR* array, const void* p, int* idx) {
  AP_CompareFunc compare = array->compare_func;
  // Requires the array to be sorted by compare_func; p is always the left argument.
  return binary_search(array, [&](const void* element) { return compare(p, element); }, idx);
}

int SAP_FindKey(ARRAY_PTR* array, const void* key, int* idx) {
  AP_CompareKeyFunc compare = array->comparekey_func;
  // Uses comparekey_func with the key as left argument.
  return binary_search(array, [&](const void* element) { return compare(key, element); }, idx);
}

int SAP_Insert(ARRAY_PTR* array, void* p, int* idx) {
  int position = 0;
  // An equal element blocks the insert; otherwise the lower-bound position keeps the order.
  if (SAP_Find(array, p, &position)) {
    if (idx != nullptr) *idx = position;
    return 0;
  }
  // On failure *idx is left unchanged.
  if (!AP_InsertAt(array, position, p)) return 0;
  if (idx != nullptr) *idx = position;
  return 1;
}

int SAP_Delete(ARRAY_PTR* array, const void* p) {
  int position = 0;
  if (!SAP_Find(array, p, &position)) return 0;
  // The stored element, not p, is what free_func receives.
  AP_DeleteAt(array, position, 1);
  return 1;
}
