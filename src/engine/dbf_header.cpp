// The DBF header and field descriptors: opening a table (reading and checking them),
// creating one (the structure rules and the bytes written), and header writes.
#include "engine/dbf_table.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/dbf_format.h"
#include "engine/errors.h"
#include "rt/dates.h"

namespace engine {

using namespace dbf;

// ---- open --------------------------------------------------------------------------

// Whether a stored type and length can be taken.
static bool fieldAcceptable(char t, int len) {
  switch (t) {
    case 'C':
    case 'V':
    case 'Q':
    case '0':
      return true;
    case 'N':
    case 'F':
      return len <= 255;
    case 'D':
      return len == 8 || len == 3 || len == 4;
    case 'L':
      return len == 1;
    case 'M':
    case 'P':
    case 'W':
    case 'G':
      return len == 10 || len == 4;
    case 'I':
      return len == 1 || len == 2 || len == 3 || len == 4 || len == 8;
    case 'B':
    case 'Y':
    case '@':
    case '=':
    case '^':
      return len == 8;
    case 'T':
      return len == 8 || len == 4;
    case '+':
      return len == 4 || len == 8;
    default:
      return false;
  }
}

std::unique_ptr<Table> Table::open(const std::string& path, bool shared, bool readOnly) {
  std::unique_ptr<Table> t(new Table());
  t->shared_ = shared;
  t->readOnly_ = readOnly;
  File::Lock lock = shared ? File::Lock::Shared : File::Lock::Exclusive;
  if (int e = t->file_.open(path, !readOnly, lock)) {
    raiseOpen(kSubOpen, path, e);
    return nullptr;
  }
  if (!t->readHeader()) return nullptr;
  bool memoField = t->hasMemoFields();
  MemoKind kind = memoKindOf(t->version_, t->tableFlags_);
  std::string want = replaceExtension(path, ".fpt");
  std::string found;
  // Some programs write FoxPro tables with memo fields but without the memo flag.
  bool foxPro = t->version_ >= 0x30 && t->version_ <= 0x32;
  if (kind == MemoKind::Fpt || (foxPro && memoField && !(found = findFileNoCase(want)).empty())) {
    if (found.empty()) found = findFileNoCase(want);
    if (found.empty()) {
      raiseOpen(kSubMemoOpen, want, ENOENT);
      return nullptr;
    }
    int e = t->memo_.open(found, !readOnly, lock);
    if (e == EINVAL) {
      raiseError(rt::EG_CORRUPTION, kSubCorruption, found);
      return nullptr;
    }
    if (e) {
      raiseOpen(kSubMemoOpen, found, e);
      return nullptr;
    }
  }
  if (kind == MemoKind::Dbt && memoField) {
    std::string dbt = findFileNoCase(replaceExtension(path, ".dbt"));
    if (dbt.empty()) {
      raiseOpen(kSubMemoOpen, replaceExtension(path, ".dbt"), ENOENT);
      return nullptr;
    }
    if (int e = t->memo_.openDbt(dbt, lock)) {
      raiseOpen(kSubMemoOpen, dbt, e);
      return nullptr;
    }
  }
  // The record buffer carries the end-of-file mark after the record, so that a record
  // appended goes to the file with the mark after it in one write.
  t->buf_.assign(size_t(t->recordLen_) + 1, ' ');
  t->buf_.back() = char(kEofMark);
  t->goTo(1);
  return t;
}

// The byte at `off` of a file of `size` bytes; -1 beyond its end or when unreadable.
static int byteOf(const File& f, uint64_t size, uint64_t off) {
  uint8_t b = 0;
  return off < size && f.pread(&b, 1, off) == 1 ? int(b) : -1;
}

bool Table::readHeader() {
  const std::string& path = file_.path();
  uint8_t h[kHeaderSize];
  uint64_t size = file_.size();
  if (size < kHeaderSize || file_.pread(h, kHeaderSize, 0) != (long long)kHeaderSize) {
    raiseError(rt::EG_READ, kSubRead, path);
    return false;
  }
  version_ = h[kOffVersion];
  if (!versionAccepted(version_)) {
    raiseError(rt::EG_CORRUPTION, kSubCorruption, path);
    return false;
  }
  tableFlags_ = h[kOffTableFlags];
  headerLen_ = getLE16(&h[kOffHeaderLen]);
  recordLen_ = getLE16(&h[kOffRecordLen]);
  if (uint64_t(headerLen_) > size) {
    raiseError(rt::EG_READ, kSubRead, path);
    return false;
  }
  if (headerLen_ < int(kHeaderSize) + 1 || recordLen_ == 0) {
    raiseError(rt::EG_CORRUPTION, kSubCorruption, path);
    return false;
  }
  descBytes_.assign(size_t(headerLen_) - kHeaderSize, 0);
  if (file_.pread(descBytes_.data(), descBytes_.size(), kHeaderSize) !=
      (long long)descBytes_.size()) {
    raiseError(rt::EG_READ, kSubRead, path);
    return false;
  }
  fields_.clear();
  int offset = 1;
  size_t at = 0;
  for (; at + kDescSize <= descBytes_.size() && descBytes_[at] != kTerminator; at += kDescSize) {
    const uint8_t* d = &descBytes_[at];
    FieldInfo f;
    size_t nl = 0;
    while (nl < kDescNameLen && d[nl] != 0) ++nl;
    // Some writers pad names with blanks instead of zero bytes.
    while (nl > 0 && d[nl - 1] == ' ') --nl;
    f.name.assign(reinterpret_cast<const char*>(d), nl);
    f.type = char(d[kDescType]);
    if (f.type >= 'a' && f.type <= 'z') f.type = char(f.type - 32);
    f.len = d[kDescLen];
    f.dec = d[kDescDec];
    if (f.type == 'C' || f.type == 'V') {
      f.len += 256 * f.dec;
      f.dec = 0;
    }
    f.flags = d[kDescFlags];
    f.autoNext = getLE32(d + kDescAutoNext);
    f.autoStep = d[kDescAutoStep];
    if (!fieldAcceptable(f.type, f.len)) {
      raiseError(rt::EG_CORRUPTION, kSubCorruption, path);
      return false;
    }
    f.offset = offset;
    offset += f.len;
    fields_.push_back(std::move(f));
  }
  // The descriptors must end with their terminator inside the header, and the record
  // length must be what the fields add up to: a header that contradicts itself would
  // show descriptor bytes as data, or let a write land across other records.
  if (at >= descBytes_.size() || descBytes_[at] != kTerminator || offset != recordLen_) {
    raiseError(rt::EG_CORRUPTION, kSubCorruption, path);
    return false;
  }
  // Trailing "_NullFlags" system fields are kept but not reported.
  visible_ = int(fields_.size());
  while (visible_ > 0 && fields_[size_t(visible_) - 1].type == '0')
    fields_[size_t(--visible_)].hidden = true;
  // The null-flags field holds, in field order, a bit per V or Q field (shorter than the
  // field) followed by a bit per nullable field.
  nullFlags_ = visible_ < int(fields_.size()) ? visible_ : -1;
  if (nullFlags_ >= 0) {
    const int room = 8 * fields_[size_t(nullFlags_)].len;
    int bit = 0;
    for (int i = 0; i < visible_; ++i) {
      FieldInfo& f = fields_[size_t(i)];
      if ((f.type == 'V' || f.type == 'Q') && bit < room) f.varBit = bit++;
      if ((f.flags & kFieldFlagNullable) && bit < room) f.nullBit = bit++;
    }
  }

  uint64_t n = (size - uint64_t(headerLen_)) / uint64_t(recordLen_);
  auto byteAt = [&](uint64_t off) { return byteOf(file_, size, off); };
  // The header's count stands when the end-of-file mark follows its last record: bytes
  // after the mark (an old record's remains) are no record. Otherwise the count comes
  // from the file's size, for tables cut short or whose header was not written.
  const uint32_t stated = getLE32(&h[kOffRecCount]);
  const uint64_t statedEnd = uint64_t(headerLen_) + uint64_t(stated) * uint64_t(recordLen_);
  const bool markAfterStated = stated <= n && byteAt(statedEnd) == kEofMark;
  if (markAfterStated) {
    n = stated;
  } else if (n > 0 && recordLen_ == 1 && byteAt(size - 1) == kEofMark) {
    --n;  // with one-byte records the end-of-file mark would pass for a record
  }
  if (!recordsLineUp(size, n, kHeaderSize + at, markAfterStated)) {
    raiseError(rt::EG_CORRUPTION, kSubCorruption, path);
    return false;
  }
  count_ = storedCount_ = uint32_t(std::min<uint64_t>(n, UINT32_MAX - 1));
  return true;
}

// A header length that is not the table's puts the records where they are not: their
// deletion flags are then other bytes, and the file does not end after whole records.
// The lengths other programs write (the terminator alone or with a zero byte, and the
// Visual FoxPro area after it) are refused only when both signs agree; any other length
// (padding after the terminator) must show both the flags and the file's end in place.
bool Table::recordsLineUp(uint64_t size, uint64_t n, uint64_t terminatorAt,
                          bool markAfterStated) const {
  const uint64_t hl = uint64_t(headerLen_), rl = uint64_t(recordLen_);
  auto byteAt = [&](uint64_t off) { return byteOf(file_, size, off); };
  auto isFlag = [](int b) { return b == kLive || b == kDeleted; };
  bool flags;
  if (n == 0) {
    flags = size == hl || byteAt(hl) == kEofMark;
  } else {
    flags = isFlag(byteAt(hl)) && isFlag(byteAt(hl + (n / 2) * rl)) &&
            isFlag(byteAt(hl + (n - 1) * rl));
  }
  const uint64_t rest = size - hl - n * rl;
  const bool end = markAfterStated || rest == 0 || (rest == 1 && byteAt(size - 1) == kEofMark);
  const bool known = hl == terminatorAt + 1 || hl == terminatorAt + 2 ||
                     hl == terminatorAt + 1 + kFoxBacklinkSize;
  return known ? flags || end : flags && end;
}

// ---- create ------------------------------------------------------------------------

namespace {
struct Normalized {
  std::string name;
  char type;
  int len;
  int dec;
  uint8_t flags = 0;
  uint32_t autoNext = 0;
  uint8_t autoStep = 0;
};
}  // namespace

// Applies the field-type rules to one row; false for a type or size that is refused.
static bool normalizeRow(const FieldDesc& row, Normalized& out) {
  if (row.type.empty()) return false;
  char t = row.type[0];
  if (t >= 'a' && t <= 'z') t = char(t - 32);
  int len = std::max(row.len, 0), dec = std::max(row.dec, 0);
  auto memoLen = [&] { return len == 4 ? 4 : 10; };
  switch (t) {
    case 'C':
      out = {{}, 'C', len, 0};
      break;
    case 'N':
    case 'F':
      if (len > 255) return false;
      out = {{}, t, len, dec};
      break;
    case 'D':
      out = {{}, 'D', (len == 3 || len == 4) ? len : 8, 0};
      break;
    case 'L':
      out = {{}, 'L', 1, 0};
      break;
    case 'M':
    case 'P':
    case 'W':
    case 'G':
      out = {{}, t, memoLen(), 0};
      break;
    case 'I':
      out = {{}, 'I', (len == 1 || len == 2 || len == 3 || len == 4 || len == 8) ? len : 4, dec};
      break;
    case '2':
    case '4':
      out = {{}, 'I', t - '0', 0};
      break;
    case 'B':
    case '8':
    case 'Z':
      out = {{}, 'B', 8, dec};
      break;
    case 'Y':
      // Currency keeps its letter (other programs read an I(8,4) as an integer); its
      // four decimals are implied by the type, the descriptor's count is kept as given.
      out = {{}, 'Y', 8, dec};
      break;
    case 'T':
      out = {{}, 'T', len == 8 ? 8 : 4, 0};
      break;
    case '@':
    case '=':
    case '^':
      out = {{}, t, 8, 0};
      break;
    case '+':
      out = {{}, '+', 4, 0};
      break;
    case 'Q':
      out = {{}, 'Q', std::clamp(len, 1, 255), 0};
      break;
    case 'V':
      // Visual FoxPro's varchar: any length from 1 is kept.
      out = {{}, 'V', len == 0 ? 6 : len, 0};
      break;
    default:
      return false;
  }
  out.dec = std::min(out.dec, 255);
  out.flags = uint8_t(row.flags);
  if ((out.flags & kFieldFlagAutoInc) == kFieldFlagAutoInc) {
    out.autoNext = row.autoNext;
    out.autoStep = uint8_t(std::clamp(row.autoStep, 0, 255));
  }
  if (t == '@' || t == 'P' || t == 'W' || t == 'G') out.flags |= kFieldFlagBinary;
  return true;
}

// Types that only Visual FoxPro tables have among those the engine writes.
static bool foxProOnly(const Normalized& r) {
  return std::strchr("IYBTVQ", r.type) != nullptr || (r.flags & kFieldFlagNullable);
}

// The memo file of a table file: the one beside it under any letter case, else the
// name a new memo file gets.
static std::string memoPathFor(const std::string& tablePath) {
  std::string found = findFileNoCase(replaceExtension(tablePath, ".fpt"));
  return found.empty() ? memoNameFor(tablePath) : found;
}

std::string storedFieldName(std::string_view in) {
  size_t b = 0;
  while (b < in.size() && (in[b] == ' ' || in[b] == '\t' || in[b] == '\r' || in[b] == '\n')) ++b;
  size_t e = in.size();
  while (e > b && in[e - 1] == ' ') --e;
  std::string s(in.substr(b, e - b));
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  }
  if (s.size() > size_t(kMaxNameLen)) s.resize(size_t(kMaxNameLen));
  return s;
}

static void putHeaderDate(uint8_t* h) {
  int y, m, d;
  rt::Date today = rt::today();
  if (rt::civilDate(today.jd, y, m, d)) {
    h[kOffDate] = uint8_t(std::clamp(y - 1900, 0, 255));
    h[kOffDate + 1] = uint8_t(m);
    h[kOffDate + 2] = uint8_t(d);
  }
}

bool Table::create(const std::string& pathIn, const Structure& s, const TableFormat& format) {
  std::vector<Normalized> rows(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (!normalizeRow(s[i], rows[i])) {
      raiseError(rt::EG_ARG, kSubArgument, pathIn);
      return false;
    }
  }
  bool memo = false, fox = format.foxPro, autoInc = false, varLength = false;
  int flagBits = 0;
  long recLen = 1;
  for (size_t i = 0; i < s.size(); ++i) {
    Normalized& r = rows[i];
    r.name = storedFieldName(s[i].name);
    if (r.name.empty()) return false;
    memo = memo || isMemoType(r.type);
    fox = fox || foxProOnly(r);
    autoInc = autoInc || (r.flags & kFieldFlagAutoInc) == kFieldFlagAutoInc;
    varLength = varLength || r.type == 'V' || r.type == 'Q';
    flagBits += (r.type == 'V' || r.type == 'Q') + ((r.flags & kFieldFlagNullable) != 0);
    recLen += r.len;
  }
  // V, Q and nullable fields keep their bits in a hidden last field.
  if (flagBits) {
    rows.push_back({"_NullFlags", '0', (flagBits + 7) / 8, 0,
                    uint8_t(kFieldFlagSystem | kFieldFlagBinary)});
    recLen += rows.back().len;
  }
  if (recLen > kMaxRecordLen) return false;
  if (rows.size() > size_t(kMaxFields)) {
    raiseError(rt::EG_CREATE, kSubCreateLimit, pathIn);
    return false;
  }

  std::string path = hasExtension(pathIn) ? pathIn : pathIn + ".dbf";
  // A Visual FoxPro table ends its header with the terminator and a 263-byte area.
  size_t headerLen = kHeaderSize + kDescSize * rows.size() + (fox ? 1 + kFoxBacklinkSize : 2);
  std::vector<uint8_t> bytes(headerLen + 1, 0);
  if (fox) {
    bytes[kOffVersion] = varLength ? kVersionFoxVarLength : autoInc ? kVersionFoxAutoInc : kVersionFox;
    if (memo) bytes[kOffTableFlags] = kFlagHasMemo;
  } else {
    bytes[kOffVersion] = memo ? kVersionMemo : kVersionPlain;
  }
  bytes[kOffCodePage] = format.codePage;
  putHeaderDate(bytes.data());
  putLE16(&bytes[kOffHeaderLen], uint16_t(headerLen));
  putLE16(&bytes[kOffRecordLen], uint16_t(recLen));
  uint32_t offset = 1;
  for (size_t i = 0; i < rows.size(); ++i) {
    uint8_t* d = &bytes[kHeaderSize + kDescSize * i];
    const Normalized& r = rows[i];
    std::memcpy(d, r.name.data(), std::min(r.name.size(), size_t(kMaxNameLen)));
    d[kDescType] = uint8_t(r.type);
    if (fox) putLE32(d + kDescOffset, offset);
    offset += uint32_t(r.len);
    d[kDescLen] = uint8_t(r.len & 0xFF);
    if (r.type == 'C' || r.type == 'V') {
      d[kDescDec] = uint8_t(r.len >> 8);
    } else if (r.type == 'N' || r.type == 'F' || r.type == 'I' || r.type == 'B' || r.type == 'Y') {
      d[kDescDec] = uint8_t(r.dec);
    }
    d[kDescFlags] = r.flags;
    if (r.type == '+' || r.type == '^') {
      putLE32(d + kDescAutoNext, 1);
      d[kDescAutoStep] = 1;
    } else if ((r.flags & kFieldFlagAutoInc) == kFieldFlagAutoInc) {
      putLE32(d + kDescAutoNext, r.autoNext);
      d[kDescAutoStep] = r.autoStep;
    }
  }
  bytes[kHeaderSize + kDescSize * rows.size()] = kTerminator;
  if (fox && format.backlink.size() == kFoxBacklinkSize)
    std::memcpy(&bytes[kHeaderSize + kDescSize * rows.size() + 1], format.backlink.data(),
                kFoxBacklinkSize);
  bytes[headerLen] = kEofMark;

  File f;
  if (int e = f.create(path)) {
    raiseError(rt::EG_CREATE, kSubCreate, path, osCodeOf(e), true);
    return false;
  }
  if (!f.pwrite(bytes.data(), bytes.size(), 0)) {
    raiseError(rt::EG_WRITE, kSubWrite, path, osCodeOf(f.lastError()));
    return false;
  }
  f.close();
  if (memo) {
    std::string mpath = memoPathFor(path);
    if (int e = MemoFile::createFile(mpath)) {
      raiseError(rt::EG_CREATE, kSubMemoCreate, mpath, osCodeOf(e), true);
      return false;
    }
  }
  return true;
}

// ---- header writes -----------------------------------------------------------------

void Table::structuralIndexWritten() {
  structuralOpen_ = true;
  if (!(tableFlags_ & kFlagStructuralCdx)) countChanged_ = true;
}

bool Table::writeHeader() {
  // A batch that cannot be written is given up; the header then counts what is on disk.
  const bool stored = writeBatch();
  uint8_t h[kHeaderSize];
  if (file_.pread(h, kHeaderSize, 0) != (long long)kHeaderSize) return writeError(path());
  putHeaderDate(h);
  putLE32(&h[kOffRecCount], count_);
  h[kOffTableFlags] =
      uint8_t((tableFlags_ & ~kFlagStructuralCdx) | (structuralOpen_ ? kFlagStructuralCdx : 0));
  if (!file_.pwrite(h, kHeaderSize, 0)) return writeError(path());
  if (autoChanged_) {
    for (size_t i = 0; i < fields_.size(); ++i) {
      if (isAutoIncrement(fields_[i]))
        putLE32(&descBytes_[i * kDescSize + kDescAutoNext], fields_[i].autoNext);
    }
    if (!file_.pwrite(descBytes_.data(), std::min(descBytes_.size(), fields_.size() * kDescSize),
                      kHeaderSize))
      return writeError(path());
    autoChanged_ = false;
  }
  uint64_t end = uint64_t(headerLen_) + uint64_t(count_) * uint64_t(recordLen_);
  uint8_t eof = kEofMark;
  if (!file_.pwrite(&eof, 1, end) || !file_.truncate(end + 1)) return writeError(path());
  storedCount_ = count_;
  countChanged_ = false;
  return stored;
}

bool Table::writeError(const std::string& file) {
  raiseError(rt::EG_WRITE, kSubWrite, file,
             osCodeOf(file == memoPath() ? memo_.lastError() : file_.lastError()));
  return false;
}

bool Table::checkWritable() {
  if (!readOnly_) return true;
  raiseError(rt::EG_READONLY, kSubReadOnly, path());
  return false;
}

}  // namespace engine
