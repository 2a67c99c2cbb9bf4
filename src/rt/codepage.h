// The working code page (Windows-1252, Spanish letter lists): case conversion,
// the collation order of character index keys, and conversion to and from UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace rt {

// Upper/lower case partner of a byte by the code page's paired letter lists;
// a byte in neither list is returned unchanged.
unsigned char upperByte(unsigned char c);
unsigned char lowerByte(unsigned char c);
std::string upper(std::string_view s);
std::string lower(std::string_view s);
bool isUpperLetter(unsigned char c);
bool isLowerLetter(unsigned char c);

// Collation weight 0..255 of a byte in the five-band character order; comparing
// weights byte by byte gives the order of character keys.
unsigned char collationWeight(unsigned char c);
// The inverse mapping: the byte that has the given weight.
unsigned char byteOfWeight(unsigned char w);
// Three-way comparison of two byte strings by collation weight, then by length.
int collate(std::string_view a, std::string_view b);
// Maps every byte of s to its weight (in place): the sortable form of a key.
void toWeights(std::string& s);

// Windows-1252 bytes <-> UTF-8. Bytes undefined in Windows-1252 map to U+FFFD
// nowhere: they pass as the C1 control of the same value so nothing is lost.
std::string cp1252ToUtf8(std::string_view s);
// Characters outside Windows-1252 become '?'.
std::string utf8ToCp1252(std::string_view s);

}  // namespace rt
