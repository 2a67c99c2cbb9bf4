// Field values of a DBF record: each stored type read into a value, blank records,
// and values (numbers, dates, logicals, memo blocks) written into a record.
#include "engine/dbf_table.h"

#include <sys/time.h>
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "engine/dbf_format.h"
#include "engine/errors.h"
#include "rt/dates.h"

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

// A block number that no memo file holds: a pointer that is no block number (a sign,
// letters, too many digits) reads as a block beyond the file, so that it is reported as
// corrupt like one.
static constexpr uint32_t kBadMemoBlock = UINT32_MAX;

static uint32_t memoBlockOf(const char* p, int len) {
  if (len == 4) return getLE32(p);
  uint64_t v = 0;
  bool any = false;
  for (int i = 0; i < len; ++i) {
    char c = p[i];
    if (c >= '0' && c <= '9') {
      v = v * 10 + uint64_t(c - '0');
      any = true;
      if (v >= kBadMemoBlock) return kBadMemoBlock;
    } else if (c != ' ' && c != 0) {
      return kBadMemoBlock;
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
    case 'V':
    case 'Q':
      return varLengthValue(rec, f);
    default:  // _NullFlags and the rest: the bytes as stored
      return std::string(p, size_t(f.len));
  }
}

bool Table::flagBit(const char* rec, int bit) const {
  if (bit < 0 || nullFlags_ < 0) return false;
  const char* flags = rec + fields_[size_t(nullFlags_)].offset;
  return (uint8_t(flags[bit / 8]) >> (bit % 8)) & 1;
}

bool Table::isNull(const char* rec, int field) const {
  return flagBit(rec, fields_[size_t(field)].nullBit);
}

// A value shorter than its V or Q field has its variable-length bit set and its length
// in the field's last byte; a value without that bit fills the field, a V value padded
// with blanks.
std::string Table::varLengthValue(const char* rec, const FieldInfo& f) const {
  const char* p = rec + f.offset;
  if (f.len > 0 && flagBit(rec, f.varBit))
    return std::string(p, std::min(size_t(uint8_t(p[f.len - 1])), size_t(f.len - 1)));
  size_t n = size_t(f.len);
  if (f.type == 'V')
    while (n > 0 && p[n - 1] == ' ') --n;
  return std::string(p, n);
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
  // An empty V or Q value, as Visual FoxPro writes it: the field's bit in the null flags
  // set (shorter than the field) and its length byte, the field's last, 0.
  if (nullFlags_ >= 0) {
    char* flags = buf + fields_[size_t(nullFlags_)].offset;
    for (const FieldInfo& f : fields_)
      if (f.varBit >= 0) flags[f.varBit / 8] = char(flags[f.varBit / 8] | (1 << (f.varBit % 8)));
  }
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
      if (f.varBit >= 0) {
        // A V or Q value shorter than its field keeps its length in the field's last
        // byte and sets the field's bit in the null flags; one that fills the field
        // clears the bit.
        char* flags = buf_.data() + fields_[size_t(nullFlags_)].offset;
        const char mask = char(1 << (f.varBit % 8));
        if (n < size_t(f.len) && n <= 255) {
          p[f.len - 1] = char(uint8_t(n));
          flags[f.varBit / 8] = char(flags[f.varBit / 8] | mask);
        } else {
          flags[f.varBit / 8] = char(flags[f.varBit / 8] & ~mask);
        }
      }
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
    // The records appended and not stored may point to memos the failure gave up.
    if (!memo_.writeRaw(0, type, data, block)) return addFailed(memo_.path(), memo_.lastError());
  }
  putMemoBlock(p, f.len, block);
  if (!into) dirty_ = true;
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

bool isAutoIncrement(const FieldInfo& f) {
  return f.type == '+' || f.type == '^' ||
         (f.type == 'I' && (f.flags & kFieldFlagAutoInc) == kFieldFlagAutoInc);
}

void Table::stampAuto(char* rec, bool appending) {
  for (size_t i = 0; i < fields_.size(); ++i) {
    FieldInfo& f = fields_[i];
    if (f.type == '=') {
      int32_t jd, ms;
      nowStamp(jd, ms);
      putLE32(rec + f.offset, uint32_t(jd));
      putLE32(rec + f.offset + 4, uint32_t(ms));
    } else if (appending && isAutoIncrement(f) &&
               std::find(carriedAuto_.begin(), carriedAuto_.end(), int(i)) == carriedAuto_.end()) {
      writeSigned(rec + f.offset, std::min(f.len, 8), int64_t(f.autoNext));
      f.autoNext += f.autoStep;
      autoChanged_ = true;
    }
  }
}

void Table::passCarriedAuto(const char* rec) {
  for (int i : carriedAuto_) {
    FieldInfo& f = fields_[size_t(i)];
    const int64_t v = readSigned(rec + f.offset, std::min(f.len, 8));
    if (v < int64_t(f.autoNext)) continue;
    // The next value follows the one carried by the step (by one when it has none).
    const int64_t next = v + (f.autoStep ? f.autoStep : 1);
    f.autoNext = uint32_t(std::min<int64_t>(next, UINT32_MAX));
    autoChanged_ = true;
  }
}

}  // namespace engine
