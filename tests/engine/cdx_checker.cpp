/*
 * Checks a compound index file byte by byte without the engine and gathers every problem into a
 * Report. checkCdx loads the whole file, optionally reads the field list of a table, and hands
 * both to a Checker. Checker::run reads the directory header at offset 0, walks the directory tree
 * to get each tag's name and header offset, then reads each header and walks that tag's tree level
 * by level, decoding compressed leaves and branch entries. ExprKind parses a key expression
 * against the table's fields to predict the key's type and text length, which run compares with
 * the header. Checker's `used` set records every page claimed, so a page reached twice is caught
 * and, for the engine's own writer, so is a page nothing reaches.
 */
#include "cdx_checker.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "rt/codepage.h"

namespace cdxcheck {

namespace {

// Every tree page, header half and free page sits on a multiple of this size.
constexpr uint32_t kPage = 512;
// Sibling link at either end of a level, and one of the two free-list terminators.
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr int kMaxKey = 240;  // bytes of a key, the longest a text key is cut to

// Headers and leaves store numbers little-endian.
uint16_t le16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t le32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
// Branch entries store their record number and child offset big-endian, unlike the rest of the
// page.
uint32_t be32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
// The low `bits` bits set, and a right shift, for any width a damaged page states.
uint64_t lowBits(int bits) { return bits >= 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1; }
uint64_t shiftDown(uint64_t v, int bits) { return bits >= 64 ? 0 : v >> bits; }
// Bits needed to hold k; a key length of 10 (binary 1010) gives 4.
int bitsOf(uint32_t k) {
  int b = 0;
  while (k) ++b, k >>= 1;
  return b;
}

// A field of the indexed table: its type letter and its length in bytes.
struct Field {
  char type = 0;
  int len = 0;
};

// The fields of a table by upper-case name; empty when the file cannot be read as a
// table. A C field's length takes its decimals byte as the high byte, as FoxPro keeps
// lengths above 255.
std::map<std::string, Field> tableFields(const std::string& path) {
  std::map<std::string, Field> out;
  std::ifstream in(path, std::ios::binary);
  std::string h(32, '\0');
  // A file shorter than 32 bytes gives an empty map.
  if (!in.read(h.data(), 32)) return out;
  // The header length at byte 8 bounds the loop over 32-byte field descriptors.
  const size_t headerLen = le16(reinterpret_cast<const unsigned char*>(h.data()) + 8);
  for (size_t off = 32; off + 32 <= headerLen; off += 32) {
    char d[32];
    // Byte 0x0D ends the descriptors early, as does a short read.
    if (!in.read(d, 32) || d[0] == '\x0d') break;
    std::string name(d, strnlen(d, 11));
    while (!name.empty() && name.back() == ' ') name.pop_back();
    Field f;
    // Type letter at descriptor byte 11, length at byte 16.
    f.type = char(std::toupper(static_cast<unsigned char>(d[11])));
    f.len = static_cast<unsigned char>(d[16]);
    // A C field with 44 at byte 16 and 1 at byte 17 is 300 bytes long.
    if (f.type == 'C' || f.type == 'V') f.len += 256 * static_cast<unsigned char>(d[17]);
    // A repeated name keeps the last descriptor.
    out[rt::upper(name)] = f;
  }
  return out;
}

// The table beside `cdx` with the same base name (any letter case), or "".
std::string tableBeside(const std::string& cdx) {
  namespace fs = std::filesystem;
  // With an error code the listing does not throw; an unreadable directory yields no entries and
  // "".
  std::error_code ec;
  const fs::path p(cdx);
  // A bare file name is looked up in the current directory.
  const fs::path dir = p.has_parent_path() ? p.parent_path() : fs::path(".");
  const std::string stem = rt::upper(p.stem().string());
  // The first match in the directory's listing order wins.
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (rt::upper(e.path().stem().string()) == stem &&
        rt::upper(e.path().extension().string()) == ".DBF")
      return e.path().string();
  return "";
}

// What a key expression gives on a blank record: its type ('C', 'N', 'D', 'T' or 'L';
// 0 for a name it does not know), for a text its length (-1 when it cannot be told
// without the record, as for a trimmed field), and for a whole-number literal its value
// (-1 for anything else).
struct Kind {
  char type = 0;
  long len = -1;
  long num = -1;
};

// Both lengths added, or -1 when either is unknown.
long lengthSum(long a, long b) {
  // A 10-byte field joined to an 8-byte one gives 18; sums are capped at 65535.
  return a < 0 || b < 0 ? -1 : std::min(a + b, 65535L);
}

// The kind of a key expression from the fields of the table and the functions keys are
// commonly made of. Names of functions may be cut to their first four letters.
class ExprKind {
 public:
  // Upper-casing lets field names, function names and operators match in any case; a literal's
  // length survives it.
  ExprKind(const std::string& text, const std::map<std::string, Field>& fields)
      : s_(rt::upper(text)), fields_(fields) {}
  // Text left over after a whole expression makes the kind unknown: "NAME CITY" stops after NAME
  // and gives type 0.
  Kind kind() {
    const Kind k = logical();
    skip();
    return i_ == s_.size() ? k : Kind{};
  }

 private:
  static Kind of(char type) { return Kind{type, -1, -1}; }
  void skip() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
  }
  // Callers try longer operators before their prefixes ("==" before "=", "**" before "*"), since
  // the first match is consumed.
  bool eat(const char* op) {
    skip();
    const size_t n = std::strlen(op);
    if (s_.compare(i_, n, op) != 0) return false;
    i_ += n;
    return true;
  }
  // Lowest precedence: any .AND. or .OR. makes the whole result logical, whatever its operands.
  Kind logical() {
    Kind k = notTerm();
    while (eat(".AND.") || eat(".OR.")) {
      notTerm();
      k = of('L');
    }
    return k;
  }
  Kind notTerm() {
    skip();
    // "!" counts as NOT only when it does not start "!=", so "A != B" reaches the comparisons
    // below.
    if (eat(".NOT.") || (s_.compare(i_, 2, "!=") != 0 && eat("!"))) {
      notTerm();
      return of('L');
    }
    const Kind k = sum();
    // Two-character operators come first so "<=" is not taken as "<" followed by "=".
    for (const char* op : {"==", "!=", "<>", "<=", ">=", "=", "#", "<", ">", "$"})
      if (eat(op)) {
        sum();
        return of('L');
      }
    return k;
  }
  Kind sum() {
    Kind k = product();
    for (;;) {
      const bool plus = eat("+");
      if (!plus && !eat("-")) return k;
      const Kind r = product();
      if (k.type == 'C') {
        // Both operators join texts ("-" moves the left one's trailing blanks to the end).
        k = Kind{'C', r.type == 'C' ? lengthSum(k.len, r.len) : -1, -1};
      } else if (!plus && k.type == 'D' && r.type == 'D') {
        k = of('N');  // days between two dates
      } else {
        // Numeric and other operands keep their type but lose a literal value: "3 + 4" is N with
        // no value.
        k.num = -1;
      }
    }
  }
  // Any multiplicative operator gives a number whose value is not tracked.
  Kind product() {
    Kind k = unary();
    while (eat("**") || eat("*") || eat("/") || eat("%") || eat("^")) {
      unary();
      k = of('N');
    }
    return k;
  }
  Kind unary() {
    // A signed literal such as "-5" is N without a value, so it never serves as a length argument.
    if (eat("-") || eat("+")) {
      unary();
      return of('N');
    }
    return primary();
  }
  Kind primary() {
    skip();
    if (i_ >= s_.size()) return {};
    const char c = s_[i_];
    if (c == '(') {
      ++i_;
      const Kind k = logical();
      return eat(")") ? k : Kind{};
    }
    // A literal's length is the bytes between its delimiters: 'AB' and [AB] both give 2.
    if (c == '"' || c == '\'' || c == '[') {
      const size_t end = s_.find(c == '[' ? ']' : c, i_ + 1);
      if (end == std::string::npos) return {};
      const long len = long(end - i_ - 1);
      i_ = end + 1;
      return Kind{'C', len, -1};
    }
    if (c == '{') {
      const size_t end = s_.find('}', i_);
      if (end == std::string::npos) return {};
      // A colon before the closing brace marks a datetime literal.
      const bool stamp = s_.find(':', i_) < end;
      i_ = end + 1;
      return of(stamp ? 'T' : 'D');
    }
    // Tried before numbers, since ".T." also starts with a dot.
    if (eat(".T.") || eat(".F.") || eat(".Y.") || eat(".N.")) return of('L');
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') {
      const size_t from = i_;
      while (i_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[i_])) || s_[i_] == '.'))
        ++i_;
      const std::string digits = s_.substr(from, i_ - from);
      Kind k = of('N');
      // Only whole numbers of up to 9 digits get a value: "10" gives 10, "1.5" none.
      if (digits.find('.') == std::string::npos && digits.size() <= 9) k.num = std::stol(digits);
      return k;
    }
    std::string name = word();
    if (name.empty()) return {};
    // An alias before the field: "T->NAME" or "T.NAME" (not an operator such as .AND.).
    if (eat("->")) {
      name = word();
    } else if (i_ + 1 < s_.size() && s_[i_] == '.' &&
               std::isalpha(static_cast<unsigned char>(s_[i_ + 1])) &&
               s_.compare(i_, 5, ".AND.") != 0 && s_.compare(i_, 4, ".OR.") != 0 &&
               s_.compare(i_, 5, ".NOT.") != 0) {
      ++i_;
      name = word();
    }
    // A name followed by "(" is a function call, looked up after its arguments.
    if (eat("(")) return call(name);
    auto it = fields_.find(name);
    // A name that is not a field of the table makes the kind unknown.
    if (it == fields_.end()) return {};
    switch (it->second.type) {
      case 'C':
        return Kind{'C', it->second.len, -1};
      case 'V':
        return of('C');  // a blank varchar is empty: its length comes from the record
      case 'N':
      case 'F':
      case 'I':
      case 'Y':
      case 'B':
        return of('N');
      case 'D':
        return of('D');
      case 'T':
        return of('T');
      case 'L':
        return of('L');
      default:
        return {};
    }
  }
  std::string word() {
    skip();
    const size_t from = i_;
    while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '_'))
      ++i_;
    return s_.substr(from, i_ - from);
  }
  // Arguments are full expressions separated by commas; a missing ")" makes the call unknown.
  Kind call(const std::string& name) {
    std::vector<Kind> args;
    if (!eat(")")) {
      do args.push_back(logical());
      while (eat(","));
      if (!eat(")")) return {};
    }
    struct Fn {
      const char* name;
      char type;  // 0: the type of the argument `arg`
      int arg;
    };
    static const Fn kFns[] = {
        {"ALLTRIM", 'C', 0},   {"TRIM", 'C', 0},    {"RTRIM", 'C', 0},  {"LTRIM", 'C', 0},
        {"UPPER", 'C', 0},     {"LOWER", 'C', 0},   {"PROPER", 'C', 0}, {"SUBSTR", 'C', 0},
        {"LEFT", 'C', 0},      {"RIGHT", 'C', 0},   {"PADR", 'C', 0},   {"PADL", 'C', 0},
        {"PADC", 'C', 0},      {"STR", 'C', 0},     {"DTOS", 'C', 0},   {"DTOC", 'C', 0},
        {"TTOC", 'C', 0},      {"CHR", 'C', 0},     {"SPACE", 'C', 0},  {"REPLICATE", 'C', 0},
        {"TRANSFORM", 'C', 0}, {"STRTRAN", 'C', 0}, {"STUFF", 'C', 0},  {"BINTOC", 'C', 0},
        {"CDOW", 'C', 0},      {"CMONTH", 'C', 0},  {"VAL", 'N', 0},    {"LEN", 'N', 0},
        {"YEAR", 'N', 0},      {"MONTH", 'N', 0},   {"DAY", 'N', 0},    {"DOW", 'N', 0},
        {"RECNO", 'N', 0},     {"ABS", 'N', 0},     {"INT", 'N', 0},    {"ROUND", 'N', 0},
        {"ASC", 'N', 0},       {"AT", 'N', 0},      {"RAT", 'N', 0},    {"MOD", 'N', 0},
        {"CEILING", 'N', 0},   {"FLOOR", 'N', 0},   {"SIGN", 'N', 0},   {"HOUR", 'N', 0},
        {"MINUTE", 'N', 0},    {"SEC", 'N', 0},     {"CTOD", 'D', 0},   {"DATE", 'D', 0},
        {"TTOD", 'D', 0},      {"GOMONTH", 'D', 0}, {"DTOT", 'T', 0},   {"CTOT", 'T', 0},
        {"DATETIME", 'T', 0},  {"DELETED", 'L', 0}, {"EMPTY", 'L', 0},  {"ISNULL", 'L', 0},
        {"BETWEEN", 'L', 0},   {"INLIST", 'L', 0},  {"IIF", 0, 1},      {"MAX", 0, 0},
        {"MIN", 0, 0},         {"NVL", 0, 0},       {"EVL", 0, 0},
    };
    // The first table entry that the name equals, or starts with if it has at least four letters,
    // wins: "SUBS" is SUBSTR, while "STR" must be exact.
    for (const Fn& f : kFns) {
      const std::string full = f.name;
      const bool match =
          name == full || (name.size() >= 4 && full.compare(0, name.size(), name) == 0);
      if (!match) continue;
      if (!f.type) {
        const size_t a = size_t(f.arg);
        if (a >= args.size()) return {};
        // IIF, MAX, MIN, NVL and EVL give one of two values: a text length only when
        // both have it.
        Kind k = args[a];
        // IIF(c, 'AB', 'CD') keeps 2; IIF(c, 'AB', 'C') or a missing second value gives -1. MAX
        // and the others compare arguments 0 and 1.
        if (a + 1 >= args.size() || args[a + 1].len != k.len) k.len = -1;
        k.num = -1;
        return k;
      }
      return f.type == 'C' ? Kind{'C', textLength(full, args), -1} : of(f.type);
    }
    return {};
  }
  // The length of a text function's result on a blank record, -1 when it depends on
  // the values or on settings (trimming, DTOC's date format).
  static long textLength(const std::string& fn, const std::vector<Kind>& args) {
    // A missing argument has an unknown length and value.
    const auto len = [&](size_t i) { return i < args.size() ? args[i].len : -1; };
    const auto num = [&](size_t i) { return i < args.size() ? args[i].num : -1; };
    if (fn == "UPPER" || fn == "LOWER" || fn == "PROPER") return len(0);
    // With NAME a 10-byte field, LEFT(NAME, 3) gives 3 and LEFT(NAME, 20) gives 10.
    if (fn == "LEFT" || fn == "RIGHT")
      return len(0) < 0 || num(1) < 0 ? -1 : std::min(len(0), num(1));
    // SUBSTR(NAME, 3) gives 10 - 3 + 1 = 8, SUBSTR(NAME, 3, 4) gives 4; a start below 1 or unknown
    // gives -1.
    if (fn == "SUBSTR") {
      if (len(0) < 0 || num(1) < 1) return -1;
      const long rest = std::max(0L, len(0) - num(1) + 1);
      if (args.size() < 3) return rest;
      return num(2) < 0 ? -1 : std::min(rest, num(2));
    }
    // The width is the second argument; without one it is -1.
    if (fn == "PADR" || fn == "PADL" || fn == "PADC") return num(1);
    // STR without a width gives 10 characters.
    if (fn == "STR") return args.size() < 2 ? 10 : num(1);
    if (fn == "DTOS") return 8;
    if (fn == "CHR") return 1;
    if (fn == "SPACE") return num(0);
    // REPLICATE('AB', 3) gives 6.
    if (fn == "REPLICATE") return len(0) < 0 || num(1) < 0 ? -1 : std::min(len(0) * num(1), 65535L);
    return -1;
  }

  std::string s_;
  // Held by reference: the map must outlive the parser, which exprKind keeps to one call.
  const std::map<std::string, Field>& fields_;
  size_t i_ = 0;
};

Kind exprKind(const std::string& text, const std::map<std::string, Field>& fields) {
  return ExprKind(text, fields).kind();
}

// State of one check; run is called once after bytes, opt and fields are set.
struct Checker {
  std::string bytes;
  Options opt;
  Report rep;
  std::map<std::string, Field> fields;  // of the indexed table, by upper-case name
  // Offsets of claimed pages; a tag header marks both of its pages.
  std::set<uint32_t> used;  // pages (512-byte units) seen

  // No bounds check: offsets must first pass inFile or claim.
  const unsigned char* at(uint32_t off) { return reinterpret_cast<const unsigned char*>(bytes.data()) + off; }
  // Aligned and wholly inside: offset 1024 with length 512 needs a file of at least 1536 bytes.
  bool inFile(uint32_t off, uint32_t len) const {
    return off % kPage == 0 && uint64_t(off) + len <= bytes.size();
  }
  // Only the first 50 problems are kept.
  void fail(const std::string& s) {
    if (rep.problems.size() < 50) rep.problems.push_back(s);
  }
  // Fails on an out-of-file or unaligned page and on a second claim, so a cycle of links stops the
  // walk that follows it.
  bool claim(uint32_t off, const std::string& what) {
    if (!inFile(off, kPage)) {
      fail(what + ": page offset " + std::to_string(off) + " outside the file or unaligned");
      return false;
    }
    if (!used.insert(off).second) {
      fail(what + ": page " + std::to_string(off) + " used twice");
      return false;
    }
    return true;
  }

  int compare(char type, const std::string& a, uint32_t ra, const std::string& b, uint32_t rb) {
    // Text keys collate; others compare raw bytes, all keys of a tag being equally long. Equal
    // keys are ordered by record number.
    int c = type == 'C' ? rt::collate(a, b) : std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
    if (c) return c < 0 ? -1 : 1;
    return ra < rb ? -1 : (ra > rb ? 1 : 0);
  }

  // Decodes a leaf independently of the engine; checks widths, masks, counts, free bytes.
  bool leaf(uint32_t off, int keyLen, char pad, std::vector<std::pair<std::string, uint32_t>>& out,
            const std::string& what) {
    const unsigned char* p = at(off);
    // Leaf layout: attribute, count, left and right links, free bytes at 12, record mask at 14,
    // duplicate and trailing masks at 18 and 19, their bit widths at 20 to 22, entry size at 23,
    // entries from byte 24 and key bytes packed down from the page's end.
    const int n = le16(p + 2);
    const uint32_t recMask = le32(p + 14);
    const int dupMask = p[18], trailMask = p[19], recBits = p[20], dupBits = p[21], trailBits = p[22],
              eb = p[23];
    const int freeBytes = le16(p + 12);
    const std::string where = what + " leaf " + std::to_string(off);
    if (opt.ownWriter) {
      // For key length 10, b is 4; a 3-byte entry then needs 24 - 8 = 16 record bits, and 16 + 4 +
      // 4 fills 24 bits.
      const int b = bitsOf(uint32_t(keyLen));
      if (dupBits != b || trailBits != b) fail(where + ": duplicate/trailing bits not " + std::to_string(b));
      if (recBits + dupBits + trailBits != eb * 8) fail(where + ": bit widths do not fill the entry");
      if (recBits != 24 - 2 * b + 8 * (eb - 3)) fail(where + ": record bits off the growth rule");
    }
    // Checked before decoding: at most 8 entry bytes fit the 64-bit value below.
    if (eb < 1 || eb > 8 || recBits > 32 || recBits + dupBits + trailBits > eb * 8) {
      fail(where + ": impossible widths");
      return false;
    }
    // Written out for 32 bits, where shifting 1u by 32 would be undefined.
    const uint32_t wantRecMask = recBits >= 32 ? 0xFFFFFFFFu : (1u << recBits) - 1;
    if (recMask != wantRecMask || uint64_t(dupMask) != lowBits(dupBits) || uint64_t(trailMask) != lowBits(trailBits))
      fail(where + ": masks disagree with bit widths");
    // 100 three-byte entries end at byte 324.
    const size_t entriesEnd = 24 + size_t(n) * size_t(eb);
    if (entriesEnd > kPage) {
      fail(where + ": count too large");
      return false;
    }
    // Each entry's stored bytes lie just below the previous entry's, starting from the page end.
    size_t pos = kPage;
    std::string prev(size_t(keyLen), pad);
    int prevTrail = 0;
    for (int i = 0; i < n; ++i) {
      uint64_t v = 0;
      // An entry is little-endian: record number in the low bits, then the duplicate count, then
      // the trailing count.
      for (int j = eb - 1; j >= 0; --j) v = v << 8 | p[24 + size_t(i) * size_t(eb) + size_t(j)];
      const uint32_t rec = uint32_t(v & wantRecMask);
      const uint64_t dupAll = shiftDown(v, recBits) & lowBits(dupBits);
      const uint64_t trailAll = shiftDown(v, recBits + dupBits) & lowBits(trailBits);
      if (dupAll > uint64_t(keyLen) || trailAll > uint64_t(keyLen)) {
        fail(where + ": entry " + std::to_string(i) + " counts exceed the key length");
        return false;
      }
      const int dup = int(dupAll), trail = int(trailAll);
      const std::string entry = where + ": entry " + std::to_string(i);
      if (i == 0 && dup != 0) fail(entry + " is first in its page but has a duplicate count");
      // The shared bytes must be bytes the previous entry stores or shares, and must
      // leave the key's own pad run to the trailing count.
      const bool intoPrevPad = i > 0 && dup > keyLen - prevTrail;
      // The previous key holds only keyLen - prevTrail real bytes to share.
      const bool intoOwnPad = dup + trail > keyLen;
      if (intoPrevPad || intoOwnPad) {
        ++rep.padCounts;
        if (!opt.acceptPadCounts)
          fail(entry + " duplicate count " + std::to_string(dup) + " reaches into " +
               (intoPrevPad ? "the previous key's trailing pad (it keeps " +
                                  std::to_string(keyLen - prevTrail) + " bytes)"
                            : "its own trailing pad of " + std::to_string(trail)));
      }
      // Accepted as some writers elsewhere count them: the key is then the previous
      // key's start followed by pad bytes.
      const int keep = std::min(dup, keyLen - trail);
      // Key length 10, previous "AB" with trail 8, current "AB C" with trail 6 and duplicate count
      // 3: keep is 3, one byte "C" is stored, and the key is "AB " + "C" + six blanks.
      const size_t stored = size_t(keyLen - keep - trail);
      // Key bytes growing down must not reach the entry area growing up.
      if (pos < entriesEnd + stored) {
        fail(where + ": key bytes overlap the entries");
        return false;
      }
      pos -= stored;
      // The key is the shared start of the previous key, its stored bytes and its trailing pad.
      std::string key = prev.substr(0, size_t(keep)) +
                        std::string(reinterpret_cast<const char*>(p + pos), stored) +
                        std::string(size_t(trail), pad);
      if (opt.ownWriter) {
        // The pad run is cut whole, and the shared prefix is counted up to where either
        // key's pad run begins.
        int t = keyLen;
        while (t > 0 && key[size_t(t - 1)] == pad) --t;
        // The expected shared prefix stops where either key's pad run begins.
        int d = 0;
        if (i > 0)
          while (d < std::min(t, keyLen - prevTrail) && key[size_t(d)] == prev[size_t(d)]) ++d;
        if (trail != keyLen - t) fail(entry + " trailing count not the pad run");
        if (dup != d)
          fail(entry + " duplicate count " + std::to_string(dup) + " not the shared prefix " +
               std::to_string(d));
      }
      if (rec == 0) fail(where + ": record number 0");
      out.emplace_back(key, rec);
      prev = key;
      prevTrail = trail;
    }
    // The free-byte count must equal the gap between the entries and the key bytes.
    if (size_t(freeBytes) != pos - entriesEnd) fail(where + ": free bytes " + std::to_string(freeBytes) +
                                                    " but " + std::to_string(pos - entriesEnd) + " free");
    if (opt.ownWriter)
      for (size_t i = entriesEnd; i < pos; ++i)
        if (p[i]) {
          fail(where + ": free area not zero");
          break;
        }
    return true;
  }

  // Walks one tree; returns its entries in stored order through `entries`.
  void tree(uint32_t root, int keyLen, char type, const std::string& what,
            std::vector<std::pair<std::string, uint32_t>>& entries, int& depthOut) {
    // Text keys are padded with blanks, all others with zero bytes.
    const char pad = type == 'C' ? ' ' : '\0';
    // Breadth-first by level: pages of each level in order.
    std::vector<uint32_t> level{root};
    // For each page of the current level, the key and record its parent's branch entry names; the
    // page's last entry must equal it.
    std::vector<std::pair<std::string, uint32_t>> expectLast;  // per page of `level`
    // True only on the root level, where alone the root bit must be set.
    bool first = true;
    int depth = 0;
    while (!level.empty()) {
      ++depth;
      // Bounds the walk however the links are shaped.
      if (depth > 32) {
        fail(what + ": deeper than 32 levels");
        return;
      }
      std::vector<uint32_t> next;
      std::vector<std::pair<std::string, uint32_t>> nextLast;
      bool leaves = false, branches = false;
      for (size_t i = 0; i < level.size(); ++i) {
        const uint32_t off = level[i];
        if (!claim(off, what)) return;
        const unsigned char* p = at(off);
        const int attr = le16(p);
        // Attribute bit 1 marks a leaf, bit 0 the root.
        const bool isLeaf = attr & 2;
        (isLeaf ? leaves : branches) = true;
        if (bool(attr & 1) != first) fail(what + ": page " + std::to_string(off) + " root bit wrong");
        if (attr & ~3) fail(what + ": page " + std::to_string(off) + " unknown attribute bits");
        // Sibling links.
        const uint32_t left = le32(p + 4), right = le32(p + 8);
        // Links chain the pages of a level left to right across parents, with kNone at both ends.
        const uint32_t wantLeft = i == 0 ? kNone : level[i - 1];
        const uint32_t wantRight = i + 1 == level.size() ? kNone : level[i + 1];
        if (left != wantLeft || right != wantRight)
          fail(what + ": page " + std::to_string(off) + " sibling links " + std::to_string(left) + "/" +
               std::to_string(right) + ", expected " + std::to_string(wantLeft) + "/" + std::to_string(wantRight));
        if (isLeaf) {
          std::vector<std::pair<std::string, uint32_t>> es;
          if (!leaf(off, keyLen, pad, es, what)) return;
          if (es.empty() && !first) fail(what + ": empty leaf " + std::to_string(off) + " below a branch");
          if (!first && !es.empty() && es.back() != expectLast[i])
            fail(what + ": branch entry of leaf " + std::to_string(off) + " is not its last key");
          entries.insert(entries.end(), es.begin(), es.end());
        } else {
          const int n = le16(p + 2);
          // A branch entry is the key, a 4-byte record and a 4-byte child after a 12-byte header;
          // key length 10 allows 500 / 18 = 27.
          const int cap = 500 / (keyLen + 8);
          if (n < 1 || n > cap) {
            fail(what + ": branch " + std::to_string(off) + " count " + std::to_string(n));
            return;
          }
          for (int e = 0; e < n; ++e) {
            const unsigned char* q = p + 12 + size_t(e) * size_t(keyLen + 8);
            // Children are queued in order, so the next level is read left to right.
            next.push_back(be32(q + keyLen + 4));
            nextLast.emplace_back(std::string(reinterpret_cast<const char*>(q), size_t(keyLen)), be32(q + keyLen));
          }
          if (!first) {
            // The last entry of a non-root branch must repeat its parent's entry for it.
            const auto& mine = nextLast.back();
            if (mine != expectLast[i])
              fail(what + ": branch " + std::to_string(off) + " last key differs from its entry above");
          }
          if (opt.ownWriter)
            for (size_t b = 12 + size_t(n) * size_t(keyLen + 8); b < kPage; ++b)
              if (p[b]) {
                fail(what + ": branch " + std::to_string(off) + " tail not zero");
                break;
              }
        }
      }
      if (leaves && branches) fail(what + ": leaves and branches on one level");
      // A leaf level ends the walk; children there mean a leaf was mixed with branches.
      if (leaves) {
        if (!next.empty()) fail(what + ": leaf level has children");
        break;
      }
      level = std::move(next);
      expectLast = std::move(nextLast);
      first = false;
    }
    depthOut = depth;
    // Order is checked over the whole tree, so a misorder across page boundaries is caught; an
    // equal key and record also fails.
    for (size_t i = 1; i < entries.size(); ++i)
      if (compare(type, entries[i - 1].first, entries[i - 1].second, entries[i].first, entries[i].second) >= 0) {
        fail(what + ": keys out of order at entry " + std::to_string(i));
        break;
      }
  }

  // A header spans two pages: root at 0, free list at 4, counter at 8, key length at 12, options
  // at 14, signature at 15, descending flag at 502, expression offsets and lengths from 504,
  // expression text in the second page.
  void header(uint32_t off, bool directory, Tag& t) {
    const unsigned char* h = at(off);
    t.keyLen = le16(h + 12);
    t.options = h[14];
    t.descending = le16(h + 502) != 0;
    const std::string what = directory ? "directory header" : "tag header " + t.name;
    if (h[15] != 1) fail(what + ": signature not 1");
    // Bits 0x20 and 0x40 must both be set; 0x80 marks the directory only.
    if ((t.options & 0x60) != 0x60) fail(what + ": compact/compound bits missing");
    if (directory && t.options != 0xE0 && opt.ownWriter) fail(what + ": options not 0xE0");
    if (!directory && (t.options & 0x80)) fail(what + ": directory bit on a tag");
    if (t.keyLen < 1 || t.keyLen > kMaxKey) fail(what + ": key length " + std::to_string(t.keyLen));
    const int forOff = le16(h + 504), forLen = le16(h + 506), keyOff = le16(h + 508), keyLen = le16(h + 510);
    const char* pool = reinterpret_cast<const char*>(h + 512);
    // Offsets and lengths address the 512-byte pool in the header's second page.
    if (keyOff + keyLen > 512 || forOff + forLen > 512) {
      fail(what + ": expression area overflows");
      return;
    }
    // The key text ends at its first zero byte or its stated length.
    t.keyText = std::string(pool + keyOff, strnlen(pool + keyOff, size_t(std::max(0, keyLen))));
    // A FOR length of 1 or less holds at most the zero byte, giving no condition.
    t.forText = forLen > 1 ? std::string(pool + forOff, strnlen(pool + forOff, size_t(forLen))) : "";
    if (opt.ownWriter) {
      // The engine's own writer puts the key at offset 0 and the FOR condition right after it,
      // each with its zero byte.
      if (keyOff != 0 || keyLen != int(t.keyText.size()) + 1 || forOff != keyLen ||
          forLen != int(t.forText.size()) + 1)
        fail(what + ": expression offsets/lengths");
      if (le32(h + 8) != 0) fail(what + ": update counter not 0");
      if (!directory && le32(h + 4) != 0) fail(what + ": free list field not 0 in a tag header");
      if (bool(t.options & 0x08) != !t.forText.empty()) fail(what + ": FOR bit disagrees with the condition");
      for (int i = 16; i < 499; ++i)
        if (h[i]) {
          fail(what + ": reserved bytes not zero");
          break;
        }
    }
    // Both header pages are marked, so a later claim of either is reported as used twice.
    used.insert(off);
    used.insert(off + kPage);
  }

  void run() {
    // The smallest file is a directory header of 1024 bytes plus one tree page.
    if (bytes.size() < 1024 + kPage || bytes.size() % kPage) {
      fail("file size " + std::to_string(bytes.size()) + " not a page multiple of at least 1536");
      if (bytes.size() < 1024 + kPage) return;
    }
    Tag dir;
    dir.name = "(directory)";
    header(0, true, dir);
    // Directory keys are tag names of 10 bytes.
    if (dir.keyLen != 10) fail("directory key length not 10");
    std::vector<std::pair<std::string, uint32_t>> names;
    // The directory header's first field is its tree's root; each entry's record field carries a
    // tag header offset.
    tree(le32(at(0)), dir.keyLen, 'C', "directory", names, dir.depth);
    for (auto& [name, off] : names) {
      Tag t;
      t.name = name;
      while (!t.name.empty() && (t.name.back() == ' ' || t.name.back() == '\0')) t.name.pop_back();
      t.header = off;
      if (t.name != rt::upper(t.name)) fail("tag name " + t.name + " not upper case");
      // A header must be aligned, inside the file with both pages, and not on a page already
      // reached.
      if (!inFile(off, 1024) || used.count(off)) {
        fail("tag " + t.name + ": header offset " + std::to_string(off) + " impossible");
        continue;
      }
      header(off, false, t);
      auto it = opt.keyTypes.find(t.name);
      const Kind expr = exprKind(t.keyText, fields);
      // A key type given in Options for the tag wins over the one derived from the expression; an
      // unknown type counts as text.
      char type = it == opt.keyTypes.end() ? expr.type : it->second;
      if (!type) type = 'C';
      t.keyType = type;
      // Logical keys are 1 byte and other non-text keys 8; text lengths are checked against the
      // expression below.
      const int wantLen = type == 'L' ? 1 : type == 'C' ? 0 : 8;
      if (wantLen && t.keyLen != wantLen)
        fail("tag " + t.name + ": key length " + std::to_string(t.keyLen) + " for key type " +
             std::string(1, type));
      // A text key is as long as its expression's value on a blank record, cut at 240
      // bytes: readers elsewhere refuse a tag whose header says otherwise.
      if (type == 'C' && expr.type == 'C' && expr.len >= 0 &&
          t.keyLen != std::min(expr.len, long(kMaxKey)))
        fail("tag " + t.name + ": key length " + std::to_string(t.keyLen) + " but " + t.keyText +
             " gives " + std::to_string(std::min(expr.len, long(kMaxKey))) + " on the table");
      // The tag's root is the first field of its header.
      tree(le32(at(off)), t.keyLen, type, "tag " + t.name, t.entries, t.depth);
      // Option bit 0x01 marks a unique tag; with entries sorted, repeated keys are neighbours.
      if (t.options & 0x01)
        for (size_t i = 1; i < t.entries.size(); ++i)
          if (t.entries[i].first == t.entries[i - 1].first) {
            fail("tag " + t.name + ": unique tag holds a key twice");
            break;
          }
      rep.tags.push_back(std::move(t));
    }
    // Free list.
    uint32_t f = le32(at(4));
    // Free pages chain through their first 4 bytes and end at 0 or kNone; claim stops a looping
    // chain.
    while (f != 0 && f != kNone) {
      if (!claim(f, "free list")) break;
      ++rep.freePages;
      if (opt.ownWriter)
        for (uint32_t i = 4; i < kPage; ++i)
          if (at(f)[i]) {
            fail("free page " + std::to_string(f) + " not zero after its link");
            break;
          }
      f = le32(at(f));
    }
    // Every page must be claimed by a header, a tree or the free list.
    if (opt.ownWriter)
      for (uint32_t off = 0; off < bytes.size(); off += kPage)
        if (!used.count(off)) fail("page " + std::to_string(off) + " belongs to nothing");
  }
};

}  // namespace

std::string Report::text() const {
  std::ostringstream s;
  // One problem per line, in the order found.
  for (auto& p : problems) s << p << "\n";
  return s.str();
}

// The first tag of that name, or null; the pointer lasts as long as the report and its tags are
// unchanged.
const Tag* Report::tag(const std::string& name) const {
  for (auto& t : tags)
    if (t.name == name) return &t;
  return nullptr;
}

Report checkCdx(const std::string& path, const Options& opt) {
  Checker c;
  std::ifstream in(path, std::ios::binary);
  c.bytes.assign(std::istreambuf_iterator<char>(in), {});
  c.opt = opt;
  // A file that could not be opened and gave no bytes yields only this problem.
  if (!in && c.bytes.empty()) {
    c.fail("cannot read " + path);
    return c.rep;
  }
  // Options.table overrides the search beside the index; without a table no field is known, so key
  // types come from keyTypes, literals, or default to text.
  const std::string table = opt.table.empty() ? tableBeside(path) : opt.table;
  if (!table.empty()) c.fields = tableFields(table);
  c.run();
  return c.rep;
}

}  // namespace cdxcheck
