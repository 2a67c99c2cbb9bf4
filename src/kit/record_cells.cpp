// Cell texts of the record grid.
#include "kit/record_cells.h"

#include <algorithm>
#include <cstdio>

#include "rt/dates.h"

namespace kit {

namespace {

std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace

bool recordMemoType(std::string_view t) {
  return t == "M" || t == "P" || t == "W" || t == "G";
}

std::string recordNumberText(double d, int decimals) {
  // `d == 0` is also true for -0.0, and the assignment replaces it with positive zero, so the text
  // is "0.00" rather than "-0.00".
  if (d == 0) d = 0;  // no "-0.00"
  char buf[400];
  // The precision is clamped to 0..99 before it is passed to "%.*f".
  std::snprintf(buf, sizeof buf, "%.*f", std::clamp(decimals, 0, 99), d);
  return buf;
}

std::string recordCellText(std::string_view fieldType, int decimals, const rt::Value& v) {
  if (recordMemoType(fieldType)) return "<Memo>";
  // Text values drop only trailing spaces, so leading spaces stay.
  if (const auto* s = std::get_if<std::string>(&v)) return rtrim(*s);
  // Currency values carry four implied decimals whatever the descriptor says.
  if (const auto* d = std::get_if<double>(&v))
    return recordNumberText(*d, fieldType == "Y" ? 4 : decimals);
  if (const auto* dt = std::get_if<rt::Date>(&v)) return rt::formatDate(*dt);
  if (const auto* b = std::get_if<bool>(&v)) return *b ? ".T." : ".F.";
  return "Nil";
}

bool recordFieldEditable(std::string_view t) {
  return t == "C" || t == "N" || t == "F" || t == "D" || t == "L" || t == "M";
}

std::string numberMask(int length, int decimals) {
  const int whole = std::max(0, length - decimals - 1);
  // For example, numberMask(7, 2) gives whole = 4 and "9999.99". A length too short for its
  // decimals gives whole = 0, so numberMask(2, 2) gives ".99".
  return std::string(whole, '9') + "." + std::string(std::max(0, decimals), '9');
}

}  // namespace kit
