// Pointer array: growth, deletion with release, sorted insertion and the
// merge sort whose order of equal elements later lookups depend on.
#include "migration/common/arrayptr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Item {
  int key;
  char tag;
};

// Orders elements by key alone, so two Items with the same key compare equal whatever their tags;
// AP_Init takes it as the element comparator that the sort and the sorted insert rely on.
int compare_items(const void* left, const void* right) {
  return static_cast<const Item*>(left)->key - static_cast<const Item*>(right)->key;
}

// Takes the bare int key first and the element second, so SAP_FindKey can search by key without
// building an Item.
int compare_key(const void* key, const void* element) {
  return *static_cast<const int*>(key) - static_cast<const Item*>(element)->key;
}

// Collects every pointer handed to the release callback, in call order; SetUp clears it, so each
// test counts releases from zero.
std::vector<Item*> released;
void record_release(void* element) { released.push_back(static_cast<Item*>(element)); }

// Joins the tags of the first num elements, so the order of the whole array is checked as one
// string, for example "bac".
std::string tags(const ARRAY_PTR& array) {
  std::string out;
  for (int k = 0; k < array.num; ++k) out += static_cast<Item*>(array.data[k])->tag;
  return out;
}

class ArrayPtrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    released.clear();
    AP_Init(&array, record_release, compare_items, compare_key);
  }
  // The Items live in the tests' vectors and record_release only records them, so removing
  // everything here frees nothing that the test owns.
  void TearDown() override { AP_RemoveAll(&array); }
  void add_all(std::vector<Item>& items) {
    // Stores pointers into the vector, so the vector must not grow or be destroyed while the array
    // still holds them.
    for (Item& item : items) AP_Add(&array, &item);
  }
  ARRAY_PTR array;
};

TEST_F(ArrayPtrTest, GrowsByIncAndReleasesStorageOnRemoveAll) {
  std::vector<Item> items = {{1, 'a'}, {2, 'b'}, {3, 'c'}};
  EXPECT_EQ(array.len, 0);
  EXPECT_EQ(array.inc, 1);
  for (int k = 0; k < 3; ++k) {
    // AP_Add returns the index of the slot it filled, which is 0, 1 and 2 here.
    EXPECT_EQ(AP_Add(&array, &items[k]), k);
    EXPECT_EQ(array.len, k + 1) << "inc 1 grows one slot at a time";
  }
  AP_RemoveAll(&array);
  EXPECT_EQ(array.len, 0);
  EXPECT_EQ(array.num, 0);
  EXPECT_EQ(array.data, nullptr);
  EXPECT_EQ(released.size(), 3u);
}

TEST_F(ArrayPtrTest, SetLenRoundsUpAndDropsTail) {
  array.inc = 4;
  // The length is rounded up to a multiple of inc: a request for 5 with inc 4 gives 8.
  AP_SetLen(&array, 5);
  EXPECT_EQ(array.len, 8);
  std::vector<Item> items = {{1, 'a'}, {2, 'b'}, {3, 'c'}};
  add_all(items);
  // Shrinking to 1 drops 'b' and 'c' and releases them, 'b' first.
  AP_SetLen(&array, 1);
  EXPECT_EQ(tags(array), "a");
  ASSERT_EQ(released.size(), 2u);
  EXPECT_EQ(released[0]->tag, 'b');
  // A length of zero frees the storage instead of keeping an empty block.
  AP_SetLen(&array, 0);
  EXPECT_EQ(array.len, 0);
  EXPECT_EQ(array.data, nullptr);
}

TEST_F(ArrayPtrTest, InsertAndDeleteKeepOrder) {
  std::vector<Item> items = {{1, 'a'}, {2, 'b'}, {3, 'c'}, {4, 'd'}};
  AP_Add(&array, &items[0]);
  AP_Add(&array, &items[2]);
  AP_InsertAt(&array, 1, &items[1]);
  AP_InsertAt(&array, 3, &items[3]);
  EXPECT_EQ(tags(array), "abcd");

  // Removes two elements from index 1 ('b' and 'c') and releases both; the later elements move
  // down to close the gap.
  AP_DeleteAt(&array, 1, 2);
  EXPECT_EQ(tags(array), "ad");
  EXPECT_EQ(released.size(), 2u);
  AP_DeleteAt(&array, 0, -1);  // negative: everything from idx on
  EXPECT_EQ(array.num, 0);
  EXPECT_EQ(released.size(), 4u);
}

TEST_F(ArrayPtrTest, SortedFindAndInsert) {
  int key = 5;
  // Starts from an odd value to show that the search writes idx even when it finds nothing.
  int idx = -7;
  EXPECT_EQ(SAP_FindKey(&array, &key, &idx), 0);
  EXPECT_EQ(idx, 0) << "empty array: insertion point 0";

  std::vector<Item> items = {{5, 'a'}, {1, 'b'}, {9, 'c'}, {5, 'd'}};
  // Each insert returns 1 and places its item by key: keys 5, 1 and 9 give the order 1, 5, 9,
  // which is "bac".
  for (int k = 0; k < 3; ++k) EXPECT_EQ(SAP_Insert(&array, &items[k], &idx), 1);
  EXPECT_EQ(tags(array), "bac");
  // Key 5 is already present, so the insert adds nothing, returns 0 and sets idx to the slot of
  // the existing equal element.
  EXPECT_EQ(SAP_Insert(&array, &items[3], &idx), 0) << "an equal element is present";
  EXPECT_EQ(idx, 1);
  EXPECT_EQ(tags(array), "bac");

  key = 7;
  // Key 7 is not found; idx is the insertion point between 5 (slot 1) and 9 (slot 2).
  EXPECT_EQ(SAP_FindKey(&array, &key, &idx), 0);
  EXPECT_EQ(idx, 2);
  Item probe{9, 'x'};
  // The probe matches on key 9 alone, even though its tag differs from the stored 'c'; a second
  // delete finds nothing and returns 0.
  EXPECT_EQ(SAP_Delete(&array, &probe), 1);
  EXPECT_EQ(tags(array), "ba");
  EXPECT_EQ(SAP_Delete(&array, &probe), 0);
}

TEST_F(ArrayPtrTest, MergeSortOrdersEqualElementsAsTheMergeGives) {
  struct Case {
    std::vector<Item> items;
    std::string expected;
  };
  // Worked by hand through the bitonic merge: ties take the upper half's
  // element first, so the sort is not stable.
  std::vector<Case> cases = {
      {{{1, 'a'}, {1, 'b'}, {1, 'c'}}, "cab"},
      {{{1, 'a'}, {1, 'b'}}, "ba"},
      {{{3, 'a'}, {1, 'b'}, {2, 'c'}, {1, 'd'}}, "dbca"},
      {{{2, 'a'}}, "a"},
      {{}, ""},
  };
  for (Case& c : cases) {
    // Empties what the previous case left, so every case, including the empty one, sorts only its
    // own items.
    AP_RemoveAll(&array);
    add_all(c.items);
    AP_MergeSort(&array);
    EXPECT_EQ(tags(array), c.expected) << "input of " << c.items.size() << " items";
  }
}

}  // namespace
