// Records of a DBF table: the record buffer, positioned reads with the read-ahead
// block, writes of the pending record, raw record access for bulk readers.
#include "engine/dbf_table.h"

#include <algorithm>
#include <cstring>

#include "engine/dbf_format.h"
#include "engine/errors.h"

namespace engine {

using namespace dbf;

// ---- record buffer -----------------------------------------------------------------

bool Table::goTo(uint32_t n) {
  bool ok = writePending();
  if (n == 0 || n > count_) {
    recno_ = count_ + 1;
    blankRecord(buf_.data());
    return ok;
  }
  bool back = n < recno_;
  recno_ = n;
  if (n > storedCount_ && !writeBatch()) {
    recno_ = count_ + 1;  // the batch was given up
    blankRecord(buf_.data());
    return false;
  }
  if (!loadRecord(n, back, buf_.data())) {
    blankRecord(buf_.data());
    raiseError(rt::EG_READ, kSubRead, path(), osCodeOf(file_.lastError()));
    return false;
  }
  return ok;
}

static constexpr size_t kReadAheadBytes = 64 * 1024;

bool Table::loadRecord(uint32_t n, bool back, char* out) {
  const size_t rl = size_t(recordLen_);
  // Reading ahead pays only for steps to a neighbouring record; index order jumps about.
  const bool sequential = lastLoad_ != 0 && (n == lastLoad_ + 1 || n + 1 == lastLoad_);
  lastLoad_ = n;
  if (n >= cacheFirst_ && n < cacheFirst_ + cacheCount_) {
    std::memcpy(out, cache_.data() + size_t(n - cacheFirst_) * rl, rl);
    return true;
  }
  uint64_t off = uint64_t(headerLen_) + uint64_t(n - 1) * uint64_t(recordLen_);
  // A small table is read ahead in a block of its own size.
  uint32_t per = std::min(std::max(1u, storedCount_), uint32_t(std::max<size_t>(1, kReadAheadBytes / rl)));
  // Only a table no other process can change is read ahead.
  if ((shared_ && !readOnly_) || !sequential) per = 1;
  if (per == 1 || n > storedCount_) return file_.pread(out, rl, off) == (long long)rl;
  // Stepping back reads the block that ends at the record, forward the one starting there.
  uint32_t first = n;
  if (back) first = n >= per ? n - per + 1 : 1;
  uint32_t count = std::min(per, storedCount_ - first + 1);
  cache_.resize(size_t(per) * rl);
  uint64_t boff = uint64_t(headerLen_) + uint64_t(first - 1) * uint64_t(recordLen_);
  long long got = file_.pread(cache_.data(), size_t(count) * rl, boff);
  cacheCount_ = got > 0 ? uint32_t(uint64_t(got) / rl) : 0;
  cacheFirst_ = first;
  if (n >= cacheFirst_ && n < cacheFirst_ + cacheCount_) {
    std::memcpy(out, cache_.data() + size_t(n - cacheFirst_) * rl, rl);
    return true;
  }
  cacheCount_ = 0;
  return file_.pread(out, rl, off) == (long long)rl;
}

void Table::cacheStore(uint32_t n, const char* rec) {
  if (n >= cacheFirst_ && n < cacheFirst_ + cacheCount_)
    std::memcpy(cache_.data() + size_t(n - cacheFirst_) * size_t(recordLen_), rec,
                size_t(recordLen_));
}

bool Table::readRaw(uint32_t n, char* buf) const {
  if (!writeBatch()) return false;
  if (n == 0 || n > storedCount_) return false;
  uint64_t off = uint64_t(headerLen_) + uint64_t(n - 1) * uint64_t(recordLen_);
  return file_.pread(buf, size_t(recordLen_), off) == recordLen_;
}

uint32_t Table::readRawBlock(uint32_t first, uint32_t count, char* buf) const {
  if (!writeBatch()) return 0;
  if (first == 0 || first > storedCount_) return 0;
  count = std::min(count, storedCount_ - first + 1);
  uint64_t off = uint64_t(headerLen_) + uint64_t(first - 1) * uint64_t(recordLen_);
  long long got = file_.pread(buf, size_t(count) * size_t(recordLen_), off);
  if (got < 0) return 0;
  return uint32_t(uint64_t(got) / uint64_t(recordLen_));
}

bool Table::writeRawBlock(uint32_t first, uint32_t count, const char* buf) {
  if (!checkWritable() || !writeBatch()) return false;
  if (count == 0) return true;
  if (first == 0 || first > storedCount_ || count > storedCount_ - first + 1) return false;
  const size_t rl = size_t(recordLen_);
  const uint64_t off = uint64_t(headerLen_) + uint64_t(first - 1) * uint64_t(recordLen_);
  if (!file_.pwrite(buf, size_t(count) * rl, off)) {
    cacheCount_ = 0;
    return writeError(path());
  }
  for (uint32_t i = 0; i < count; ++i) cacheStore(first + i, buf + size_t(i) * rl);
  if (!dirty_ && recno_ >= first && recno_ - first < count)
    std::memcpy(buf_.data(), buf + size_t(recno_ - first) * rl, rl);
  return true;
}

static constexpr size_t kBatchBytes = 256 * 1024;

bool Table::writeBatch() const {
  if (batchCount_ == 0) return true;
  uint64_t off = uint64_t(headerLen_) + uint64_t(storedCount_) * uint64_t(recordLen_);
  uint32_t n = batchCount_;
  // The memos the records point to reach the disk first.
  if (!memo_.writeGathered()) return addFailed(memo_.path(), memo_.lastError());
  // The batch keeps a byte after its records for the end-of-file mark.
  batch_[size_t(n) * size_t(recordLen_)] = char(kEofMark);
  if (!file_.pwrite(batch_.data(), size_t(n) * size_t(recordLen_) + 1, off))
    return addFailed(path(), file_.lastError());
  batchCount_ = 0;
  storedCount_ += n;
  return true;
}

// Every write that adds records ends with the mark, so the byte after the records
// stored is on disk already: putting the mark back there needs no new space, even on a
// full disk.
bool Table::addFailed(const std::string& file, int err) const {
  const uint64_t end = uint64_t(headerLen_) + uint64_t(storedCount_) * uint64_t(recordLen_);
  const uint8_t eof = kEofMark;
  file_.truncate(end + 1);
  file_.pwrite(&eof, 1, end);
  batchCount_ = 0;
  count_ = storedCount_;
  raiseError(rt::EG_WRITE, kSubWrite, file, osCodeOf(err));
  return false;
}

bool Table::writePending() {
  if (!dirty_) return true;
  bool appended = pendingAppend_;
  if (appended && recno_ > count_) {
    // Appended after records that a failed write gave up: it goes with them.
    dirty_ = pendingAppend_ = false;
    recno_ = count_ + 1;
    blankRecord(buf_.data());
    return false;
  }
  if (listener_ && !appended) listener_->beforeWrite(recno_);
  stampAuto(buf_.data(), false);
  if (appended) passCarriedAuto(buf_.data());
  uint64_t off = uint64_t(headerLen_) + uint64_t(recno_ - 1) * uint64_t(recordLen_);
  dirty_ = false;
  pendingAppend_ = false;
  // Appended records that nothing observes go out in batches, one write per batch.
  if (appended && (!listener_ || !listener_->observing()) &&
      recno_ == storedCount_ + batchCount_ + 1) {
    const size_t rl = size_t(recordLen_);
    // The batch grows to its full size only when many records are appended.
    // One byte more than the records: the end-of-file mark written after them.
    const size_t full = std::max(kBatchBytes, rl) / rl * rl + rl + 1;
    if (batch_.size() < size_t(batchCount_ + 1) * rl + 1)
      batch_.resize(std::min(full, std::max(batch_.size() * 2, 16 * rl + 1)));
    std::memcpy(batch_.data() + size_t(batchCount_) * rl, buf_.data(), rl);
    ++batchCount_;
    if (batch_.size() >= full && size_t(batchCount_ + 1) * rl + 1 > batch_.size())
      return writeBatch();
    return true;
  }
  if (!writeBatch()) {
    if (appended) {
      recno_ = count_ + 1;
      blankRecord(buf_.data());
    }
    return false;
  }
  // An appended record that does not reach the file is given up: the end-of-file
  // position follows.
  auto appendFailed = [&](const std::string& file, int err) {
    recno_ = storedCount_ + 1;
    blankRecord(buf_.data());
    return addFailed(file, err);
  };
  if (appended && !memo_.writeGathered()) return appendFailed(memo_.path(), memo_.lastError());
  // An appended record goes with the end-of-file mark after it (the buffer's last byte).
  if (!file_.pwrite(buf_.data(), size_t(recordLen_) + (appended ? 1 : 0), off)) {
    cacheCount_ = 0;
    if (appended) return appendFailed(path(), file_.lastError());
    return writeError(path());
  }
  cacheStore(recno_, buf_.data());
  if (recno_ > storedCount_) storedCount_ = recno_;
  if (listener_) listener_->afterWrite(recno_);
  return true;
}

bool Table::putRaw(int field, std::string_view bytes) {
  if (!checkWritable() || atEof()) return false;
  const FieldInfo& f = fields_[size_t(field)];
  char* p = buf_.data() + f.offset;
  size_t n = std::min(bytes.size(), size_t(f.len));
  std::memcpy(p, bytes.data(), n);
  std::memset(p + n, 0, size_t(f.len) - n);
  dirty_ = true;
  return true;
}

bool Table::putRecord(const char* rec) {
  if (!checkWritable() || atEof()) return false;
  std::memcpy(buf_.data(), rec, size_t(recordLen_));
  dirty_ = true;
  return true;
}

}  // namespace engine
