// Bottom-up build of a whole CDX file, one tag after another: for each tag the records
// are read in large blocks, its keys gathered in one array of fixed-width entries
// (collation weights of the key, then the record number big-endian, so byte order is
// key order with the record-number tie-break), sorted in place, then written as full
// leaf pages and branch levels.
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

// What a tag is: its name, texts and options.
struct TagPlan {
  std::string tagName;   // upper case, at most 10 bytes
  std::string keyText;
  std::string forText;
  bool unique = false;
  bool descending = false;
};

// One tag to build: its plan and the keys of its records (type and length set).
struct TagSource {
  TagPlan plan;
  KeyMaker* key = nullptr;
};

// Writes the whole file of `tags` into `file` (already created and empty), keys over
// the records of `table`; out[i] tells where tag i went. Layout: the directory header at
// 0, the directory's root leaf at 1024, then each tag in the given order (which is the
// order of their header positions): its header, its leaves in key order, its branch
// levels. A directory too large for one leaf follows the last tag instead (its header
// still at 0). Keys are stored ascending, also for a descending tag (read from the
// end); records failing a tag's FOR condition get no key; a unique tag keeps the
// first record of each key. Returns false after a write error (errno in
// file.lastError()).
bool buildCdxTags(File& file, const Table& table, const std::vector<TagSource>& tags,
                  std::vector<BuildResult>& out);

// The same for a file of one tag: its header at 1536, its leaves from 2560.
bool buildCdx(File& file, const Table& table, KeyMaker& key, const TagPlan& plan,
              BuildResult& out);

}  // namespace engine::cdx
