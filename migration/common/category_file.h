// Reading the category file of this release (an XML list of categories and
// their subcategories). Both lookup tables, names and severities, come from
// the SubCategory elements; this is the part they share.
#pragma once

#include <functional>

// Parses path, evaluates expression and calls on_value(id, text) for every
// matched element whose parent carries an "ID" attribute, in document order.
// Returns 0, or -1 after writing the documented message (nothing matched
// gives -1 without one).
int read_category_values(const char* path, const char* expression,
                         const std::function<void(const char* id, const char* text)>& on_value);

struct SArrayPtr;

// Cached position of id in a table sorted by id: fills *index on its first
// use (-2), -1 when id is null, empty or absent. Returns a valid position
// or -1.
int category_position(SArrayPtr* table, const char* id, int* index);
