// Table operations of a DBF table: memo modes, deletion flags, append, zap, flush,
// commit and close, and the structure as the engine describes it.
#include "engine/dbf_table.h"

#include <algorithm>

#include "engine/dbf_format.h"
#include "engine/errors.h"
#include "rt/codepage.h"

namespace engine {

using namespace dbf;

// Returns true without doing anything when there is no memo file or only a DBT one, since only the
// FPT kind gathers; a failed setGathering gives the result of writeError, which raises the write
// error.
bool Table::setMemoGathering(bool on) {
  if (!memo_.isOpen() || memo_.isDbt()) return true;
  return memo_.setGathering(on) || writeError(memo_.path());
}

void Table::setMemoReadAhead(bool on) const {
  if (memo_.isOpen()) memo_.setReadAhead(on);
}

// At the end-of-file position there is no record, so this reports success and changes nothing;
// otherwise only byte 0 of the buffer changes, and the next writePending stores it.
bool Table::setDeleted(bool on) {
  if (atEof()) return true;
  if (!checkWritable()) return false;
  buf_[0] = on ? kDeleted : kLive;
  dirty_ = true;
  return true;
}

bool Table::append() {
  if (!checkWritable()) return false;
  if (!writePending()) return false;
  // The count stops below UINT32_MAX - 1 so that count_ + 1, the end-of-file record number that
  // goTo and writePending set, cannot wrap to 0.
  if (count_ >= UINT32_MAX - 1 || autoIncrementSpent()) {
    raiseError(rt::EG_LIMIT, kSubWrite, path());
    return false;
  }
  // The count rises before anything is stored; writePending writes or batches the record later,
  // and countChanged_ makes flush rewrite the header.
  ++count_;
  countChanged_ = true;
  recno_ = count_;
  blankRecord(buf_.data());
  stampAuto(buf_.data(), true);
  dirty_ = true;
  pendingAppend_ = true;
  return true;
}

// Carried fields are skipped because a transfer supplies their values; an uncarried field whose
// autoNext is 2147483648 refuses the append.
bool Table::autoIncrementSpent() const {
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (isAutoIncrement(fields_[i]) && fields_[i].autoNext > uint32_t(INT32_MAX) &&
        std::find(carriedAuto_.begin(), carriedAuto_.end(), int(i)) == carriedAuto_.end())
      return true;
  }
  return false;
}

void Table::setCarriedAuto(std::vector<int> fields) {
  // A record appended and not stored yet has its carried values counted now.
  if (dirty_ && pendingAppend_) passCarriedAuto(buf_.data());
  carriedAuto_ = std::move(fields);
}

// The pending record and the batch go out first, so the block lands right after every stored
// record. With headerLen 264, recordLen 50, count 10 and n 3, the records start at 764 and the
// mark at 914; the gathered memos reach the disk before the records that point to them.
bool Table::appendRawBlock(const char* recs, uint32_t n) {
  if (!checkWritable() || !writePending() || !writeBatch()) return false;
  if (n == 0) return true;
  uint64_t off = uint64_t(headerLen_) + uint64_t(count_) * uint64_t(recordLen_);
  const uint8_t eof = kEofMark;
  const uint64_t end = off + uint64_t(n) * uint64_t(recordLen_);
  if (!memo_.writeGathered()) return addFailed(memo_.path(), memo_.lastError());
  if (!file_.pwrite(recs, size_t(n) * size_t(recordLen_), off) || !file_.pwrite(&eof, 1, end)) {
    cacheCount_ = 0;
    return addFailed(path(), file_.lastError());
  }
  // Carried counters move only after the records are on disk, so a failed write leaves them as
  // they were.
  if (!carriedAuto_.empty())
    for (uint32_t i = 0; i < n; ++i) passCarriedAuto(recs + size_t(i) * size_t(recordLen_));
  count_ += n;
  storedCount_ = count_;
  countChanged_ = true;
  // The read-ahead is dropped and the table goes to the end-of-file position, so no stale record
  // stays current.
  cacheCount_ = 0;
  recno_ = count_ + 1;
  blankRecord(buf_.data());
  return true;
}

// A shared table raises EG_SHARED before the writability check; the pending change and the batch
// are discarded, not written.
bool Table::zap() {
  if (shared_) {
    raiseError(rt::EG_SHARED, kSubShared, path());
    return false;
  }
  if (!checkWritable()) return false;
  dirty_ = false;
  pendingAppend_ = false;
  batchCount_ = 0;
  count_ = 0;
  cacheCount_ = 0;
  countChanged_ = true;
  recno_ = 1;
  blankRecord(buf_.data());
  if (!writeHeader()) return false;
  if (memo_.isOpen() && !memo_.isDbt() && !memo_.zap()) return writeError(memo_.path());
  return true;
}

bool Table::flush() {
  if (!file_.isOpen()) return true;
  // Each failure is folded into ok without stopping the later steps: the memo flush runs after the
  // pending record, and the header is written last.
  bool ok = writePending();
  if (!readOnly_ && memo_.isOpen() && !memo_.isDbt() && !memo_.flush())
    ok = writeError(memo_.path()) && ok;
  if (!readOnly_ && (countChanged_ || autoChanged_)) ok = writeHeader() && ok;
  return ok;
}

bool Table::commit() {
  bool ok = flush();
  if (!readOnly_) {
    // Syncing follows flush so that the forced files hold everything that was pending.
    if (!file_.sync()) ok = writeError(path()) && ok;
    if (memo_.isOpen() && !memo_.sync()) ok = writeError(memo_.path()) && ok;
  }
  return ok;
}

bool Table::close() {
  if (!file_.isOpen()) return true;
  bool ok = flush();
  // Both files are closed even when flush failed; flush's result is what close returns.
  file_.close();
  memo_.close();
  return ok;
}

Table::~Table() {
  try {
    close();
  } catch (...) {
    // A handler that throws (tests) must not escape a destructor.
  }
}

int Table::fieldIndex(std::string_view name) const {
  // Trailing blanks are dropped from the name asked for; only the first visible_ fields are
  // searched, so the hidden field is never found.
  std::string want = rt::upper(name);
  while (!want.empty() && want.back() == ' ') want.pop_back();
  for (int i = 0; i < visible_; ++i) {
    if (rt::upper(fields_[size_t(i)].name) == want) return i;
  }
  // Other programs store names such as "  cant" or 11 letters; they are also found by
  // the name the engine shows for them.
  const std::string stored = storedFieldName(want);
  for (int i = 0; i < visible_; ++i) {
    if (storedFieldName(fields_[size_t(i)].name) == stored) return i;
  }
  return -1;
}

Structure Table::structure() const {
  Structure s;
  // Stopping at visible_ leaves out the hidden _NullFlags field, which fields_ keeps last.
  for (int i = 0; i < visible_; ++i) {
    const FieldInfo& f = fields_[size_t(i)];
    s.push_back({f.name, std::string(1, f.type), f.len, f.dec, f.flags, f.autoNext, f.autoStep});
  }
  return s;
}

TableFormat Table::format() const {
  uint8_t h[kHeaderSize];
  TableFormat fmt;
  fmt.foxPro = version_ >= kVersionFox && version_ <= kVersionFoxVarLength;
  if (file_.pread(h, kHeaderSize, 0) == (long long)kHeaderSize) fmt.codePage = h[kOffCodePage];
  // The area follows the terminator of the descriptors, hidden ones included.
  const size_t area = fields_.size() * kDescSize + 1;
  // The backlink is taken only when descBytes_ holds every byte of it after the descriptors and
  // their terminator.
  if (fmt.foxPro && descBytes_.size() >= area + kFoxBacklinkSize)
    fmt.backlink.assign(reinterpret_cast<const char*>(&descBytes_[area]), kFoxBacklinkSize);
  return fmt;
}

void Table::carryFieldBits(int to, const Table& src, const char* rec, int from, bool bytes,
                           char* into) {
  // Does nothing when this table has no null flags, or at end-of-file when writing the current
  // record. Bit 10, for example, lands in flag byte 1 with mask 0x04.
  if (nullFlags_ < 0 || (!into && atEof())) return;
  const FieldInfo& g = fields_[size_t(to)];
  const FieldInfo& f = src.fields_[size_t(from)];
  if (g.nullBit < 0 && g.varBit < 0) return;
  const char* in = src.nullFlags_ >= 0 ? rec + src.fields_[size_t(src.nullFlags_)].offset : nullptr;
  char* out = (into ? into : buf_.data()) + fields_[size_t(nullFlags_)].offset;
  // A bit that src lacks (no flags field, or -1) reads as false, so the target bit is cleared.
  auto get = [&](int bit) { return in && bit >= 0 && ((uint8_t(in[bit / 8]) >> (bit % 8)) & 1); };
  auto set = [&](int bit, bool on) {
    char mask = char(1 << (bit % 8));
    out[bit / 8] = on ? char(out[bit / 8] | mask) : char(out[bit / 8] & ~mask);
  };
  if (g.nullBit >= 0) set(g.nullBit, get(f.nullBit));
  if (g.varBit >= 0 && bytes) set(g.varBit, get(f.varBit));
  if (!into) dirty_ = true;
}

bool Table::hasMemoFields() const {
  return std::any_of(fields_.begin(), fields_.end(),
                     [](const FieldInfo& f) { return isMemoType(f.type); });
}

}  // namespace engine
