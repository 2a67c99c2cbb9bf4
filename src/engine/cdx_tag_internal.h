// Helpers shared by the source files of CdxTag (cdx_index.cpp, cdx_navigate.cpp,
// cdx_key_counts.cpp, cdx_maintain.cpp); not part of the engine's interface.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/cdx_file.h"
#include "engine/cdx_format.h"
#include "engine/cdx_index.h"
#include "engine/dbf_table.h"
#include "rt/errors.h"

namespace engine::cdx {

constexpr int kMaxDepth = 32;  // far deeper than any real tree: a loop of child links

// The first of n ordered entries for which before(i) is false (n when there is none).
template <class Before>
size_t firstNotBefore(size_t n, Before before) {
  size_t lo = 0, hi = n;
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (before(mid))
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// The child page of entry i of a branch page (entries: key, record number, child).
inline uint32_t branchChild(const unsigned char* p, size_t i, int keyLen) {
  return getBE32(p + kBranchEntries + i * size_t(keyLen + 8) + size_t(keyLen) + 4);
}

// A record number that navigation hands out. One past the table's last record means
// that the index does not describe the table (a table cut short beside its index):
// corruption, not an empty order.
inline uint32_t heldRecord(const Table& table, uint32_t recno) {
  if (recno > table.recCount()) throw Corrupt("record past the end of the table");
  return recno;
}

// Runs f; a damaged page or a failed read or write becomes the error record of the
// tag's file, and the answer `dflt`.
template <class F, class R>
R CdxTag::guarded(F&& f, R dflt) {
  try {
    return f();
  } catch (const Corrupt&) {
    raiseCorrupt();
  } catch (const IoFailure& e) {
    invalidate();
    rt::raise(e.write ? rt::EG_WRITE : rt::EG_READ, "DBFCDX", e.write ? 1011 : 1010,
              file_->path());
  }
  return dflt;
}

}  // namespace engine::cdx
