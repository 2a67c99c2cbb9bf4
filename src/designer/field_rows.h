// The text forms of a field row of the designer's grid and how they read back as numbers.
// A row is four texts: name, type letter, length, decimals. Rows loaded from a table
// hold their numbers stripped ("6"); rows made from the entry row keep them right-aligned
// ("  6"). A number too wide for its text shows as asterisks.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "engine/db.h"

namespace designer {

using FieldRow = std::array<std::string, 4>;  // name, type, length, decimals

inline constexpr int kLengthWidth = 3;    // length texts: "999" at most
inline constexpr int kDecimalsWidth = 2;  // decimals texts: "99" at most

// A whole number right-aligned in `width` characters; as many asterisks as the width
// when it does not fit (1000 in 3 gives "***").
std::string numberText(long n, int width);
// The same with the blanks stripped: the form of a row loaded from a table.
std::string loadedNumberText(long n, int width);

// Leading blanks skipped, digits read up to the first other character; 0 without digits.
long readNumber(const std::string& text);
// True for a text made only of asterisks (a size that did not fit its column).
bool isAsterisks(const std::string& text);

// The row of a field loaded from a table (its name as the engine stores names: other
// programs' "  cant" shows as "CANT"), and the row formed from the entry row.
FieldRow loadedRow(const engine::FieldDesc& f);
FieldRow enteredRow(const std::string& name, const std::string& type, long len, long dec);

// The sizes a row reads back as. A column of asterisks takes the size of the first
// field of the same name in `wide` whose size in that column does not fit it either
// (the fields loaded into the grid with such sizes); `known` is false when there is
// none, so the size cannot be told.
struct RowSizes {
  long len = 0;
  long dec = 0;
  bool known = true;
};
RowSizes readSizes(const FieldRow& row, const engine::Structure& wide);

// The structure list of a save: one descriptor per row, name and type unchanged.
// `unknownRow` is set to the 1-based number of the first row whose size cannot be told
// (0 when every row reads back).
engine::Structure structureFromRows(const std::vector<FieldRow>& rows,
                                    const engine::Structure& wide, int* unknownRow = nullptr);

// The fields of a structure whose length or decimals do not fit their row texts.
engine::Structure wideFields(const engine::Structure& s);

// A field name as the engine stores it: leading blanks, tabs, CR and LF dropped,
// trailing blanks dropped, a to z upper-cased, first 10 characters.
std::string cleanFieldName(const std::string& name);

}  // namespace designer
