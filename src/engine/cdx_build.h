// Bottom-up build of a one-tag CDX file: records read in large blocks, keys gathered in
// one array of fixed-width entries (collation weights of the key, then the record
// number big-endian, so byte order is key order with the record-number tie-break),
// sorted in place, then written as full leaf pages and branch levels.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/cdx_key.h"
#include "engine/file.h"

namespace engine::cdx {

// Sorts n entries of `width` bytes each by plain byte order (in place, MSD radix;
// `threads` workers share the buckets of the first byte).
void sortEntries(unsigned char* data, size_t n, size_t width, int threads);

// Where the build put things.
struct BuildResult {
  uint32_t tagHeader = 0;
  uint32_t root = 0;
  uint32_t keys = 0;
  std::vector<std::pair<uint32_t, uint32_t>> branchCounts;  // branch page -> keys below
};

// Layout written: the directory header at 0, the directory's root leaf at 1024, the tag
// header at 1536, the tag's leaves from 2560 in key order, then each branch level.
struct TagPlan {
  std::string tagName;   // upper case, at most 10 bytes
  std::string keyText;
  std::string forText;
  bool unique = false;
  bool descending = false;
};

// Writes the whole file into `file` (already created and empty). Keys come from
// `key` over the records of `table`. Returns false after a write error (errno in
// file.lastError()).
bool buildCdx(File& file, const Table& table, KeyMaker& key, const TagPlan& plan,
              BuildResult& out);

}  // namespace engine::cdx
