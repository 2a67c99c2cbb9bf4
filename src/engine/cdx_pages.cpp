/*
 * Converts compound-index pages and tag headers between their on-disk bytes and the LeafNode,
 * BranchNode and TagHeader structures. A leaf page holds fixed-width little-endian entries from
 * the front, each packing a record number, a count of bytes shared with the previous key and a
 * count of trailing pad bytes, while the remaining key bytes are stacked backward from the page
 * end. decodeLeaf rebuilds each full key from the one before it, and leafRecnos reads only the
 * record numbers. packKey is used by both leafBytes and encodeLeaf, so a size computed in advance
 * matches what encoding writes. Branch pages hold whole keys followed by a big-endian record
 * number and child page.
 */
#include "engine/cdx_pages.h"

#include <algorithm>
#include <cstring>

namespace engine::cdx {

namespace {

uint64_t readEntry(const unsigned char* p, int bytes) {
  uint64_t v = 0;
  // Entries are little-endian: bytes 34 12 00 with bytes = 3 give 0x1234.
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void writeEntry(unsigned char* p, int bytes, uint64_t v) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// The 64-bit case avoids shifting by the full width; maskOf(0) is 0 and maskOf(12) is 0xFFF.
uint64_t maskOf(int bits) { return bits >= 64 ? ~0ull : (1ull << bits) - 1; }

}  // namespace

bool decodeLeaf(const unsigned char* page, int keyLen, char pad, LeafNode& out) {
  out.clear();
  out.attr = getLE16(page + kPgAttr);
  const int n = getLE16(page + kPgCount);
  out.left = getLE32(page + kPgLeft);
  out.right = getLE32(page + kPgRight);
  LeafShape& s = out.shape;
  s.recBits = page[kLfRecBits];
  s.dupBits = page[kLfDupBits];
  s.trailBits = page[kLfTrailBits];
  s.entryBytes = page[kLfEntryBytes];
  if (keyLen < 1 || keyLen > kMaxKeyLen) return false;
  // An empty leaf returns before its width bytes are checked, so it may carry any values there.
  if (n == 0) return true;  // an empty leaf's widths do not matter
  // All three fields must fit inside one entry, and a record number must fit 32 bits.
  if (s.entryBytes < 1 || s.entryBytes > 8 || s.recBits > 32 || s.dupBits > 8 ||
      s.trailBits > 8 || s.recBits + s.dupBits + s.trailBits > s.entryBytes * 8)
    return false;
  const size_t entriesEnd = kLfArea + size_t(n) * size_t(s.entryBytes);
  if (entriesEnd > kPageSize) return false;
  const uint64_t rm = maskOf(s.recBits), dm = maskOf(s.dupBits), tm = maskOf(s.trailBits);
  out.recnos.resize(size_t(n));
  out.keys.resize(size_t(n) * size_t(keyLen));
  size_t pos = kPageSize;
  // The first key has no predecessor, so any shared prefix it claims is taken from a run of pad
  // bytes.
  std::string prevPad(size_t(keyLen), pad);
  const char* prev = prevPad.data();
  for (int i = 0; i < n; ++i) {
    // Example with recBits 16, dupBits 4, trailBits 4: v = 0x2A0005 gives record 5, dup 10 and
    // trail 2.
    const uint64_t v = readEntry(page + kLfArea + size_t(i) * size_t(s.entryBytes), s.entryBytes);
    const uint32_t rec = uint32_t(v & rm);
    const int dup = int((v >> s.recBits) & dm);
    const int trail = int((v >> (s.recBits + s.dupBits)) & tm);
    if (dup > keyLen || trail > keyLen) return false;
    // Some writers count the shared prefix into the trailing pad run; the key is then
    // the previous key's start followed by pad bytes.
    const int keep = std::min(dup, keyLen - trail);
    // With keyLen 20, dup 10 and trail 2, 8 bytes come from the tail area; with keyLen 10, dup 6
    // and trail 7, keep drops to 3 and nothing is read.
    const size_t stored = size_t(keyLen - keep - trail);
    // Key bytes grow downward from the page end and must never reach into the entry area.
    if (pos < entriesEnd + stored) return false;
    pos -= stored;
    char* key = out.keys.data() + size_t(i) * size_t(keyLen);
    std::memcpy(key, prev, size_t(keep));
    std::memcpy(key + keep, page + pos, stored);
    std::memset(key + keep + stored, pad, size_t(trail));
    out.recnos[size_t(i)] = rec;
    // prev points into out.keys, whose size was fixed above, so the pointer stays valid for the
    // next key.
    prev = key;
  }
  return true;
}

bool leafRecnos(const unsigned char* page, std::vector<uint32_t>& out) {
  out.clear();
  const int n = getLE16(page + kPgCount);
  if (n == 0) return true;
  // Checks the same widths as decodeLeaf, but needs no key length because keys are never rebuilt.
  const int recBits = page[kLfRecBits], dupBits = page[kLfDupBits], trailBits = page[kLfTrailBits];
  const int bytes = page[kLfEntryBytes];
  if (bytes < 1 || bytes > 8 || recBits > 32 || dupBits > 8 || trailBits > 8 ||
      recBits + dupBits + trailBits > bytes * 8)
    return false;
  if (kLfArea + size_t(n) * size_t(bytes) > kPageSize) return false;
  const uint64_t rm = maskOf(recBits);
  out.resize(size_t(n));
  for (int i = 0; i < n; ++i)
    out[size_t(i)] = uint32_t(readEntry(page + kLfArea + size_t(i) * size_t(bytes), bytes) & rm);
  return true;
}

KeyPacking packKey(std::string_view key, const char* prev, int prevTrail, char pad) {
  KeyPacking k;
  k.keyLen = int(key.size());
  // Trailing pad is counted from the end: key "ABC   " with pad ' ' gives t = 3 and trail = 3.
  int t = k.keyLen;
  while (t > 0 && key[size_t(t - 1)] == pad) --t;
  k.trail = k.keyLen - t;
  // Without a previous key the shared count stays 0.
  if (prev) {
    // Readers elsewhere take the shared bytes from what the previous entry stores, so
    // the count stops where the previous key's pad run begins as well as at its own.
    const int limit = std::min(t, k.keyLen - prevTrail);
    int d = 0;
    while (d < limit && key[size_t(d)] == prev[d]) ++d;
    k.dup = d;
  }
  return k;
}

size_t leafBytes(const LeafNode& node, int keyLen, char pad, const LeafShape& shape) {
  // Fixed entry bytes plus each key's stored bytes, computed with the same packKey calls that
  // encodeLeaf makes.
  size_t total = node.size() * size_t(shape.entryBytes);
  const char* prev = nullptr;
  int prevTrail = 0;
  for (size_t i = 0; i < node.size(); ++i) {
    std::string_view k = node.key(i, keyLen);
    const KeyPacking p = packKey(k, prev, prevTrail, pad);
    total += size_t(p.stored());
    prev = k.data();
    prevTrail = p.trail;
  }
  return total;
}

bool encodeLeaf(const LeafNode& node, int keyLen, char pad, unsigned char* page) {
  const LeafShape& s = node.shape;
  // Zeroing first leaves every unused byte of the page at 0.
  std::memset(page, 0, kPageSize);
  putLE16(page + kPgAttr, node.attr);
  putLE16(page + kPgCount, uint16_t(node.size()));
  putLE32(page + kPgLeft, node.left);
  putLE32(page + kPgRight, node.right);
  putLE32(page + kLfRecMask, s.recMask());
  page[kLfDupMask] = static_cast<unsigned char>(maskOf(s.dupBits));
  page[kLfTrailMask] = static_cast<unsigned char>(maskOf(s.trailBits));
  page[kLfRecBits] = static_cast<unsigned char>(s.recBits);
  page[kLfDupBits] = static_cast<unsigned char>(s.dupBits);
  page[kLfTrailBits] = static_cast<unsigned char>(s.trailBits);
  page[kLfEntryBytes] = static_cast<unsigned char>(s.entryBytes);
  size_t entry = kLfArea;
  size_t pos = kPageSize;
  const char* prev = nullptr;
  int prevTrail = 0;
  for (size_t i = 0; i < node.size(); ++i) {
    std::string_view k = node.key(i, keyLen);
    const KeyPacking p = packKey(k, prev, prevTrail, pad);
    const uint32_t rec = node.recnos[i];
    // A record number too wide for the chosen shape makes encoding fail, so the caller must pick a
    // wider shape.
    if (rec > s.recMask()) return false;
    const size_t stored = size_t(p.stored());
    // Entries grow from the front and key bytes from the back; encoding fails as soon as the two
    // would overlap.
    if (entry + size_t(s.entryBytes) + stored > pos) return false;
    const uint64_t v = uint64_t(rec) | (uint64_t(p.dup) << s.recBits) |
                       (uint64_t(p.trail) << (s.recBits + s.dupBits));
    writeEntry(page + entry, s.entryBytes, v);
    entry += size_t(s.entryBytes);
    pos -= stored;
    std::memcpy(page + pos, k.data() + p.dup, stored);
    prev = k.data();
    prevTrail = p.trail;
  }
  // The gap left between the last entry and the lowest key bytes is recorded as free space.
  putLE16(page + kLfFree, uint16_t(pos - entry));
  return true;
}

bool decodeBranch(const unsigned char* page, int keyLen, BranchNode& out) {
  out.attr = getLE16(page + kPgAttr);
  const int n = getLE16(page + kPgCount);
  out.left = getLE32(page + kPgLeft);
  out.right = getLE32(page + kPgRight);
  // A count above the capacity for this key length would read entries past the page.
  if (keyLen < 1 || keyLen > kMaxKeyLen || n > branchCapacity(keyLen)) return false;
  out.recnos.resize(size_t(n));
  out.children.resize(size_t(n));
  out.keys.clear();
  out.keys.resize(size_t(n) * size_t(keyLen));
  for (int i = 0; i < n; ++i) {
    // Each branch entry is the key followed by two big-endian 32-bit values, record number then
    // child page.
    const unsigned char* e = page + kBranchEntries + size_t(i) * size_t(keyLen + 8);
    std::memcpy(out.keys.data() + size_t(i) * size_t(keyLen), e, size_t(keyLen));
    out.recnos[size_t(i)] = getBE32(e + keyLen);
    out.children[size_t(i)] = getBE32(e + keyLen + 4);
  }
  return true;
}

void encodeBranch(const BranchNode& node, int keyLen, char pad, unsigned char* page) {
  (void)pad;
  std::memset(page, 0, kPageSize);
  putLE16(page + kPgAttr, node.attr);
  putLE16(page + kPgCount, uint16_t(node.size()));
  putLE32(page + kPgLeft, node.left);
  putLE32(page + kPgRight, node.right);
  for (size_t i = 0; i < node.size(); ++i) {
    // Writes the same layout that decodeBranch reads.
    unsigned char* e = page + kBranchEntries + i * size_t(keyLen + 8);
    std::memcpy(e, node.keys.data() + i * size_t(keyLen), size_t(keyLen));
    putBE32(e + keyLen, node.recnos[i]);
    putBE32(e + keyLen + 4, node.children[i]);
  }
}

namespace {

// A NUL-ended text of the expression area; false when it does not lie inside it.
bool poolText(const unsigned char* pool, size_t off, size_t len, std::string& out) {
  out.clear();
  // Stored lengths include the ending NUL, so a length of 0 or 1 means an empty text.
  if (len <= 1) return true;
  if (off >= kPoolSize) return false;
  // The length is clamped to the pool end, and strnlen also stops at the first NUL.
  len = std::min(len, kPoolSize - off);
  const char* p = reinterpret_cast<const char*>(pool + off);
  out.assign(p, strnlen(p, len));
  return true;
}

}  // namespace

bool decodeHeader(const unsigned char* hdr, TagHeader& out) {
  out.root = getLE32(hdr + kHdrRoot);
  out.freeList = getLE32(hdr + kHdrFreeList);
  // The counter is read big-endian, unlike the little-endian fields around it.
  out.counter = getBE32(hdr + kHdrCounter);
  out.keyLen = getLE16(hdr + kHdrKeyLen);
  out.options = hdr[kHdrOptions];
  out.signature = hdr[kHdrSignature];
  out.ignoreCase = hdr[kHdrIgnoreCase] != 0;
  out.descending = getLE16(hdr + kHdrDescending) != 0;
  if (out.keyLen < 1 || out.keyLen > kMaxKeyLen) return false;
  const unsigned char* pool = hdr + kHdrPool;
  if (!poolText(pool, getLE16(hdr + kHdrKeyOffset), getLE16(hdr + kHdrKeyExprLen), out.keyText))
    return false;
  if (!poolText(pool, getLE16(hdr + kHdrForOffset), getLE16(hdr + kHdrForLen), out.forText))
    return false;
  return true;
}

void encodeHeader(const TagHeader& h, unsigned char* hdr) {
  std::memset(hdr, 0, kHeaderSize);
  putLE32(hdr + kHdrRoot, h.root);
  putLE32(hdr + kHdrFreeList, h.freeList);
  putBE32(hdr + kHdrCounter, h.counter);
  putLE16(hdr + kHdrKeyLen, uint16_t(h.keyLen));
  hdr[kHdrOptions] = h.options;
  hdr[kHdrSignature] = h.signature;
  hdr[kHdrIgnoreCase] = h.ignoreCase ? 1 : 0;
  putLE16(hdr + kHdrDescending, h.descending ? 1 : 0);
  // Two bytes are held back for the NULs after both texts; the memset above supplies them.
  const size_t keyLen = std::min(h.keyText.size(), kPoolSize - 2);
  const size_t forLen = std::min(h.forText.size(), kPoolSize - 2 - keyLen);
  // The key text sits at offset 0 and the FOR text just after its NUL: key "NAME" and an empty FOR
  // give key offset 0, length 5, and FOR offset 5, length 1.
  putLE16(hdr + kHdrForOffset, uint16_t(keyLen + 1));
  putLE16(hdr + kHdrForLen, uint16_t(forLen + 1));
  putLE16(hdr + kHdrKeyOffset, 0);
  putLE16(hdr + kHdrKeyExprLen, uint16_t(keyLen + 1));
  std::memcpy(hdr + kHdrPool, h.keyText.data(), keyLen);
  std::memcpy(hdr + kHdrPool + keyLen + 1, h.forText.data(), forLen);
}

}  // namespace engine::cdx
