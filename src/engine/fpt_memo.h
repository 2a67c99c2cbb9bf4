// The FPT memo file of one table: reads memo blocks by number and writes memos with
// block reuse through a free-block list (see docs/dbf-fpt.md for the layout).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "engine/file.h"
#include "rt/value.h"

namespace engine {

class MemoFile {
 public:
  // Creates (or empties) a memo file with its fresh 1024-byte header; errno or 0.
  static int createFile(const std::string& path);

  // Opens an existing memo file; errno or 0. Reading starts with the header.
  int open(const std::string& path, bool writable, File::Lock lock);
  // Opens a dBase III memo file (.dbt) for reading: 512-byte blocks, each text ended by
  // 0x1A. Such files are read only; write() then fails.
  int openDbt(const std::string& path, File::Lock lock);
  bool isDbt() const { return dbt_; }
  bool isOpen() const { return file_.isOpen(); }
  const std::string& path() const { return file_.path(); }
  void close();

  // Reads the memo starting at block `block` (0 = none gives the empty text).
  // Returns false when the block or its length lies beyond the file, or the block is of
  // a type no memo has (corrupt pointer).
  bool read(uint32_t block, rt::Value& out) const;
  // The memo at `block` as stored: its block type and data bytes (a DBT text gives
  // type 1). Same failures as read().
  bool readRaw(uint32_t block, uint32_t& type, std::string& data) const;
  // Gives up the memo at oldBlock (0 = none) and stores v; newBlock is 0 for an empty
  // text. False on a write error (errno in lastError()).
  bool write(uint32_t oldBlock, const rt::Value& v, uint32_t& newBlock);
  // As write(), for a block of a given type and data (an empty text block stores none).
  bool writeRaw(uint32_t oldBlock, uint32_t type, const std::string& data, uint32_t& newBlock);
  // Back to a fresh header (table emptied).
  bool zap();
  // flush(), then forces the file to disk.
  bool sync() { return flush() && file_.sync(); }

  // Bulk transfers. With gathering on, memos placed at the end of the file are gathered
  // in memory and written one large block at a time; the header and the free-block list
  // are written by flush() (and when gathering ends). With read-ahead on, reads come
  // through a window of the file that moves forward in large steps, so that memos
  // read in file order cost one system call per window. Read-ahead is for files no one
  // writes meanwhile (this one's own writes drop the window).
  // Turning gathering off flushes; false when that write failed.
  bool setGathering(bool on);
  void setReadAhead(bool on) const;
  // Writes what gathering holds, then the header and free-block list when they changed.
  bool flush();
  // Writes what gathering holds (the memos that records about to be written point to).
  // On a failure those memos are given up and the file ends where they began.
  bool writeGathered() { return flushGathered(); }
  int lastError() const { return file_.lastError(); }

  uint32_t blockSize() const { return blockSize_; }
  uint32_t nextFree() const { return nextFree_; }
  // Free runs start block -> block count (for tests).
  const std::map<uint32_t, uint32_t>& freeRuns() const { return free_; }

 private:
  bool readHeader();
  bool writeHeader();
  void release(uint32_t block);
  void addFree(uint32_t start, uint32_t blocks);
  void loadFreeList(uint32_t block);
  uint32_t allocate(uint32_t blocks);
  bool storeFreeList();
  uint32_t blocksFor(uint64_t bytes) const {
    return uint32_t((bytes + blockSize_ - 1) / blockSize_);
  }
  bool writeBlock(uint32_t block, uint32_t type, const std::string& data);
  // Bytes [off, off + n) of the file, from the gathered blocks, the read-ahead window or
  // the file; the count of bytes got (fewer at the end of the file), -1 on error.
  long long fetch(void* out, size_t n, uint64_t off) const;
  bool flushGathered();

  File file_;
  bool writable_ = false;
  uint32_t blockSize_ = 64;
  uint32_t nextFree_ = 16;
  uint32_t firstBlock_ = 16;
  uint32_t listBlock_ = 0;  // block holding the stored free-block list, 0 = none
  uint32_t listBlocks_ = 0;
  uint64_t fileSize_ = 0;
  bool flex_ = true;
  bool dbt_ = false;  // our 1024-byte header: the free-block list is stored in the file
  std::map<uint32_t, uint32_t> free_;
  // Gathered blocks not yet written: blocks gatherStart_ .. + gathered_.size() / blockSize_.
  bool gathering_ = false;
  std::string gathered_;
  uint32_t gatherStart_ = 0;
  bool headerDirty_ = false;  // next-free number and free-block list not yet written
  bool shrunk_ = false;       // the next free block moved back while gathering
  // Read-ahead window: file bytes windowOff_ .. windowOff_ + windowLen_.
  mutable bool readAhead_ = false;
  mutable std::unique_ptr<char[]> window_;
  mutable size_t windowCap_ = 0;  // bytes window_ holds
  mutable size_t windowLen_ = 0;
  mutable uint64_t windowOff_ = 0;
};

}  // namespace engine
