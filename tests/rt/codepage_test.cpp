#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "rt/codepage.h"

namespace {

const std::string kUpperList =
    "A\xC1\xC0\xC4" "BC\xC7" "DE\xC9\xC8\xCB" "FGHI\xCD\xCC\xCF" "JKLMN\xD1O\xD3\xD2\xD6"
    "PQRSTU\xDA\xD9\xDC" "VWXYZ";
const std::string kLowerList =
    "a\xE1\xE0\xE4" "bc\xE7" "de\xE9\xE8\xEB" "fghi\xED\xEC\xEF" "jklmn\xF1o\xF3\xF2\xF6"
    "pqrstu\xFA\xF9\xFC" "vwxyz";

TEST(CodePage, CaseConversionPairsTheListsAndLeavesOthers) {
  ASSERT_EQ(kUpperList.size(), kLowerList.size());
  for (int b = 0; b < 256; ++b) {
    const auto c = static_cast<unsigned char>(b);
    const auto up = kUpperList.find(static_cast<char>(c));
    const auto lo = kLowerList.find(static_cast<char>(c));
    if (lo != std::string::npos) {
      EXPECT_EQ(rt::upperByte(c), static_cast<unsigned char>(kUpperList[lo])) << b;
      EXPECT_EQ(rt::lowerByte(c), c) << b;
    } else if (up != std::string::npos) {
      EXPECT_EQ(rt::lowerByte(c), static_cast<unsigned char>(kLowerList[up])) << b;
      EXPECT_EQ(rt::upperByte(c), c) << b;
    } else {
      EXPECT_EQ(rt::upperByte(c), c) << b;  // e.g. 0xC5, 0xFF, 0x8A have no partner here
      EXPECT_EQ(rt::lowerByte(c), c) << b;
    }
  }
  EXPECT_EQ(rt::upper("pe\xF1" "a \xE7" "a 1"), "PE\xD1" "A \xC7" "A 1");
  EXPECT_EQ(rt::lower("\xC5\xC6"), "\xC5\xC6");
}

TEST(CodePage, WeightsAreAPermutationInFiveBands) {
  std::set<int> seen;
  for (int b = 0; b < 256; ++b) seen.insert(rt::collationWeight(static_cast<unsigned char>(b)));
  EXPECT_EQ(seen.size(), 256u);
  for (int w = 0; w < 256; ++w)
    EXPECT_EQ(rt::collationWeight(rt::byteOfWeight(static_cast<unsigned char>(w))), w);

  auto w = [](unsigned char c) { return static_cast<int>(rt::collationWeight(c)); };
  int maxUpper = 0, minLower = 255;
  for (unsigned char c : kUpperList) maxUpper = std::max(maxUpper, w(c));
  for (unsigned char c : kLowerList) minLower = std::min(minLower, w(c));
  EXPECT_LT(maxUpper, minLower);  // every upper-case letter before every lower-case one
  // Each list is in ascending weight order.
  for (size_t i = 1; i < kUpperList.size(); ++i)
    EXPECT_LT(w(kUpperList[i - 1]), w(kUpperList[i]));
  for (size_t i = 1; i < kLowerList.size(); ++i)
    EXPECT_LT(w(kLowerList[i - 1]), w(kLowerList[i]));
}

struct OrderCase {
  std::string lo, hi;
};

TEST(CodePage, CollationExamples) {
  const OrderCase cases[] = {
      {"C", "\xC7"}, {"\xC7", "D"},          // Ç between C and D
      {"N", "\xD1"}, {"\xD1", "O"},          // Ñ between N and O
      {"A", "\xC1"}, {"\xC4", "B"},          // accented forms follow their letter
      {"z", "\xC5"},                          // Å is in neither list: after z
      {"Z", "a"}, {"\xDC", "a"},             // upper case before lower case
      {"9", "A"}, {" ", "0"},                // blanks and digits first
      {"Z", "["}, {"[", "a"}, {"`", "a"},    // band between Z and a
      {"z", "{"}, {"{", "\x80"},             // rest above, in byte order
      {"ABC", "ABCD"}, {"ABD", "ABE"},
  };
  for (const auto& c : cases) {
    EXPECT_LT(rt::collate(c.lo, c.hi), 0) << c.lo << " < " << c.hi;
    EXPECT_GT(rt::collate(c.hi, c.lo), 0);
  }
  EXPECT_EQ(rt::collate("ABC", "ABC"), 0);
  std::string k = "\xC7";
  rt::toWeights(k);
  EXPECT_EQ(static_cast<unsigned char>(k[0]), rt::collationWeight(0xC7));
}

TEST(CodePage, Utf8RoundTripOfEveryByte) {
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(rt::utf8ToCp1252(rt::cp1252ToUtf8(all)), all);
  EXPECT_EQ(rt::cp1252ToUtf8("\x80\xF1"), "\xE2\x82\xAC\xC3\xB1");  // euro, n tilde
  EXPECT_EQ(rt::utf8ToCp1252("\xE4\xB8\xAD"), "?");                 // outside the code page
  EXPECT_EQ(rt::utf8ToCp1252("a\xC3"), "a?");                       // truncated sequence
}

}  // namespace
