// A CDX writer with other choices than the engine's, for files "made elsewhere": the
// narrowest leaf entries the record numbers allow with every other leaf one byte wider,
// a shared prefix counted without regard to the trailing pad run, an update counter,
// and as many keys per page as the caller allows (so small tables give deep trees).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/cdx_format.h"

namespace cdxtest {

// A tag for build to write; its entries must be ascending and each key exactly keyLen bytes,
// padded with blanks for type 'C' and with zeros for any other type.
struct ForeignTag {
  ForeignTag(std::string n, std::string k, std::string f, int len, char t)
      : name(std::move(n)), keyText(std::move(k)), forText(std::move(f)), keyLen(len), type(t) {}
  std::string name, keyText, forText;
  int keyLen;
  char type;
  bool desc = false, unique = false;
  // Most entries per leaf and per branch page; a leaf also ends early when its 488 free bytes run
  // out, so small limits give deeper trees.
  size_t leafMax = 1000, branchMax = 1000;
  std::vector<std::pair<std::string, uint32_t>> entries;  // ascending
};

// Little-endian, like the leaf fields and header lengths; putB32 writes the big-endian branch
// numbers and the update counter.
inline void put16(std::string& f, size_t off, uint32_t v) {
  f[off] = char(v);
  f[off + 1] = char(v >> 8);
}
inline void put32(std::string& f, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) f[off + size_t(i)] = char(v >> (8 * i));
}
inline void putB32(std::string& f, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) f[off + size_t(i)] = char(v >> (24 - 8 * i));
}

// Leaves of the narrowest entries the record numbers allow, every other leaf one byte
// wider; the shared prefix is counted without regard to the trailing pad run.
struct Foreign {
  // The first 1024 bytes hold the directory's header, which build fills last.
  std::string f = std::string(1024, '\0');

  // Appends one zeroed 512-byte page and returns its file offset.
  uint32_t page() {
    const uint32_t off = uint32_t(f.size());
    f.append(512, '\0');
    return off;
  }

  // Writes leaves and branches for entries; returns the root.
  uint32_t tree(const std::vector<std::pair<std::string, uint32_t>>& es, int keyLen, char pad,
                size_t leafMax, size_t branchMax) {
    // Each duplicate and trailing count takes b bits.
    const int b = engine::cdx::bitsFor(uint32_t(keyLen));
    uint32_t maxRec = 1;
    for (auto& e : es) maxRec = std::max(maxRec, e.second);
    // eb is the smallest entry size whose record bits cover maxRec: with b = 4 and maxRec needing
    // 3 bits, 8*1-8 = 0 is too few and 8*2-8 = 8 suffices, so eb = 2.
    int eb = 1;
    while (8 * eb - 2 * b < engine::cdx::bitsFor(maxRec)) ++eb;
    struct Up {
      std::string key;
      uint32_t rec, page;
    };
    std::vector<Up> level;
    std::vector<uint32_t> pages;
    size_t i = 0;
    int leafNo = 0;
    // A do-while, so an empty tag still gets one empty leaf as its root.
    do {
      // Every other leaf is one byte wider, and the extra 8 bits go to the record number.
      const int e = eb + (leafNo++ % 2);
      const int recBits = 8 * e - 2 * b;
      const uint32_t off = page();
      pages.push_back(off);
      // Entries grow up from byte 24 and key bytes grow down from byte 512.
      size_t n = 0, pos = 512, ent = 24;
      std::string prev;
      while (i < es.size() && n < leafMax) {
        const std::string& k = es[i].first;
        int t = keyLen;
        while (t > 0 && k[size_t(t - 1)] == pad) --t;
        const int trail = keyLen - t;
        // dup counts bytes shared with the previous key, pad included, so dup + trail may pass
        // keyLen: a repeated "AB   " of length 5 gets dup 5 and trail 3, and stores nothing. The
        // first key of each leaf shares nothing.
        int dup = 0;
        if (n)
          while (dup < keyLen && k[size_t(dup)] == prev[size_t(dup)]) ++dup;
        const int stored = std::max(0, keyLen - dup - trail);
        // The leaf closes before the entry and its bytes would overlap, and the remaining keys
        // start the next leaf.
        if (ent + size_t(e) + size_t(stored) > pos) break;
        const uint64_t v =
            uint64_t(es[i].second) | uint64_t(dup) << recBits | uint64_t(trail) << (recBits + b);
        for (int j = 0; j < e; ++j) f[off + ent + size_t(j)] = char(v >> (8 * j));
        ent += size_t(e);
        pos -= size_t(stored);
        // Stores the bytes between the shared prefix and the pad run, just below the previous
        // key's bytes.
        f.replace(off + pos, size_t(stored),
                  k.substr(size_t(keyLen - trail - stored), size_t(stored)));
        prev = k;
        ++n;
        ++i;
      }
      put16(f, off, 2);
      put16(f, off + 2, uint32_t(n));
      put16(f, off + 12, uint32_t(pos - ent));
      // A 32-bit width takes all ones, because shifting 1u by 32 is undefined.
      put32(f, off + 14, recBits >= 32 ? 0xFFFFFFFFu : (1u << recBits) - 1);
      f[off + 18] = char((1 << b) - 1);
      f[off + 19] = char((1 << b) - 1);
      f[off + 20] = char(recBits);
      f[off + 21] = char(b);
      f[off + 22] = char(b);
      f[off + 23] = char(e);
      // Each leaf passes its last key and record up; only an empty tag's leaf passes an all-pad
      // key with record 0.
      if (n)
        level.push_back({es[i - 1].first, es[i - 1].second, off});
      else
        level.push_back({std::string(size_t(keyLen), pad), 0, off});
    } while (i < es.size());
    link(pages);
    // Adds branch levels until one page remains, each page taking up to branchMax children and
    // passing its last entry up.
    while (level.size() > 1) {
      std::vector<Up> up;
      std::vector<uint32_t> bp;
      for (size_t s = 0; s < level.size(); s += branchMax) {
        const uint32_t off = page();
        bp.push_back(off);
        const size_t end = std::min(level.size(), s + branchMax);
        put16(f, off + 2, uint32_t(end - s));
        for (size_t j = s; j < end; ++j) {
          // Each branch entry, from byte 12, is the key, then the record and the child page, both
          // big-endian; the attribute stays 0.
          const size_t e = off + 12 + (j - s) * size_t(keyLen + 8);
          f.replace(e, size_t(keyLen), level[j].key);
          putB32(f, e + size_t(keyLen), level[j].rec);
          putB32(f, e + size_t(keyLen) + 4, level[j].page);
        }
        up.push_back({level[end - 1].key, level[end - 1].rec, off});
      }
      link(bp);
      level = std::move(up);
    }
    // Sets the root bit on the top page, which is a leaf when one leaf held every entry.
    put16(f, level[0].page, uint32_t(uint8_t(f[level[0].page]) | 1));
    return level[0].page;
  }

  // Links a level's pages both ways, with 0xFFFFFFFF at either end.
  void link(const std::vector<uint32_t>& ps) {
    for (size_t j = 0; j < ps.size(); ++j) {
      put32(f, ps[j] + 4, j ? ps[j - 1] : 0xFFFFFFFFu);
      put32(f, ps[j] + 8, j + 1 < ps.size() ? ps[j + 1] : 0xFFFFFFFFu);
    }
  }

  // The expression area at off+512 holds the key text, a zero byte, and then the condition, so 504
  // gives where the condition starts, and 510 and 506 give each text's length plus one.
  void header(uint32_t off, uint32_t root, int keyLen, uint8_t options, bool desc,
              const std::string& key, const std::string& cond) {
    put32(f, off, root);
    putB32(f, off + 8, 17);  // an update counter, as shared files keep
    put16(f, off + 12, uint32_t(keyLen));
    f[off + 14] = char(options);
    f[off + 15] = 1;
    put16(f, off + 502, desc ? 1 : 0);
    put16(f, off + 504, uint32_t(key.size() + 1));
    put16(f, off + 506, uint32_t(cond.size() + 1));
    put16(f, off + 508, 0);
    put16(f, off + 510, uint32_t(key.size() + 1));
    f.replace(off + 512, key.size(), key);
    f.replace(off + 512 + key.size() + 1, cond.size(), cond);
  }

  // Reserves every tag header before any tree page, then writes each tag, and last the directory:
  // a tree of sorted ten-byte blank-padded names whose records are the header offsets.
  std::string build(std::vector<ForeignTag> tags) {
    std::vector<uint32_t> hdr;
    for (size_t t = 0; t < tags.size(); ++t) {
      hdr.push_back(uint32_t(f.size()));
      f.append(1024, '\0');
    }
    std::vector<std::pair<std::string, uint32_t>> names;
    for (size_t t = 0; t < tags.size(); ++t) {
      const ForeignTag& g = tags[t];
      const char pad = g.type == 'C' ? ' ' : '\0';
      const uint32_t root = tree(g.entries, g.keyLen, pad, g.leafMax, g.branchMax);
      // Options are 0x60, plus 1 when unique and plus 8 when there is a condition.
      header(hdr[t], root, g.keyLen,
             uint8_t(0x60 | (g.unique ? 1 : 0) | (g.forText.empty() ? 0 : 8)), g.desc, g.keyText,
             g.forText);
      std::string n = g.name;
      n.resize(10, ' ');
      names.emplace_back(n, hdr[t]);
    }
    std::sort(names.begin(), names.end());
    const uint32_t dirRoot = tree(names, 10, ' ', 1000, 1000);
    header(0, dirRoot, 10, 0xE0, false, "", "");
    return f;
  }
};

}  // namespace cdxtest
