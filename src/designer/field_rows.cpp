/*
 * Converts field sizes between numbers and the fixed-width text of the designer's length and
 * decimals columns, and turns edited rows back into a structure. A number too wide for its column
 * is shown as asterisks. wideFields keeps the fields whose length or decimals overflow, so
 * readSizes can recover the real value by matching the row's cleaned name, or else mark the size
 * unknown. structureFromRows reports the first row whose size stays unknown.
 */
#include "designer/field_rows.h"

#include <cctype>
#include <cstdio>

namespace designer {

// Right-aligns the digits in `width` columns; a number that does not fit becomes all asterisks,
// e.g. width 3 and n 1000 give "***", and a minus sign counts as one of the columns.
std::string numberText(long n, int width) {
  std::string digits = std::to_string(n);
  if (static_cast<int>(digits.size()) > width) return std::string(width, '*');
  return std::string(width - digits.size(), ' ') + digits;
}

// Same text with the leading blanks removed, so 5 in a width of 3 gives "5" and an overflow still
// gives asterisks.
std::string loadedNumberText(long n, int width) {
  std::string s = numberText(n, width);
  size_t b = s.find_first_not_of(' ');
  return b == std::string::npos ? std::string() : s.substr(b);
}

// Skips leading blanks and reads digits up to the first non-digit. A sign is not read, so "-5" and
// "***" give 0. Digits after n reaches 100000000 are consumed but no longer added, so the result
// stays below 1000000000.
long readNumber(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  long n = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    if (n < 100000000) n = n * 10 + (text[i] - '0');
    ++i;
  }
  return n;
}

// True only when the text, without its outer blanks, is non-empty and made only of '*'. All-blank
// text and an inner blank both give false.
bool isAsterisks(const std::string& text) {
  size_t b = text.find_first_not_of(' ');
  if (b == std::string::npos) return false;
  size_t e = text.find_last_not_of(' ');
  for (size_t i = b; i <= e; ++i)
    if (text[i] != '*') return false;
  return true;
}

FieldRow loadedRow(const engine::FieldDesc& f) {
  return {cleanFieldName(f.name), f.type, loadedNumberText(f.len, kLengthWidth),
          loadedNumberText(f.dec, kDecimalsWidth)};
}

FieldRow enteredRow(const std::string& name, const std::string& type, long len, long dec) {
  return {name, type, numberText(len, kLengthWidth), numberText(dec, kDecimalsWidth)};
}

std::string cleanFieldName(const std::string& name) {
  return engine::storedFieldName(name);
}

namespace {

bool lengthFits(long n) {
  return !isAsterisks(numberText(n, kLengthWidth));
}
bool decimalsFit(long n) {
  return !isAsterisks(numberText(n, kDecimalsWidth));
}

// The first field in `wide` with the same cleaned name whose chosen column overflows; nullptr when
// none matches.
const engine::FieldDesc* wideField(const std::string& rowName, const engine::Structure& wide,
                                   bool lengthColumn) {
  std::string want = cleanFieldName(rowName);
  for (const auto& f : wide) {
    if (cleanFieldName(f.name) != want) continue;
    if (lengthColumn ? !lengthFits(f.len) : !decimalsFit(f.dec)) return &f;
  }
  return nullptr;
}

}  // namespace

engine::Structure wideFields(const engine::Structure& s) {
  engine::Structure out;
  for (const auto& f : s)
    if (!lengthFits(f.len) || !decimalsFit(f.dec)) out.push_back(f);
  return out;
}

RowSizes readSizes(const FieldRow& row, const engine::Structure& wide) {
  RowSizes r;
  r.len = readNumber(row[2]);
  r.dec = readNumber(row[3]);
  if (isAsterisks(row[2])) {
    const engine::FieldDesc* f = wideField(row[0], wide, true);
    if (f)
      r.len = f->len;
    else
      r.known = false;
  }
  if (isAsterisks(row[3])) {
    const engine::FieldDesc* f = wideField(row[0], wide, false);
    if (f)
      r.dec = f->dec;
    else
      r.known = false;
  }
  return r;
}

engine::Structure structureFromRows(const std::vector<FieldRow>& rows,
                                    const engine::Structure& wide, int* unknownRow) {
  engine::Structure s;
  if (unknownRow) *unknownRow = 0;
  int n = 0;
  for (const auto& row : rows) {
    ++n;
    RowSizes z = readSizes(row, wide);
    // Only the first unknown row is kept, counted from 1; 0 means every size was recovered.
    if (!z.known && unknownRow && *unknownRow == 0) *unknownRow = n;
    // The name goes in as typed, not cleaned, and the long sizes are narrowed to int.
    s.push_back({row[0], row[1], static_cast<int>(z.len), static_cast<int>(z.dec)});
  }
  return s;
}

}  // namespace designer
