// Record transfer between tables: copy the current area into a new table, and append
// another table's records to the current area, fields matched by name.
#pragma once

#include <string>
#include <vector>

#include "engine/dbf_table.h"
#include "engine/workarea.h"

namespace engine {

// True when both tables store the same fields (names, letters, lengths, decimals,
// hidden ones included) in the same order, so records can be copied byte for byte.
bool sameLayout(const Table& a, const Table& b);

// Copies every record of `src` (its controlling order and filter) into the new table
// at `path`; the source is left at the end-of-file position.
bool copyArea(WorkArea& src, const std::string& path);
// Appends every record of the table at `path` (opened shared and read-only) to `dst`,
// fields paired by name, or by `map` when given: map[i] is the field of `dst` (0-based)
// that field i of the source goes to, -1 for none.
bool appendFrom(WorkArea& dst, const std::string& path, const std::vector<int>* map = nullptr);

}  // namespace engine
