#include "engine/fpt_memo.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/dbf_format.h"

namespace engine {

using namespace dbf;

static std::vector<uint8_t> freshHeader() {
  std::vector<uint8_t> h(kMemoHeaderSize, 0);
  putBE32(&h[kMemoOffNextFree], kMemoFirstBlock);
  putBE32(&h[kMemoOffBlockSize], kMemoBlockSize);
  std::memcpy(&h[kMemoOffSignature], kMemoSignature, sizeof kMemoSignature);
  std::memcpy(&h[kMemoOffFlexMark], kMemoFlexMark, sizeof kMemoFlexMark);
  return h;
}

int MemoFile::createFile(const std::string& path) {
  File f;
  if (int e = f.create(path)) return e;
  auto h = freshHeader();
  if (!f.pwrite(h.data(), h.size(), 0)) return f.lastError() ? f.lastError() : EIO;
  return 0;
}

int MemoFile::open(const std::string& path, bool writable, File::Lock lock) {
  if (int e = file_.open(path, writable, lock)) return e;
  writable_ = writable;
  if (!readHeader()) {
    file_.close();
    return EINVAL;
  }
  return 0;
}

int MemoFile::openDbt(const std::string& path, File::Lock lock) {
  if (int e = file_.open(path, false, lock)) return e;
  writable_ = false;
  dbt_ = true;
  blockSize_ = 512;
  firstBlock_ = 1;
  fileSize_ = file_.size();
  nextFree_ = uint32_t(std::min<uint64_t>((fileSize_ + 511) / 512, UINT32_MAX));
  flex_ = false;
  return 0;
}

void MemoFile::close() {
  flush();  // the table flushes first and reports errors; this only keeps nothing back
  gathered_.clear();
  gathering_ = false;
  headerDirty_ = false;
  shrunk_ = false;
  setReadAhead(false);
  file_.close();
  dbt_ = false;
  free_.clear();
  listBlock_ = 0;
}

bool MemoFile::readHeader() {
  uint8_t h[kMemoHeaderSize] = {};
  long long got = file_.pread(h, sizeof h, 0);
  if (got < 8) return false;
  fileSize_ = file_.size();
  nextFree_ = getBE32(&h[kMemoOffNextFree]);
  blockSize_ = getBE32(&h[kMemoOffBlockSize]);
  // FoxPro keeps the block size as a 16-bit number at offset 6.
  if (blockSize_ == 0 || blockSize_ > 0x10000) blockSize_ = uint32_t(h[6]) << 8 | h[7];
  if (blockSize_ == 0) blockSize_ = kMemoBlockSize;
  flex_ = got >= 522 && std::memcmp(&h[kMemoOffFlexMark], kMemoFlexMark, sizeof kMemoFlexMark) == 0;
  // Data blocks start after the header: 1024 bytes in our layout, 512 in FoxPro's.
  firstBlock_ = blocksFor(flex_ ? kMemoHeaderSize : 512);
  if (firstBlock_ == 0) firstBlock_ = 1;
  uint64_t endBlocks = (fileSize_ + blockSize_ - 1) / blockSize_;
  if (nextFree_ < firstBlock_) nextFree_ = firstBlock_;
  // A next-free number beyond the file's end would place memos far out: keep it inside.
  if (nextFree_ > endBlocks)
    nextFree_ =
        uint32_t(std::max<uint64_t>(firstBlock_, std::min<uint64_t>(endBlocks, UINT32_MAX)));
  free_.clear();
  listBlock_ = 0;
  listBlocks_ = 0;
  if (flex_) loadFreeList(getBE32(&h[kMemoOffFreeList]));
  // A next-free number below the file's end would place memos over blocks in use and
  // cut the file below them: the file's end counts then. Only the free-block list that
  // this engine keeps right after the next free block may lie beyond it.
  const bool listAtEnd = listBlock_ != 0 && uint64_t(listBlock_) + listBlocks_ >= endBlocks;
  if (nextFree_ < endBlocks && !listAtEnd) {
    nextFree_ = uint32_t(std::min<uint64_t>(endBlocks, UINT32_MAX));
    free_.clear();
    listBlock_ = 0;
    listBlocks_ = 0;
  }
  return true;
}

void MemoFile::loadFreeList(uint32_t block) {
  if (block != nextFree_) return;  // the list is kept right after the last memo
  uint64_t off = uint64_t(block) * blockSize_;
  uint8_t head[8];
  if (file_.pread(head, 8, off) != 8 || std::memcmp(head, kFreeListMagic, 4) != 0) return;
  uint32_t n = getBE32(head + 4);
  uint64_t bytes = 8 + uint64_t(n) * 8;
  if (off + bytes > fileSize_) return;
  std::vector<uint8_t> runs(size_t(n) * 8);
  if (n && file_.pread(runs.data(), runs.size(), off + 8) != (long long)runs.size()) return;
  std::map<uint32_t, uint32_t> list;
  uint64_t lastEnd = firstBlock_;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t s = getBE32(&runs[i * 8]), len = getBE32(&runs[i * 8 + 4]);
    if (len == 0 || s < lastEnd || uint64_t(s) + len > nextFree_) return;  // not a sound list
    list[s] = len;
    lastEnd = uint64_t(s) + len;
  }
  free_ = std::move(list);
  listBlock_ = block;
  listBlocks_ = blocksFor(bytes);
}

// Bytes of the file outside the gathered blocks, through the read-ahead window when
// it is on.
static constexpr size_t kWindowBytes = 1 << 20;
static constexpr size_t kGatherBytes = 1 << 20;

long long MemoFile::fetch(void* outp, size_t n, uint64_t off) const {
  char* out = static_cast<char*>(outp);
  const uint64_t gatherOff = uint64_t(gatherStart_) * blockSize_;
  const bool gathered = !gathered_.empty();
  size_t done = 0;
  // The part that lies before the gathered blocks comes from the file.
  size_t fromFile = n;
  if (gathered) fromFile = off >= gatherOff ? 0 : size_t(std::min<uint64_t>(n, gatherOff - off));
  while (done < fromFile) {
    uint64_t at = off + done;
    size_t want = fromFile - done;
    long long got;
    // The window is as large as the file when that is smaller (a small memo file takes
    // a small buffer); it holds bytes as read, so it is not cleared first.
    if (!window_) windowCap_ = size_t(std::clamp<uint64_t>(fileSize_, 4096, kWindowBytes));
    if (!readAhead_ || want > windowCap_) {
      got = file_.pread(out + done, want, at);
    } else {
      if (at < windowOff_ || at + want > windowOff_ + windowLen_) {
        if (!window_) window_ = std::make_unique_for_overwrite<char[]>(windowCap_);
        long long w = file_.pread(window_.get(), windowCap_, at);
        windowLen_ = 0;
        if (w < 0) return -1;
        windowLen_ = size_t(w);
        windowOff_ = at;
      }
      got = (long long)std::min<uint64_t>(want, windowOff_ + windowLen_ - at);
      std::memcpy(out + done, window_.get() + (at - windowOff_), size_t(got));
    }
    if (got < 0) return -1;
    done += size_t(got);
    if (got == 0 || (size_t(got) < want && !gathered)) return (long long)done;
    if (size_t(got) < want) {
      // A hole before the gathered blocks reads as zero bytes.
      std::memset(out + done, 0, fromFile - done);
      done = fromFile;
    }
  }
  if (gathered && done < n) {
    uint64_t rel = off + done - gatherOff;
    if (rel < gathered_.size()) {
      size_t k = size_t(std::min<uint64_t>(n - done, gathered_.size() - rel));
      std::memcpy(out + done, gathered_.data() + rel, k);
      done += k;
    }
  }
  return (long long)done;
}

// Block types a memo can have: picture, text and object, and the values of other kinds.
static bool knownBlockType(uint32_t type) {
  switch (type) {
    case kMemoPicture:
    case kMemoText:
    case kMemoObject:
    case kMemoTrue:
    case kMemoFalse:
    case kMemoDate:
    case kMemoInt1:
    case kMemoInt2:
    case kMemoInt4:
    case kMemoDouble:
      return true;
    default:
      return false;
  }
}

bool MemoFile::readRaw(uint32_t block, uint32_t& type, std::string& data) const {
  type = kMemoText;
  data.clear();
  if (block == 0) return true;
  uint64_t off = uint64_t(block) * blockSize_;
  if (dbt_) {
    // The text runs up to its 0x1A end mark (or the end of the file).
    if (off >= fileSize_) return false;
    char chunk[4096];
    while (off < fileSize_) {
      long long got = fetch(chunk, sizeof chunk, off);
      if (got <= 0) return false;
      const void* end = std::memchr(chunk, 0x1A, size_t(got));
      if (end) {
        data.append(chunk, size_t(static_cast<const char*>(end) - chunk));
        break;
      }
      data.append(chunk, size_t(got));
      off += uint64_t(got);
    }
    return true;
  }
  if (block < firstBlock_ || off + kMemoBlockHeader > fileSize_) return false;
  // One read usually brings the block header and the whole text.
  char head[512];
  long long got = fetch(head, sizeof head, off);
  if (got < (long long)kMemoBlockHeader) return false;
  uint32_t len = getBE32(head + 4);
  type = getBE32(head);
  if (!knownBlockType(type) || off + kMemoBlockHeader + len > fileSize_) return false;
  if (kMemoBlockHeader + len <= uint64_t(got)) {
    data.assign(head + kMemoBlockHeader, len);
  } else {
    data.resize(len);
    if (fetch(data.data(), len, off + kMemoBlockHeader) != (long long)len) return false;
  }
  return true;
}

bool MemoFile::read(uint32_t block, rt::Value& out) const {
  out = std::string();
  if (block == 0) return true;
  uint32_t type;
  std::string data;
  if (!readRaw(block, type, data)) return false;
  if (dbt_) {
    out = std::move(data);
    return true;
  }
  uint32_t len = uint32_t(data.size());
  auto leInt = [&](size_t n) -> double {
    int64_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= int64_t(uint8_t(data[i])) << (8 * i);
    int shift = int(64 - 8 * n);
    return double((v << shift) >> shift);  // sign-extend
  };
  switch (type) {
    case kMemoTrue:
      out = true;
      break;
    case kMemoFalse:
      out = false;
      break;
    case kMemoDate:
      out = rt::Date{len >= 4 ? int32_t(getLE32(data.data())) : 0};
      break;
    case kMemoInt1:
      out = len >= 1 ? leInt(1) : 0.0;
      break;
    case kMemoInt2:
      out = len >= 2 ? leInt(2) : 0.0;
      break;
    case kMemoInt4:
      out = len >= 4 ? leInt(4) : 0.0;
      break;
    case kMemoDouble: {
      double d = 0;
      if (len >= 8) {
        uint64_t bits = getLE64(data.data());
        std::memcpy(&d, &bits, 8);
      }
      out = d;
      break;
    }
    default:
      out = std::move(data);
      break;  // text, picture and object blocks: the bytes
  }
  return true;
}

// Encodes a value as a memo block: type and data. False for kinds a memo cannot hold.
static bool encode(const rt::Value& v, uint32_t& type, std::string& data) {
  data.clear();
  if (auto* s = std::get_if<std::string>(&v)) {
    type = kMemoText;
    data = *s;
  } else if (auto* b = std::get_if<bool>(&v)) {
    type = *b ? kMemoTrue : kMemoFalse;
  } else if (auto* d = std::get_if<rt::Date>(&v)) {
    type = kMemoDate;
    data.resize(4);
    putLE32(data.data(), uint32_t(d->jd));
  } else if (auto* n = std::get_if<double>(&v)) {
    double x = *n;
    if (std::isfinite(x) && x == std::floor(x) && x >= -2147483648.0 && x <= 2147483647.0) {
      int64_t i = int64_t(x);
      size_t bytes = (i >= -128 && i <= 127) ? 1 : (i >= -32768 && i <= 32767) ? 2 : 4;
      type = bytes == 1 ? kMemoInt1 : bytes == 2 ? kMemoInt2 : kMemoInt4;
      data.resize(bytes);
      for (size_t k = 0; k < bytes; ++k) data[k] = char(uint8_t(uint64_t(i) >> (8 * k)));
    } else {
      type = kMemoDouble;
      uint64_t bits;
      std::memcpy(&bits, &x, 8);
      data.resize(8);
      putLE64(data.data(), bits);
    }
  } else {
    return false;
  }
  return true;
}

void MemoFile::addFree(uint32_t s, uint32_t n) {
  if (n == 0) return;
  auto next = free_.lower_bound(s);
  if (next != free_.end() && next->first < s + n) return;  // overlaps: not a sound pointer
  if (next != free_.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second > s) return;
    if (prev->first + prev->second == s) {  // merge with the run before
      s = prev->first;
      n += prev->second;
      free_.erase(prev);
    }
  }
  if (next != free_.end() && next->first == s + n) {  // merge with the run after
    n += next->second;
    free_.erase(next);
  }
  if (uint64_t(s) + n >= nextFree_) {
    nextFree_ = s;  // the run reaches the end: give it back to the file
  } else {
    free_[s] = n;
  }
  // A run that now ends at the next free block goes back to the file as well.
  while (!free_.empty()) {
    auto last = std::prev(free_.end());
    if (last->first + last->second != nextFree_) break;
    nextFree_ = last->first;
    free_.erase(last);
  }
}

void MemoFile::release(uint32_t block) {
  if (block < firstBlock_ || block >= nextFree_) return;
  uint8_t head[8];
  if (fetch(head, 8, uint64_t(block) * blockSize_) != 8) return;
  uint64_t blocks = blocksFor(kMemoBlockHeader + uint64_t(getBE32(head + 4)));
  if (uint64_t(block) + blocks > nextFree_) return;  // not a memo this file holds
  addFree(block, uint32_t(blocks));
}

uint32_t MemoFile::allocate(uint32_t blocks) {
  auto best = free_.end();
  for (auto it = free_.begin(); it != free_.end(); ++it) {
    if (it->second >= blocks && (best == free_.end() || it->second < best->second)) best = it;
  }
  if (best != free_.end()) {
    uint32_t s = best->first, len = best->second;
    free_.erase(best);
    if (len > blocks) free_[s + blocks] = len - blocks;
    return s;
  }
  uint32_t s = nextFree_;
  nextFree_ += blocks;
  return s;
}

bool MemoFile::writeBlock(uint32_t block, uint32_t type, const std::string& data) {
  windowLen_ = 0;
  uint64_t used = kMemoBlockHeader + data.size();
  uint64_t total = uint64_t(blocksFor(used)) * blockSize_;
  std::string out;
  out.resize(size_t(used));
  putBE32(out.data(), type);
  putBE32(out.data() + 4, uint32_t(data.size()));
  std::memcpy(out.data() + kMemoBlockHeader, data.data(), data.size());
  uint64_t off = uint64_t(block) * blockSize_;
  if (!file_.pwrite(out.data(), out.size(), off)) return false;
  if (used < total) {
    // The fill byte at the last byte of the last block keeps the file on a block boundary.
    char fill = char(kMemoFill);
    if (!file_.pwrite(&fill, 1, off + total - 1)) return false;
  }
  if (off + total > fileSize_) fileSize_ = off + total;
  return true;
}

// The free-block list lives in the blocks right after the next free block: it never
// takes a free run, and the next memo placed at the end simply overwrites it (the list
// is written anew after every memo write). The file ends after the list.
bool MemoFile::storeFreeList() {
  if (!flex_) return true;  // another program's header layout: the list stays in memory
  listBlock_ = 0;
  listBlocks_ = 0;
  uint64_t end = uint64_t(nextFree_) * blockSize_;
  if (!free_.empty()) {
    uint32_t blocks = blocksFor(8 + uint64_t(free_.size()) * 8);
    std::string out(size_t(blocks) * blockSize_, '\0');
    std::memcpy(out.data(), kFreeListMagic, 4);
    putBE32(out.data() + 4, uint32_t(free_.size()));
    size_t i = 8;
    for (auto& [s, n] : free_) {
      putBE32(out.data() + i, s);
      putBE32(out.data() + i + 4, n);
      i += 8;
    }
    if (!file_.pwrite(out.data(), out.size(), end)) return false;
    listBlock_ = nextFree_;
    listBlocks_ = blocks;
    end += out.size();
  }
  uint8_t ptr[4];
  putBE32(ptr, listBlock_);
  if (!file_.pwrite(ptr, 4, kMemoOffFreeList)) return false;
  if (fileSize_ > end && !file_.truncate(end)) return false;
  fileSize_ = end;
  return true;
}

bool MemoFile::writeHeader() {
  uint8_t nf[4];
  putBE32(nf, nextFree_);
  return file_.pwrite(nf, 4, kMemoOffNextFree);
}

bool MemoFile::write(uint32_t oldBlock, const rt::Value& v, uint32_t& newBlock) {
  newBlock = 0;
  if (dbt_ || !writable_) return false;
  uint32_t type;
  std::string data;
  if (!encode(v, type, data)) return true;  // the caller checks the kind first
  return writeRaw(oldBlock, type, data, newBlock);
}

bool MemoFile::writeRaw(uint32_t oldBlock, uint32_t type, const std::string& data,
                        uint32_t& newBlock) {
  newBlock = 0;
  if (dbt_ || !writable_) return false;
  const bool empty = type == kMemoText && data.empty();
  if (oldBlock == 0 && empty) return true;  // nothing to give up, nothing to store
  windowLen_ = 0;
  uint32_t before = nextFree_;
  // A write that does not complete gives nothing away: the runs, the next free block
  // and the file's end go back to what they were (the old memo stays where it is).
  const uint64_t sizeBefore = fileSize_;
  std::map<uint32_t, uint32_t> runsBefore;
  if (oldBlock != 0 || !free_.empty()) runsBefore = free_;
  auto failed = [&] {
    free_ = std::move(runsBefore);
    nextFree_ = std::min(before, std::max(firstBlock_, blocksFor(fileSize_)));
    fileSize_ = std::min(fileSize_, sizeBefore);
    file_.truncate(fileSize_);
    writeHeader();
    return false;
  };
  release(oldBlock);
  if (!empty) {
    const uint32_t blocks = blocksFor(kMemoBlockHeader + data.size());
    const uint32_t end = nextFree_;
    const uint32_t at = allocate(blocks);
    const bool contiguous =
        gathered_.empty() || uint64_t(gatherStart_) * blockSize_ + gathered_.size() ==
                                 uint64_t(at) * blockSize_;
    if (gathering_ && at == end && contiguous) {
      if (gathered_.empty()) gatherStart_ = at;
      const size_t base = gathered_.size();
      const uint64_t used = kMemoBlockHeader + data.size();
      const size_t total = size_t(blocks) * blockSize_;
      gathered_.resize(base + total, '\0');
      char* p = gathered_.data() + base;
      putBE32(p, type);
      putBE32(p + 4, uint32_t(data.size()));
      std::memcpy(p + kMemoBlockHeader, data.data(), data.size());
      if (used < total) p[total - 1] = char(kMemoFill);
      uint64_t fileEnd = uint64_t(at + blocks) * blockSize_;
      if (fileEnd > fileSize_) fileSize_ = fileEnd;
      if (gathered_.size() >= kGatherBytes && !flushGathered()) return failed();
    } else {
      if (!flushGathered() || !writeBlock(at, type, data)) return failed();
    }
    newBlock = at;
  }
  if (gathering_) {
    headerDirty_ = true;
    shrunk_ = shrunk_ || nextFree_ < before;
    return true;
  }
  if (!writeHeader() || !storeFreeList()) return failed();
  if (!flex_ && nextFree_ < before) {
    // The last blocks became free: the file is cut at the next free block.
    uint64_t end = uint64_t(nextFree_) * blockSize_;
    if (fileSize_ > end && !file_.truncate(end)) return false;
    fileSize_ = std::min(fileSize_, end);
  }
  return true;
}

bool MemoFile::flushGathered() {
  if (gathered_.empty()) return true;
  windowLen_ = 0;
  const uint64_t at = uint64_t(gatherStart_) * blockSize_;
  bool ok = file_.pwrite(gathered_.data(), gathered_.size(), at);
  gathered_.clear();
  if (!ok) {
    // The gathered memos are lost: the file ends where they began.
    nextFree_ = std::min(nextFree_, gatherStart_);
    fileSize_ = at;
    file_.truncate(at);
  }
  return ok;
}

bool MemoFile::flush() {
  if (!file_.isOpen() || !writable_) return true;
  if (!flushGathered()) return false;
  if (!headerDirty_) return true;
  if (!writeHeader() || !storeFreeList()) return false;
  if (!flex_ && shrunk_) {
    uint64_t end = uint64_t(nextFree_) * blockSize_;
    if (fileSize_ > end && !file_.truncate(end)) return false;
    fileSize_ = std::min(fileSize_, end);
  }
  headerDirty_ = false;
  shrunk_ = false;
  return true;
}

bool MemoFile::setGathering(bool on) {
  bool ok = on || flush();
  gathering_ = on;
  return ok;
}

void MemoFile::setReadAhead(bool on) const {
  readAhead_ = on;
  windowLen_ = 0;
  if (!on) window_.reset();
}

bool MemoFile::zap() {
  gathered_.clear();
  windowLen_ = 0;
  headerDirty_ = false;
  shrunk_ = false;
  auto h = freshHeader();
  if (!file_.truncate(0) || !file_.pwrite(h.data(), h.size(), 0)) return false;
  fileSize_ = h.size();
  blockSize_ = kMemoBlockSize;
  nextFree_ = kMemoFirstBlock;
  firstBlock_ = kMemoFirstBlock;
  flex_ = true;
  free_.clear();
  listBlock_ = 0;
  listBlocks_ = 0;
  return true;
}

}  // namespace engine
