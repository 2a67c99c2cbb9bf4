// On-disk layout of CDX compound index files (compact leaf pages): offsets, sizes and
// constants shared by the builder, the page reader, the maintenance code and the
// checker, plus the sortable key encodings. Byte-order helpers come from dbf_format.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/dbf_format.h"

namespace engine::cdx {

using dbf::getBE32;
using dbf::getLE16;
using dbf::getLE32;
using dbf::putBE32;
using dbf::putLE16;
using dbf::putLE32;

inline constexpr uint32_t kPageSize = 512;
inline constexpr uint32_t kHeaderSize = 1024;  // the directory's and every tag's header
inline constexpr uint32_t kNoPage = 0xFFFFFFFFu;  // sibling link "none"

// ---- tag header (1024 bytes; the tag directory's header has the same form) ----
inline constexpr size_t kHdrRoot = 0;          // uint32 LE: root page offset
inline constexpr size_t kHdrFreeList = 4;      // uint32 LE: first free page (directory only)
inline constexpr size_t kHdrCounter = 8;       // uint32 BE: update counter
inline constexpr size_t kHdrKeyLen = 12;       // uint16 LE
inline constexpr size_t kHdrOptions = 14;      // uint8
inline constexpr size_t kHdrSignature = 15;    // uint8
inline constexpr size_t kHdrIgnoreCase = 499;  // uint8
inline constexpr size_t kHdrDescending = 502;  // uint16 LE: 0 ascending, 1 descending
inline constexpr size_t kHdrForOffset = 504;   // uint16 LE: condition offset in the pool
inline constexpr size_t kHdrForLen = 506;      // uint16 LE: condition length + 1
inline constexpr size_t kHdrKeyOffset = 508;   // uint16 LE: key text offset in the pool
inline constexpr size_t kHdrKeyExprLen = 510;  // uint16 LE: key text length + 1
inline constexpr size_t kHdrPool = 512;        // expression area, 512 bytes
inline constexpr size_t kPoolSize = 512;

inline constexpr uint8_t kOptUnique = 0x01;
inline constexpr uint8_t kOptFor = 0x08;
inline constexpr uint8_t kOptCompact = 0x20;
inline constexpr uint8_t kOptCompound = 0x40;
inline constexpr uint8_t kOptDirectory = 0x80;
inline constexpr uint8_t kSignature = 1;

inline constexpr int kDirKeyLen = 10;    // tag names, blank padded
inline constexpr int kMaxTagName = 10;
inline constexpr int kMaxKeyLen = 240;
inline constexpr int kMaxExprText = 510;  // key text plus condition text

// ---- page, common part ----
inline constexpr size_t kPgAttr = 0;    // uint16 LE
inline constexpr size_t kPgCount = 2;   // uint16 LE
inline constexpr size_t kPgLeft = 4;    // uint32 LE
inline constexpr size_t kPgRight = 8;   // uint32 LE
inline constexpr uint16_t kAttrRoot = 0x01;
inline constexpr uint16_t kAttrLeaf = 0x02;

// ---- branch page: from offset 12, entries of key + recno BE + child BE ----
inline constexpr size_t kBranchEntries = 12;
inline constexpr size_t kBranchArea = kPageSize - kBranchEntries;  // 500
inline constexpr int branchCapacity(int keyLen) { return int(kBranchArea) / (keyLen + 8); }

// ---- compact leaf page ----
inline constexpr size_t kLfFree = 12;       // uint16 LE
inline constexpr size_t kLfRecMask = 14;    // uint32 LE
inline constexpr size_t kLfDupMask = 18;    // uint8
inline constexpr size_t kLfTrailMask = 19;  // uint8
inline constexpr size_t kLfRecBits = 20;    // uint8
inline constexpr size_t kLfDupBits = 21;    // uint8
inline constexpr size_t kLfTrailBits = 22;  // uint8
inline constexpr size_t kLfEntryBytes = 23; // uint8
inline constexpr size_t kLfArea = 24;
inline constexpr size_t kLfAreaSize = kPageSize - kLfArea;  // 488

// Number of bits needed to write k (k >= 1).
inline int bitsFor(uint32_t k) {
  int b = 0;
  while (k) { ++b; k >>= 1; }
  return b == 0 ? 1 : b;
}

// The bit widths of a leaf's entries.
struct LeafShape {
  int recBits = 0;
  int dupBits = 0;
  int trailBits = 0;
  int entryBytes = 0;
  uint32_t recMask() const { return recBits >= 32 ? 0xFFFFFFFFu : (1u << recBits) - 1; }
};

// The shape this engine writes for key length k whose entries must hold `maxRecno`:
// 3-byte entries with 24 - 2b record bits, grown a byte at a time while the mask is
// smaller than the record number.
inline LeafShape leafShapeFor(int keyLen, uint32_t maxRecno) {
  LeafShape s;
  s.dupBits = s.trailBits = bitsFor(uint32_t(keyLen));
  s.entryBytes = 3;
  s.recBits = 24 - 2 * s.dupBits;
  while (s.recBits < 32 && s.recMask() < maxRecno) {
    ++s.entryBytes;
    s.recBits += 8;
  }
  if (s.recBits > 32) {  // keys this long cannot need more than 32 record bits
    s.recBits = 32;
  }
  return s;
}

// ---- key encodings ----
// Number as an 8-byte sortable double: big-endian IEEE, top bit flipped for zero and
// positive values, every bit inverted for negative ones; negative zero is zero.
inline void encodeNumber(double v, unsigned char out[8]) {
  if (v == 0) v = 0;  // folds -0.0
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  if (bits & 0x8000000000000000ull)
    bits = ~bits;
  else
    bits |= 0x8000000000000000ull;
  for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
}
inline double decodeNumber(const unsigned char in[8]) {
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits = (bits << 8) | in[i];
  if (bits & 0x8000000000000000ull)
    bits &= ~0x8000000000000000ull;
  else
    bits = ~bits;
  double v;
  std::memcpy(&v, &bits, 8);
  return v;
}
inline std::string numberKey(double v) {
  std::string s(8, '\0');
  encodeNumber(v, reinterpret_cast<unsigned char*>(s.data()));
  return s;
}

// Pad byte of a key type: blank for character keys, zero for the others.
inline char padByte(char keyType) { return keyType == 'C' ? ' ' : '\0'; }

}  // namespace engine::cdx
