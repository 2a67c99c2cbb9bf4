// One open CDX file: 512-byte pages through a small LRU cache with write-back, the
// free-page list kept in the directory header, and page allocation.
#pragma once

#include <cstdint>
#include <list>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/cdx_format.h"
#include "engine/file.h"

namespace engine::cdx {

// Thrown inside the CDX code when the file's bytes are impossible; the Order entry
// points turn it into the "Se detectó corrupción" error.
struct Corrupt : std::runtime_error {
  explicit Corrupt(const char* what) : std::runtime_error(what) {}
};
// Thrown when a read or write of the file fails (the entry points raise it).
struct IoFailure : std::runtime_error {
  bool write;
  explicit IoFailure(bool w) : std::runtime_error(w ? "write" : "read"), write(w) {}
};

class CdxFile {
 public:
  explicit CdxFile(File file);
  ~CdxFile();
  CdxFile(const CdxFile&) = delete;
  CdxFile& operator=(const CdxFile&) = delete;

  const std::string& path() const { return file_.path(); }
  uint64_t size() const { return end_; }
  uint32_t pageLimit() const { return uint32_t(end_ / kPageSize); }

  // The page at `off` (cached). Throws Corrupt for an offset outside the file or not
  // on a page boundary. The pointer stays valid until the next page call.
  const unsigned char* page(uint32_t off);
  // Page contents to write back (marks the page dirty).
  unsigned char* pageForWrite(uint32_t off);
  // A header (1024 bytes) read straight from the file into out.
  void readHeader(uint32_t off, unsigned char* out);
  void writeHeader(uint32_t off, const unsigned char* in);

  // A page for new contents: the first free page, or a new one at the end.
  uint32_t allocPage();
  // Puts a page on the free list.
  void freePage(uint32_t off);
  uint32_t freeHead() const { return freeHead_; }
  // Space for a tag header at the end of the file.
  uint32_t allocHeader();

  // Writes dirty pages and the free-list head; throws IoFailure.
  void flush();
  // Forgets cached pages (after the file was rewritten behind the cache).
  void resetCache();
  // The write counter: bumped by every page write (so cursors can tell stale pages).
  uint64_t version() const { return version_; }

 private:
  struct Slot {
    uint32_t off;
    bool dirty;
    unsigned char data[kPageSize];
  };
  Slot& slot(uint32_t off, bool load);
  void writeSlot(Slot& s);
  uint32_t allocHeaderLike(uint32_t bytes);
  bool freeListSound();

  File file_;
  uint64_t end_ = 0;
  uint32_t freeHead_ = 0;
  bool freeDirty_ = false;
  bool droppedList_ = false;
  uint64_t version_ = 0;
  static constexpr size_t kCapacity = 1024;
  std::list<Slot> lru_;  // front = most recent
  std::unordered_map<uint32_t, std::list<Slot>::iterator> map_;
};

}  // namespace engine::cdx
