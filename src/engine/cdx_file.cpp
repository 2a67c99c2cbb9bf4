/*
 * Caches a CDX file's 512-byte pages in an LRU list with write-back, and hands out pages from the
 * free list whose head lies at offset 4 of the directory header, or else from the file's end. The
 * constructor reads and checks that list. Every page access goes through slot, which evicts the
 * least recent page once 1024 are held, writing it first if dirty. pageForWrite and allocation
 * bump version_, and flush writes the free-list head, then the dirty pages in offset order.
 */
#include "engine/cdx_file.h"

#include <algorithm>
#include <cstring>

namespace engine::cdx {

CdxFile::CdxFile(File file) : file_(std::move(file)) {
  // Rounded down to whole pages: a 2600-byte file gives 2560, so a partial tail page is never
  // addressed.
  end_ = file_.size() / kPageSize * kPageSize;
  unsigned char hdr[8];
  if (file_.pread(hdr, 8, 0) == 8) {
    freeHead_ = getLE32(hdr + kHdrFreeList);
    if (!freeListSound()) {
      freeHead_ = 0;  // its pages are lost, nothing else is
      droppedList_ = true;  // written as empty with the first change
    }
  }
}

bool CdxFile::freeListSound() {
  // Every link inside the file, on a page boundary, and no page twice: a list that
  // loops would hand out a page that is already in use.
  std::unordered_map<uint32_t, bool> seen;
  // Both 0 and kNoPage end the list; any bad link drops the whole list.
  for (uint32_t off = freeHead_; off != 0 && off != kNoPage;) {
    if (off % kPageSize || off < kHeaderSize || uint64_t(off) + kPageSize > end_) return false;
    if (!seen.emplace(off, true).second) return false;
    unsigned char link[4];
    if (file_.pread(link, 4, off) != 4) return false;
    off = getLE32(link);
  }
  return true;
}

CdxFile::~CdxFile() {
  try {
    flush();
  } catch (...) {
  }
}

// A hit moves the slot to the front; a miss checks the offset against end_ first. With load false
// the data is left for the caller to fill.
CdxFile::Slot& CdxFile::slot(uint32_t off, bool load) {
  auto it = map_.find(off);
  if (it != map_.end()) {
    lru_.splice(lru_.begin(), lru_, it->second);
    return *it->second;
  }
  if (off % kPageSize || uint64_t(off) + kPageSize > end_) throw Corrupt("page offset");
  if (lru_.size() >= kCapacity) {
    Slot& victim = lru_.back();
    if (victim.dirty) writeSlot(victim);
    map_.erase(victim.off);
    lru_.pop_back();
  }
  lru_.emplace_front();
  Slot& s = lru_.front();
  s.off = off;
  s.dirty = false;
  map_[off] = lru_.begin();
  if (load) {
    const long long got = file_.pread(s.data, kPageSize, off);
    if (got < 0) {
      // Drops the half-made slot so no unread page stays cached.
      map_.erase(off);
      lru_.pop_front();
      throw IoFailure(false);
    }
    // A short read near the end of the file leaves the rest of the page zero.
    if (got < static_cast<long long>(kPageSize)) std::memset(s.data + got, 0, kPageSize - size_t(got));
  }
  return s;
}

void CdxFile::writeSlot(Slot& s) {
  if (!file_.pwrite(s.data, kPageSize, s.off)) throw IoFailure(true);
  s.dirty = false;
}

const unsigned char* CdxFile::page(uint32_t off) { return slot(off, true).data; }

unsigned char* CdxFile::pageForWrite(uint32_t off) {
  Slot& s = slot(off, true);
  s.dirty = true;
  ++version_;
  return s.data;
}

void CdxFile::readHeader(uint32_t off, unsigned char* out) {
  if (off % kPageSize || uint64_t(off) + kHeaderSize > end_) throw Corrupt("header offset");
  // Through the cache, so a header written since is seen.
  std::memcpy(out, page(off), kPageSize);
  std::memcpy(out + kPageSize, page(off + kPageSize), kPageSize);
}

void CdxFile::writeHeader(uint32_t off, const unsigned char* in) {
  std::memcpy(pageForWrite(off), in, kPageSize);
  std::memcpy(pageForWrite(off + kPageSize), in + kPageSize, kPageSize);
}

uint32_t CdxFile::allocPage() {
  if (freeHead_ != 0) {
    const uint32_t off = freeHead_;
    uint32_t next = getLE32(page(off));
    // A bad next link ends the list here instead of throwing.
    if (next == kNoPage || next % kPageSize || next < kHeaderSize || next >= end_) next = 0;
    freeHead_ = next;
    freeDirty_ = true;
    std::memset(pageForWrite(off), 0, kPageSize);
    return off;
  }
  return allocHeaderLike(kPageSize);
}

uint32_t CdxFile::allocHeader() { return allocHeaderLike(kHeaderSize); }

// end_ grows at once so slot accepts the new offsets; the pages reach the file only when they are
// written back.
uint32_t CdxFile::allocHeaderLike(uint32_t bytes) {
  const uint32_t off = uint32_t(end_);
  end_ += bytes;
  for (uint32_t p = off; p < off + bytes; p += kPageSize) {
    Slot& s = slot(p, false);
    std::memset(s.data, 0, kPageSize);
    s.dirty = true;
  }
  ++version_;
  return off;
}

void CdxFile::freePage(uint32_t off) {
  unsigned char* p = pageForWrite(off);
  std::memset(p, 0, kPageSize);
  putLE32(p, freeHead_);
  freeHead_ = off;
  freeDirty_ = true;
}

void CdxFile::flush() {
  bool any = freeDirty_;
  for (const Slot& s : lru_) any = any || s.dirty;
  if (!any) return;
  if (freeDirty_ || droppedList_) {
    putLE32(pageForWrite(0) + kHdrFreeList, freeHead_);
    freeDirty_ = droppedList_ = false;
  }
  // Pages in offset order, so a file that grew is written front to back.
  std::vector<Slot*> dirty;
  for (Slot& s : lru_)
    if (s.dirty) dirty.push_back(&s);
  std::sort(dirty.begin(), dirty.end(), [](Slot* a, Slot* b) { return a->off < b->off; });
  // writeSlot throws on the first failure, leaving later pages dirty.
  for (Slot* s : dirty) writeSlot(*s);
}

void CdxFile::resetCache() {
  flush();
  lru_.clear();
  map_.clear();
  ++version_;  // pages read from now on may differ from those decoded before
  // Re-read because the file may have grown behind the cache.
  end_ = file_.size() / kPageSize * kPageSize;
}

}  // namespace engine::cdx
