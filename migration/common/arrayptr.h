// Pointer array: the one container of the migration tools.
//
// A growable array of untyped pointers. The array never owns its elements
// outright: it calls free_func on an element whenever it drops one, so an
// array whose free_func is null (or does nothing) leaves its elements to
// their owner. A "sorted" array is an ordinary one that the caller keeps in
// compare_func order through SAP_Insert or AP_MergeSort; the SAP_ functions
// binary-search it.
//
// Results follow the migration tools' convention: 1 for success or found,
// 0 for failure or not found; AP_Add returns the new index (-1 when memory
// runs out).
#pragma once

typedef void (*AP_FreeFunc)(void* element);
typedef int (*AP_CompareFunc)(const void* left, const void* right);
typedef int (*AP_CompareKeyFunc)(const void* key, const void* element);

struct SArrayPtr {
  void** data;                        // the elements, num of len used
  AP_FreeFunc free_func;              // called on every dropped element, or null
  AP_CompareFunc compare_func;        // order of a sorted array
  AP_CompareKeyFunc comparekey_func;  // key search in a sorted array
  int num;                            // elements in use
  int len;                            // capacity
  int inc;                            // growth step
};
typedef SArrayPtr ARRAY_PTR;

void AP_Init(ARRAY_PTR* array, AP_FreeFunc free_func, AP_CompareFunc compare_func,
             AP_CompareKeyFunc comparekey_func);
// Capacity at least l (rounded up to a multiple of inc); below num the tail
// from l on is dropped; l == 0 releases the storage.
int AP_SetLen(ARRAY_PTR* array, int l);
int AP_Extend(ARRAY_PTR* array);
int AP_Add(ARRAY_PTR* array, void* p);
int AP_InsertAt(ARRAY_PTR* array, int idx, void* p);
// n < 0 or past the end drops everything from idx on.
void AP_DeleteAt(ARRAY_PTR* array, int idx, int n);
void AP_DeleteElements(ARRAY_PTR* array, int first, int n);
void AP_RemoveAll(ARRAY_PTR* array);
void AP_Free(ARRAY_PTR* array, void* p);
// Not stable: the order of equal elements is the one the merge gives, and
// lookups in the category tables depend on it.
void AP_MergeSort(ARRAY_PTR* array);
void AP_Dump(ARRAY_PTR* array);

// *idx receives the insertion point (first element not less than p/key).
int SAP_Find(ARRAY_PTR* array, const void* p, int* idx);
int SAP_FindKey(ARRAY_PTR* array, const void* key, int* idx);
// Returns 0 with *idx at the equal element when one is present.
int SAP_Insert(ARRAY_PTR* array, void* p, int* idx);
int SAP_Delete(ARRAY_PTR* array, const void* p);
