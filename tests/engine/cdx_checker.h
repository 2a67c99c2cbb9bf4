// An independent walk over a whole CDX file that checks every invariant of the format:
// page placement, root and leaf attributes, equal depth of leaves, sibling links on
// every level, branch keys equal to the last key of their child, leaf widths and masks,
// free bytes, key order by collation with the record-number tie-break, unique keys,
// the free-page list, and (for files this engine writes) that every page is used once.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace cdxcheck {

struct Options {
  // Key type per tag name ('C' by default): character keys compare by collation and
  // pad with blanks, all others by bytes and pad with zeros.
  std::map<std::string, char> keyTypes;
  // Checks this engine's writing choices too: page bytes re-encode exactly, the entry
  // widths follow the growth rule, no page is lost.
  bool ownWriter = true;
};

struct Tag {
  std::string name;
  uint32_t header = 0;
  int keyLen = 0;
  uint8_t options = 0;
  bool descending = false;
  std::string keyText, forText;
  std::vector<std::pair<std::string, uint32_t>> entries;  // stored order
  int depth = 0;  // levels, 1 for a root leaf
};

struct Report {
  std::vector<std::string> problems;
  std::vector<Tag> tags;  // in directory order
  uint32_t freePages = 0;
  bool ok() const { return problems.empty(); }
  std::string text() const;
  const Tag* tag(const std::string& name) const;
};

Report checkCdx(const std::string& path, const Options& opt = {});

}  // namespace cdxcheck
