/*
 * Builds per-byte tables for case mapping and collation from two paired letter lists, and converts
 * between the code page and UTF-8. The tables are built once, on first use, and shared by the case
 * functions, collate and toWeights; byteOf is the inverse of weight. Both UTF-8 conversions read
 * kHigh for bytes 0x80-0x9F. Because of this, a byte with no assigned character leaves
 * cp1252ToUtf8 as the C1 code point of the same value and comes back as that byte from
 * utf8ToCp1252.
 */
#include "rt/codepage.h"

#include <array>

namespace rt {

namespace {

// The paired letter lists of the working code page, in their collation order.
constexpr unsigned char kUpper[] = {
    'A', 0xC1, 0xC0, 0xC4, 'B', 'C', 0xC7, 'D', 'E', 0xC9, 0xC8, 0xCB, 'F', 'G', 'H',
    'I', 0xCD, 0xCC, 0xCF, 'J', 'K', 'L', 'M', 'N', 0xD1, 'O', 0xD3, 0xD2, 0xD6, 'P',
    'Q', 'R', 'S', 'T', 'U', 0xDA, 0xD9, 0xDC, 'V', 'W', 'X', 'Y', 'Z'};
// Position i in both lists pairs an upper form with its lower form, and the list order is the
// collation order inside each letter band.
constexpr unsigned char kLower[] = {
    'a', 0xE1, 0xE0, 0xE4, 'b', 'c', 0xE7, 'd', 'e', 0xE9, 0xE8, 0xEB, 'f', 'g', 'h',
    'i', 0xED, 0xEC, 0xEF, 'j', 'k', 'l', 'm', 'n', 0xF1, 'o', 0xF3, 0xF2, 0xF6, 'p',
    'q', 'r', 's', 't', 'u', 0xFA, 0xF9, 0xFC, 'v', 'w', 'x', 'y', 'z'};
constexpr int kLetters = sizeof(kUpper);
static_assert(sizeof(kUpper) == sizeof(kLower));

struct Tables {
  std::array<unsigned char, 256> up{}, low{}, weight{}, byteOf{};
  std::array<bool, 256> isUp{}, isLow{};
  Tables() {
    // Starts as the identity, so every byte that is in neither list maps to itself under up and
    // low.
    for (int i = 0; i < 256; ++i) up[i] = low[i] = static_cast<unsigned char>(i);
    for (int i = 0; i < kLetters; ++i) {
      up[kLower[i]] = kUpper[i];
      low[kUpper[i]] = kLower[i];
      isUp[kUpper[i]] = true;
      isLow[kLower[i]] = true;
    }
    // Five bands: non-letters below 'A', upper letters, non-letters between 'Z' and 'a',
    // lower letters, then every other non-letter byte.
    int w = 0;
    // These bytes fill the three non-letter bands, each in ascending byte order.
    auto other = [&](int c) { return !isUp[c] && !isLow[c]; };
    // Bytes 0-64 take weights 0-64, so 'A' weighs 65. 'B', at list index 4, weighs 69, after the
    // three entries that follow 'A' in the list. The 43 upper letters end at 107, and the six
    // bytes between 'Z' and 'a' take 108-113, so 'a' weighs 114 and every upper letter sorts
    // before every lower one.
    for (int c = 0; c < 'A'; ++c)
      if (other(c)) weight[c] = static_cast<unsigned char>(w++);
    for (int i = 0; i < kLetters; ++i) weight[kUpper[i]] = static_cast<unsigned char>(w++);
    for (int c = 'Z' + 1; c < 'a'; ++c)
      if (other(c)) weight[c] = static_cast<unsigned char>(w++);
    for (int i = 0; i < kLetters; ++i) weight[kLower[i]] = static_cast<unsigned char>(w++);
    for (int c = 'a' + 1; c < 256; ++c)
      if (other(c)) weight[c] = static_cast<unsigned char>(w++);
    // This inverts weight only while every byte has received a distinct weight, which holds as
    // long as the two lists hold distinct bytes.
    for (int c = 0; c < 256; ++c) byteOf[weight[c]] = static_cast<unsigned char>(c);
  }
};

// The function-local static is built on the first call; C++ makes that first construction
// thread-safe.
const Tables& tables() {
  static const Tables t;
  return t;
}

// Unicode code points of the bytes 0x80-0x9F; 0 marks the five unassigned bytes.
constexpr char16_t kHigh[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Standard UTF-8 encoding: one byte below 0x80, two below 0x800, three below 0x10000, four
// otherwise.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

unsigned char upperByte(unsigned char c) { return tables().up[c]; }
unsigned char lowerByte(unsigned char c) { return tables().low[c]; }
bool isUpperLetter(unsigned char c) { return tables().isUp[c]; }
bool isLowerLetter(unsigned char c) { return tables().isLow[c]; }

std::string upper(std::string_view s) {
  std::string out(s);
  const auto& t = tables();
  for (auto& ch : out) ch = static_cast<char>(t.up[static_cast<unsigned char>(ch)]);
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  const auto& t = tables();
  for (auto& ch : out) ch = static_cast<char>(t.low[static_cast<unsigned char>(ch)]);
  return out;
}

unsigned char collationWeight(unsigned char c) { return tables().weight[c]; }
unsigned char byteOfWeight(unsigned char w) { return tables().byteOf[w]; }

// Compares weights up to the shorter length, and on a tie the shorter string comes first. So "AB"
// sorts before "ABC", and "Z" sorts before "a".
int collate(std::string_view a, std::string_view b) {
  const auto& t = tables();
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const int wa = t.weight[static_cast<unsigned char>(a[i])];
    const int wb = t.weight[static_cast<unsigned char>(b[i])];
    if (wa != wb) return wa < wb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// Once keys are turned into weights, a plain byte comparison of them gives the same order as
// collate.
void toWeights(std::string& s) {
  const auto& t = tables();
  for (auto& ch : s) ch = static_cast<char>(t.weight[static_cast<unsigned char>(ch)]);
}

std::string cp1252ToUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size() + s.size() / 8);
  for (unsigned char c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0xA0) {
      // A zero entry leaves the byte as the code point of the same value rather than dropping it.
      const char16_t cp = kHigh[c - 0x80];
      appendUtf8(out, cp ? cp : c);
    } else {
      // Bytes 0xA0-0xFF have the same value as their Unicode code points.
      appendUtf8(out, c);
    }
  }
  return out;
}

std::string utf8ToCp1252(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp;
    int extra;
    // The lead byte gives the count of continuation bytes. An invalid lead or a stray continuation
    // byte becomes '?' and the scan moves on by one byte.
    if (c < 0x80) { cp = c; extra = 0; }
    else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; extra = 1; }
    else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; extra = 2; }
    else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; extra = 3; }
    else { out += '?'; ++i; continue; }
    bool ok = true;
    for (int k = 1; k <= extra; ++k) {
      // On a short or broken sequence, only the lead becomes '?'; the following bytes are then
      // read again as new leads.
      if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) { ok = false; break; }
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    if (!ok) { out += '?'; ++i; continue; }
    i += extra + 1;
    // Code points below 0x80 and in 0xA0-0xFF are the same single byte in the code page.
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
      out += static_cast<char>(cp);
      continue;
    }
    char mapped = '?';
    // Reverse lookup in kHigh: a zero entry matches the C1 code point of its own byte, which
    // undoes the pass-through in cp1252ToUtf8.
    for (int k = 0; k < 32; ++k) {
      if ((kHigh[k] && kHigh[k] == cp) || (!kHigh[k] && cp == static_cast<char32_t>(0x80 + k))) {
        mapped = static_cast<char>(0x80 + k);
        break;
      }
    }
    out += mapped;
  }
  return out;
}

}  // namespace rt
