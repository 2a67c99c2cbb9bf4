// An independent walk over a whole CDX file that checks every invariant of the format:
// page placement, root and leaf attributes, equal depth of leaves, sibling links on
// every level, branch keys equal to the last key of their child, leaf widths and masks,
// free bytes, duplicate and trailing counts that stay within what the entries store,
// key order by collation with the record-number tie-break, unique keys, the free-page
// list, and (for files this engine writes) that every page is used once. Each tag is
// checked with its own key type: given by the caller, else read from the tag's key
// expression over the fields of the table (the one named, else the table beside the
// file with its base name), else character. Its key length must be the one its type
// fixes, or for a text key the length of the expression's value on a blank record (cut
// at 240 bytes) when the checker can tell it from the table's fields.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace cdxcheck {

struct Options {
  // Key type per tag name: character keys compare by collation and pad with blanks,
  // all others by bytes and pad with zeros. Tags not named here take the type of their
  // key expression over the table's fields.
  std::map<std::string, char> keyTypes;
  // The table the file indexes; empty for the table with the file's base name in its
  // folder, when there is one.
  std::string table;
  // Accepts duplicate counts that reach into a pad run, of the key itself or of the
  // previous key (the key is then the previous key's start followed by pad bytes), as
  // some writers elsewhere count them; such entries are only counted in
  // Report::padCounts. Off, each one is a fault: readers that take the shared bytes from
  // what the previous entry stores cannot find such a key.
  bool acceptPadCounts = false;
  // Checks this engine's writing choices too, which the format leaves open: headers
  // with update counter 0, zero reserved bytes and free-list field, the expression
  // area laid out key text first, the FOR bit set exactly with a condition, directory
  // options 0xE0; leaf bytes that re-encode exactly (bit widths from the key length,
  // entry growth rule, whole pad runs cut, zero free area), zero branch tails and free
  // pages, no page lost. On for files this engine writes, by default so that a
  // forgotten switch fails rather than weakens a check; off for a file written
  // elsewhere, also after this engine maintained it, which keeps the other writer's
  // choices. The format's own invariants are checked either way.
  bool ownWriter = true;
};

struct Tag {
  std::string name;
  uint32_t header = 0;
  int keyLen = 0;
  uint8_t options = 0;
  char keyType = 'C';  // the type the tag was checked with
  bool descending = false;
  std::string keyText, forText;
  std::vector<std::pair<std::string, uint32_t>> entries;  // stored order
  int depth = 0;  // levels, 1 for a root leaf
};

struct Report {
  std::vector<std::string> problems;
  std::vector<Tag> tags;  // in directory order
  uint32_t freePages = 0;
  uint32_t padCounts = 0;  // leaf entries whose counts reach into a pad run
  bool ok() const { return problems.empty(); }
  std::string text() const;
  const Tag* tag(const std::string& name) const;
};

Report checkCdx(const std::string& path, const Options& opt = {});

}  // namespace cdxcheck
