// Encoding and decoding of single CDX pages: compact leaf pages, branch pages and tag
// headers. Decoders check every count, width and length against the page and return
// false for bytes that cannot be a valid page; they never read outside the 512 bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cdx_format.h"

namespace engine::cdx {

// A leaf page with its keys expanded: keys are whole (key length bytes, pad restored)
// and stored back to back in `keys`.
struct LeafNode {
  uint16_t attr = kAttrLeaf;
  uint32_t left = kNoPage;
  uint32_t right = kNoPage;
  LeafShape shape;  // widths the page was read with (or is to be written with)
  std::vector<uint32_t> recnos;
  std::string keys;

  size_t size() const { return recnos.size(); }
  std::string_view key(size_t i, int keyLen) const {
    return std::string_view(keys.data() + i * size_t(keyLen), size_t(keyLen));
  }
  void clear() { recnos.clear(); keys.clear(); }
};

// A branch page: per entry the last key of the child's subtree, its record number and
// the child page's offset.
struct BranchNode {
  uint16_t attr = 0;
  uint32_t left = kNoPage;
  uint32_t right = kNoPage;
  std::vector<uint32_t> recnos;
  std::vector<uint32_t> children;
  std::string keys;

  size_t size() const { return children.size(); }
  std::string_view key(size_t i, int keyLen) const {
    return std::string_view(keys.data() + i * size_t(keyLen), size_t(keyLen));
  }
};

inline bool isLeafPage(const unsigned char* page) {
  return (getLE16(page + kPgAttr) & kAttrLeaf) != 0;
}

// Expands a leaf page. False when its header or entries are impossible.
bool decodeLeaf(const unsigned char* page, int keyLen, char pad, LeafNode& out);
// The record numbers of a leaf page alone, in entry order (the keys are not rebuilt);
// false when the page's counts and widths cannot be right.
bool leafRecnos(const unsigned char* page, std::vector<uint32_t>& out);

// Bytes a key needs in a compact leaf after `prev`, the previous key of the page with
// its trailing count `prevTrail` (nullptr for the first key of a page): the stored part,
// given the duplicate and trailing counts it gets. The duplicate count is the shared
// prefix, cut to what neither key's pad run covers.
struct KeyPacking {
  int dup = 0;
  int trail = 0;
  int stored() const { return keyLen - dup - trail; }
  int keyLen = 0;
};
KeyPacking packKey(std::string_view key, const char* prev, int prevTrail, char pad);

// Writes a leaf page with `node.shape`; false when the entries do not fit in 488 bytes
// or a record number does not fit the mask (the page bytes are then undefined).
bool encodeLeaf(const LeafNode& node, int keyLen, char pad, unsigned char* page);
// Bytes the entries take with `shape` (entries plus stored key bytes).
size_t leafBytes(const LeafNode& node, int keyLen, char pad, const LeafShape& shape);

// Reads a branch page; false when the count exceeds the page's capacity.
bool decodeBranch(const unsigned char* page, int keyLen, BranchNode& out);
// Writes a branch page; REQUIRES node.size() <= branchCapacity(keyLen).
void encodeBranch(const BranchNode& node, int keyLen, char pad, unsigned char* page);

// A tag header as read or to be written.
struct TagHeader {
  uint32_t root = 0;
  uint32_t freeList = 0;  // the directory's header only
  uint32_t counter = 0;
  int keyLen = 0;
  uint8_t options = 0;
  uint8_t signature = kSignature;
  bool ignoreCase = false;
  bool descending = false;
  std::string keyText;
  std::string forText;
};
// Decodes 1024 bytes; false when the key length or the expression area is impossible.
bool decodeHeader(const unsigned char* hdr, TagHeader& out);
void encodeHeader(const TagHeader& h, unsigned char* hdr);

}  // namespace engine::cdx
