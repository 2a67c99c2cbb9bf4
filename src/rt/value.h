// Values that pass between the table engine, expressions and the windows.
// Text is held as Windows-1252 bytes; conversion to Unicode happens only in the kit.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace rt {

// A calendar date as its Julian day number; 0 is the empty date.
struct Date {
  int32_t jd = 0;
  bool empty() const { return jd == 0; }
  friend bool operator==(Date a, Date b) { return a.jd == b.jd; }
  friend auto operator<=>(Date a, Date b) { return a.jd <=> b.jd; }
};

// Nil, text (C and memo contents), number (N, F, I, B, Y), date, logical.
using Value = std::variant<std::monostate, std::string, double, Date, bool>;

inline bool isNil(const Value& v) { return std::holds_alternative<std::monostate>(v); }
inline bool isText(const Value& v) { return std::holds_alternative<std::string>(v); }
inline bool isNumber(const Value& v) { return std::holds_alternative<double>(v); }
inline bool isDate(const Value& v) { return std::holds_alternative<Date>(v); }
inline bool isLogical(const Value& v) { return std::holds_alternative<bool>(v); }

// The xBase type letter of a value: "U", "C", "N", "D" or "L".
char valueType(const Value& v);

}  // namespace rt
