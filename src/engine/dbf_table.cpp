#include "engine/dbf_table.h"

#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "engine/dbf_format.h"
#include "engine/errors.h"
#include "rt/codepage.h"
#include "rt/dates.h"
#include "rt/errors.h"

namespace engine {

using namespace dbf;

bool isMemoType(char t) {
  return t == 'M' || t == 'P' || t == 'W' || t == 'G';
}

// ---- field values ------------------------------------------------------------------

// Reads the decimal text of an N or F field: blanks around, a sign, digits, a point.
// Anything else (letters, exponents, hexadecimal, inner blanks, asterisks) is not a
// number this format stores: it reads as 0, the value of a blank field, like the other
// unreadable values (a date that is not eight digits reads as the empty date).
static double parseNumber(const char* p, int len) {
  int i = 0;
  auto blank = [&](int at) { return p[at] == ' ' || p[at] == 0; };
  while (i < len && blank(i)) ++i;
  const int start = i;
  bool neg = false;
  if (i < len && (p[i] == '-' || p[i] == '+')) neg = p[i++] == '-';
  uint64_t mant = 0;
  int digits = 0, frac = 0;
  bool point = false, any = false, exact = true;
  for (; i < len; ++i) {
    char c = p[i];
    if (c >= '0' && c <= '9') {
      any = true;
      if (mant == 0 && c == '0' && !point) continue;
      if (++digits > 18) exact = false;
      if (exact) {
        mant = mant * 10 + uint64_t(c - '0');
        if (point) ++frac;
      }
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  const int end = i;
  while (i < len && blank(i)) ++i;
  if (i != len || !any) return 0.0;
  if (exact && mant < (uint64_t(1) << 53)) {
    static const double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8, 1e9,
                                    1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};
    double v = double(mant) / kPow10[frac];  // both exact: the quotient is correctly rounded
    return neg ? -v : v;
  }
  // Many digits: the text is a plain decimal number by now, which strtod reads exactly.
  char tmp[320];
  int n = std::min(end - start, int(sizeof tmp) - 1);
  std::memcpy(tmp, p + start, size_t(n));
  tmp[n] = 0;
  return std::strtod(tmp, nullptr);
}

// Writes v with `dec` decimals right-aligned in `len` bytes; false when it does not fit.
static bool formatNumber(double v, int len, int dec, char* out) {
  if (!std::isfinite(v)) return false;
  char tmp[400];
  int n;
  if (dec <= 15 && std::fabs(v) < 1e15) {
    double p = std::pow(10.0, dec);
    double s = v * p;
    // Round half away from zero, forgiving the binary error of values such as 1.005.
    s = std::round(s + std::copysign(std::fabs(s) * 4 * DBL_EPSILON, s));
    n = std::snprintf(tmp, sizeof tmp, "%.*f", dec, s / p);
  } else {
    n = std::snprintf(tmp, sizeof tmp, "%.*f", std::min(dec, 300), v);
  }
  if (n < 0 || n >= int(sizeof tmp)) return false;
  const char* t = tmp;
  if (t[0] == '-' && std::strspn(t + 1, "0.") == size_t(n - 1)) {
    ++t;  // no minus sign on a zero
    --n;
  }
  if (n > len) return false;
  std::memset(out, ' ', size_t(len - n));
  std::memcpy(out + (len - n), t, size_t(n));
  return true;
}

static int64_t readSigned(const char* p, int len) {
  uint64_t v = 0;
  for (int i = 0; i < len; ++i) v |= uint64_t(uint8_t(p[i])) << (8 * i);
  int shift = 64 - 8 * len;
  return shift > 0 && shift < 64 ? int64_t(v << shift) >> shift : int64_t(v);
}

static void writeSigned(char* p, int len, int64_t v) {
  for (int i = 0; i < len; ++i) p[i] = char(uint8_t(uint64_t(v) >> (8 * i)));
}

static double pow10i(int n) {
  return std::pow(10.0, n);
}

static uint32_t memoBlockOf(const char* p, int len) {
  if (len == 4) return getLE32(p);
  uint64_t v = 0;
  bool any = false;
  for (int i = 0; i < len; ++i) {
    char c = p[i];
    if (c >= '0' && c <= '9') {
      v = v * 10 + uint64_t(c - '0');
      any = true;
      if (v > UINT32_MAX) return 0;
    } else if (c != ' ' && c != 0) {
      return 0;
    }
  }
  return any ? uint32_t(v) : 0;
}

// Writes a memo block number into a memo field of `len` bytes (0: no memo, blanks).
static void putMemoBlock(char* p, int len, uint32_t block) {
  if (len == 4) {
    putLE32(p, block);
  } else if (block == 0) {
    std::memset(p, ' ', size_t(len));
  } else {
    char tmp[16];
    int n = std::snprintf(tmp, sizeof tmp, "%*u", len, block);
    std::memcpy(p, tmp, size_t(std::min(n, len)));
  }
}

static rt::Date readDate8(const char* p) {
  int parts[8];
  for (int i = 0; i < 8; ++i) {
    if (p[i] < '0' || p[i] > '9') return rt::Date{};
    parts[i] = p[i] - '0';
  }
  int y = parts[0] * 1000 + parts[1] * 100 + parts[2] * 10 + parts[3];
  int m = parts[4] * 10 + parts[5];
  int d = parts[6] * 10 + parts[7];
  return rt::Date{rt::julianDay(y, m, d)};
}

rt::Value Table::valueOf(const char* rec, int field) const {
  const FieldInfo& f = fields_[size_t(field)];
  const char* p = rec + f.offset;
  switch (f.type) {
    case 'C':
      return std::string(p, size_t(f.len));
    case 'N':
    case 'F':
      return parseNumber(p, f.len);
    case 'D':
      if (f.len == 8) return readDate8(p);
      return rt::Date{int32_t(readSigned(p, f.len))};
    case 'L': {
      char c = f.len ? p[0] : ' ';
      return c == 'T' || c == 't' || c == 'Y' || c == 'y';
    }
    case 'M':
    case 'P':
    case 'W':
    case 'G': {
      uint32_t block = memoBlockOf(p, f.len);
      rt::Value v = std::string();
      if (block == 0 || !memo_.isOpen()) return v;
      if (!memo_.read(block, v)) {
        raiseError(rt::EG_CORRUPTION, kSubCorruption, memo_.path());
        return std::string();
      }
      return v;
    }
    case 'I':
      if (f.len > 8) return 0.0;
      return f.dec ? double(readSigned(p, f.len)) / pow10i(f.dec) : double(readSigned(p, f.len));
    case 'Y':
      return f.len == 8 ? double(readSigned(p, 8)) / 10000.0 : 0.0;
    case 'B': {
      if (f.len != 8) return 0.0;
      uint64_t bits = getLE64(p);
      double d;
      std::memcpy(&d, &bits, 8);
      return d;
    }
    case '+':
    case '^':
      return double(readSigned(p, std::min(f.len, 8)));
    case 'T':
    case '@':
    case '=':
      return rt::Date{f.len >= 4 ? int32_t(getLE32(p)) : 0};
    default:  // Q, V, _NullFlags and the rest: the bytes as stored
      return std::string(p, size_t(f.len));
  }
}

void Table::blankRecord(char* buf) const {
  std::memset(buf, 0, size_t(recordLen_));
  buf[0] = kLive;
  for (const FieldInfo& f : fields_) {
    bool blanks = false;
    switch (f.type) {
      case 'C':
      case 'N':
      case 'F':
      case 'L':
        blanks = true;
        break;
      case 'D':
        blanks = f.len == 8;
        break;
      case 'M':
      case 'P':
      case 'W':
      case 'G':
        blanks = f.len == 10;
        break;
      default:
        break;
    }
    if (blanks) std::memset(buf + f.offset, ' ', size_t(f.len));
  }
}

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
  t->buf_.assign(size_t(t->recordLen_), ' ');
  t->goTo(1);
  return t;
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
  // With one-byte records the end-of-file mark would pass for a record.
  if (n > 0 && recordLen_ == 1) {
    uint8_t last = 0;
    if (file_.pread(&last, 1, size - 1) == 1 && last == kEofMark) --n;
  }
  count_ = storedCount_ = uint32_t(std::min<uint64_t>(n, UINT32_MAX - 1));
  return true;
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

// Field name as stored: leading blanks and line breaks dropped, trailing blanks
// dropped, a-z upper-cased, the first 10 characters.
static std::string cleanName(const std::string& in) {
  size_t b = 0;
  while (b < in.size() && (in[b] == ' ' || in[b] == '\t' || in[b] == '\r' || in[b] == '\n')) ++b;
  size_t e = in.size();
  while (e > b && in[e - 1] == ' ') --e;
  std::string s = in.substr(b, e - b);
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
    r.name = cleanName(s[i].name);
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

bool Table::writeHeader() {
  if (!writeBatch()) return false;
  uint8_t h[kHeaderSize];
  if (file_.pread(h, kHeaderSize, 0) != (long long)kHeaderSize) return writeError(path());
  putHeaderDate(h);
  putLE32(&h[kOffRecCount], count_);
  h[kOffTableFlags] =
      uint8_t((tableFlags_ & ~kFlagStructuralCdx) | (structuralOpen_ ? kFlagStructuralCdx : 0));
  if (!file_.pwrite(h, kHeaderSize, 0)) return writeError(path());
  if (autoChanged_) {
    for (size_t i = 0; i < fields_.size(); ++i) {
      if (fields_[i].type == '+' || fields_[i].type == '^')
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
  return true;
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
  if (n > storedCount_ && !writeBatch()) return false;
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

// Local time as a Julian day and milliseconds since midnight.
static void nowStamp(int32_t& jd, int32_t& ms) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  std::tm lt;
  time_t secs = tv.tv_sec;
  localtime_r(&secs, &lt);
  jd = rt::julianDay(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday);
  ms = int32_t(((lt.tm_hour * 60 + lt.tm_min) * 60 + lt.tm_sec) * 1000 + tv.tv_usec / 1000);
}

void Table::stampAuto(char* rec, bool appending) {
  for (FieldInfo& f : fields_) {
    if (f.type == '=') {
      int32_t jd, ms;
      nowStamp(jd, ms);
      putLE32(rec + f.offset, uint32_t(jd));
      putLE32(rec + f.offset + 4, uint32_t(ms));
    } else if (appending && (f.type == '+' || f.type == '^')) {
      writeSigned(rec + f.offset, std::min(f.len, 8), int64_t(f.autoNext));
      f.autoNext += f.autoStep;
      autoChanged_ = true;
    }
  }
}

static constexpr size_t kBatchBytes = 256 * 1024;

bool Table::writeBatch() const {
  if (batchCount_ == 0) return true;
  uint64_t off = uint64_t(headerLen_) + uint64_t(storedCount_) * uint64_t(recordLen_);
  uint32_t n = batchCount_;
  batchCount_ = 0;
  if (!file_.pwrite(batch_.data(), size_t(n) * size_t(recordLen_), off)) {
    raiseError(rt::EG_WRITE, kSubWrite, path(), osCodeOf(file_.lastError()));
    return false;
  }
  storedCount_ += n;
  return true;
}

bool Table::writePending() {
  if (!dirty_) return true;
  bool appended = pendingAppend_;
  if (listener_ && !appended) listener_->beforeWrite(recno_);
  stampAuto(buf_.data(), false);
  uint64_t off = uint64_t(headerLen_) + uint64_t(recno_ - 1) * uint64_t(recordLen_);
  dirty_ = false;
  pendingAppend_ = false;
  // Appended records that nothing observes go out in batches, one write per batch.
  if (appended && (!listener_ || !listener_->observing()) &&
      recno_ == storedCount_ + batchCount_ + 1) {
    const size_t rl = size_t(recordLen_);
    // The batch grows to its full size only when many records are appended.
    const size_t full = std::max(kBatchBytes, rl) / rl * rl + rl;
    if (batch_.size() < size_t(batchCount_ + 1) * rl)
      batch_.resize(std::min(full, std::max(batch_.size() * 2, 16 * rl)));
    std::memcpy(batch_.data() + size_t(batchCount_) * rl, buf_.data(), rl);
    ++batchCount_;
    if (batch_.size() >= full && size_t(batchCount_ + 1) * rl > batch_.size()) return writeBatch();
    return true;
  }
  if (!writeBatch()) return false;
  if (!file_.pwrite(buf_.data(), size_t(recordLen_), off)) {
    cacheCount_ = 0;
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

bool Table::fits(int field, const rt::Value& v) const {
  if (field < 0 || field >= int(fields_.size())) return true;
  const FieldInfo& f = fields_[size_t(field)];
  if (f.type != 'N' && f.type != 'F') return true;
  const auto* d = std::get_if<double>(&v);
  if (!d) return true;
  return numberFits(*d, f.len, f.dec);
}

bool numberFits(double v, int len, int dec) {
  if (len < 0 || dec < 0) return false;
  std::string tmp(size_t(len) + 1, ' ');
  return formatNumber(v, len, dec, tmp.data());
}

std::string numberText(double v, int dec) {
  char tmp[400];
  if (dec < 0 || dec > 300 || !formatNumber(v, int(sizeof tmp), dec, tmp)) return "*";
  std::string_view t(tmp, sizeof tmp);
  return std::string(t.substr(t.find_first_not_of(' ')));
}

bool Table::put(int field, const rt::Value& v) {
  if (!checkWritable() || atEof()) return false;
  const FieldInfo& f = fields_[size_t(field)];
  char* p = buf_.data() + f.offset;
  auto typeError = [&] {
    raiseError(rt::EG_DATATYPE, kSubDataType, {}, 0, false, f.name);
    return false;
  };
  switch (f.type) {
    case 'C': {
      auto* s = std::get_if<std::string>(&v);
      if (!s) return typeError();
      size_t n = std::min(s->size(), size_t(f.len));
      std::memcpy(p, s->data(), n);
      std::memset(p + n, ' ', size_t(f.len) - n);
      break;
    }
    case 'N':
    case 'F': {
      auto* d = std::get_if<double>(&v);
      if (!d) return typeError();
      if (!formatNumber(*d, f.len, f.dec, p)) {
        std::memset(p, '*', size_t(f.len));
        dirty_ = true;
        raiseError(rt::EG_DATAWIDTH, kSubDataWidth, {}, 0, false, f.name);
        return false;
      }
      break;
    }
    case 'D': {
      auto* d = std::get_if<rt::Date>(&v);
      if (!d) return typeError();
      if (f.len == 8) {
        std::string t = rt::dtos(*d);
        if (t.size() != 8) t = std::string(8, ' ');
        std::memcpy(p, t.data(), 8);
      } else {
        writeSigned(p, f.len, d->jd);
      }
      break;
    }
    case 'L': {
      auto* b = std::get_if<bool>(&v);
      if (!b) return typeError();
      p[0] = *b ? 'T' : 'F';
      break;
    }
    case 'M':
    case 'P':
    case 'W':
    case 'G': {
      if (rt::isNil(v)) return typeError();
      if (!memo_.isOpen() || memo_.isDbt()) {
        // No memo file this engine can write (none, or one of the DBT kind).
        raiseError(rt::EG_WRITE, kSubWrite,
                   memo_.isOpen() ? memo_.path() : replaceExtension(path(), ".fpt"));
        return false;
      }
      uint32_t block = 0;
      if (!memo_.write(memoBlockOf(p, f.len), v, block)) return writeError(memo_.path());
      putMemoBlock(p, f.len, block);
      break;
    }
    case 'I':
    case '+':
    case '^': {
      auto* d = std::get_if<double>(&v);
      if (!d) return typeError();
      double scaled = std::round(*d * pow10i(f.type == 'I' ? f.dec : 0));
      if (!std::isfinite(scaled) || std::fabs(scaled) >= 9.2e18) scaled = 0;
      writeSigned(p, std::min(f.len, 8), int64_t(scaled));
      break;
    }
    case 'Y': {
      auto* d = std::get_if<double>(&v);
      if (!d) return typeError();
      double scaled = std::round(*d * 10000.0);
      if (!std::isfinite(scaled) || std::fabs(scaled) >= 9.2e18) scaled = 0;
      writeSigned(p, 8, int64_t(scaled));
      break;
    }
    case 'B': {
      auto* d = std::get_if<double>(&v);
      if (!d) return typeError();
      uint64_t bits;
      std::memcpy(&bits, d, 8);
      putLE64(p, bits);
      break;
    }
    case 'T':
    case '@':
    case '=': {
      auto* d = std::get_if<rt::Date>(&v);
      if (!d) return typeError();
      std::memset(p, 0, size_t(f.len));
      putLE32(p, uint32_t(d->jd));
      break;
    }
    default: {
      auto* s = std::get_if<std::string>(&v);
      if (!s) return typeError();
      size_t n = std::min(s->size(), size_t(f.len));
      std::memcpy(p, s->data(), n);
      std::memset(p + n, 0, size_t(f.len) - n);
      break;
    }
  }
  // A value written into a null field makes it a value again.
  if (f.nullBit >= 0) {
    char* flags = buf_.data() + fields_[size_t(nullFlags_)].offset;
    flags[f.nullBit / 8] = char(flags[f.nullBit / 8] & ~(1 << (f.nullBit % 8)));
  }
  dirty_ = true;
  return true;
}

bool Table::copyMemo(int field, const Table& src, const char* srcRec, int from, char* into) {
  if (!checkWritable() || (!into && atEof())) return false;
  const FieldInfo& f = fields_[size_t(field)];
  const FieldInfo& sf = src.fields_[size_t(from)];
  uint32_t type = dbf::kMemoText;
  static thread_local std::string data;  // one buffer for every memo a transfer copies
  data.clear();
  const uint32_t srcBlock = memoBlockOf(srcRec + sf.offset, sf.len);
  if (srcBlock != 0 && src.memo_.isOpen() && !src.memo_.readRaw(srcBlock, type, data)) {
    raiseError(rt::EG_CORRUPTION, kSubCorruption, src.memo_.path());
    type = dbf::kMemoText;
    data.clear();
  }
  char* p = (into ? into : buf_.data()) + f.offset;
  uint32_t block = 0;
  if (!(type == dbf::kMemoText && data.empty())) {
    if (!memo_.isOpen() || memo_.isDbt()) {
      raiseError(rt::EG_WRITE, kSubWrite,
                 memo_.isOpen() ? memo_.path() : replaceExtension(path(), ".fpt"));
      return false;
    }
    if (!memo_.writeRaw(0, type, data, block)) return writeError(memo_.path());
  }
  putMemoBlock(p, f.len, block);
  if (!into) dirty_ = true;
  return true;
}

bool Table::setMemoGathering(bool on) {
  if (!memo_.isOpen() || memo_.isDbt()) return true;
  return memo_.setGathering(on) || writeError(memo_.path());
}

void Table::setMemoReadAhead(bool on) const {
  if (memo_.isOpen()) memo_.setReadAhead(on);
}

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
  if (count_ >= UINT32_MAX - 1) {
    raiseError(rt::EG_LIMIT, kSubWrite, path());
    return false;
  }
  ++count_;
  countChanged_ = true;
  recno_ = count_;
  blankRecord(buf_.data());
  stampAuto(buf_.data(), true);
  dirty_ = true;
  pendingAppend_ = true;
  return true;
}

bool Table::appendRawBlock(const char* recs, uint32_t n) {
  if (!checkWritable() || !writePending() || !writeBatch()) return false;
  if (n == 0) return true;
  uint64_t off = uint64_t(headerLen_) + uint64_t(count_) * uint64_t(recordLen_);
  if (!file_.pwrite(recs, size_t(n) * size_t(recordLen_), off)) return writeError(path());
  count_ += n;
  storedCount_ = count_;
  countChanged_ = true;
  cacheCount_ = 0;
  recno_ = count_ + 1;
  blankRecord(buf_.data());
  return true;
}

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
  bool ok = writePending();
  if (!readOnly_ && memo_.isOpen() && !memo_.isDbt() && !memo_.flush())
    ok = writeError(memo_.path()) && ok;
  if (!readOnly_ && (countChanged_ || autoChanged_)) ok = writeHeader() && ok;
  return ok;
}

bool Table::commit() {
  bool ok = flush();
  if (!readOnly_) {
    if (!file_.sync()) ok = writeError(path()) && ok;
    if (memo_.isOpen() && !memo_.sync()) ok = writeError(memo_.path()) && ok;
  }
  return ok;
}

bool Table::close() {
  if (!file_.isOpen()) return true;
  bool ok = flush();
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
  std::string want = rt::upper(name);
  while (!want.empty() && want.back() == ' ') want.pop_back();
  for (int i = 0; i < visible_; ++i) {
    if (rt::upper(fields_[size_t(i)].name) == want) return i;
  }
  return -1;
}

Structure Table::structure() const {
  Structure s;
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
  return fmt;
}

void Table::carryFieldBits(int to, const Table& src, const char* rec, int from, bool bytes,
                           char* into) {
  if (nullFlags_ < 0 || (!into && atEof())) return;
  const FieldInfo& g = fields_[size_t(to)];
  const FieldInfo& f = src.fields_[size_t(from)];
  if (g.nullBit < 0 && g.varBit < 0) return;
  const char* in = src.nullFlags_ >= 0 ? rec + src.fields_[size_t(src.nullFlags_)].offset : nullptr;
  char* out = (into ? into : buf_.data()) + fields_[size_t(nullFlags_)].offset;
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
