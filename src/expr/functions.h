// The functions an expression may call: names, argument counts and the error subcodes
// they raise, plus the text and number helpers they share with the operators.
#pragma once

#include <string>
#include <string_view>

namespace expr {

enum class Fn : uint8_t {
  None,
  UPPER, LOWER, STR, STRZERO, DTOS, DTOC, SUBSTR, LEFT, RIGHT, LTRIM, RTRIM, TRIM,
  ALLTRIM, PADL, PADR, PADC, IIF, VAL, CTOD, YEAR, MONTH, DAY, DELETED, RECNO, EMPTY,
  LEN, AT, SPACE, REPLICATE, CHR, ASC, INT, ROUND, ABS, MAX, MIN, DATE,
};

struct FnInfo {
  const char* name;
  Fn fn;
  int minArgs;
  int maxArgs;
  int subCode;  // subcode of the argument error it raises
};

// Finds a function by name without regard to letter case. As in xBase, a name of four
// letters or more also finds the one function whose name it begins (SUBS, ALLT).
// nullptr when there is none.
const FnInfo* findFunction(std::string_view upperName);
const FnInfo& functionInfo(Fn fn);

// STR(n, len, dec) text: right-aligned in `len`, rounded half away from zero to `dec`
// decimals, `len` asterisks when the number does not fit.
std::string formatNumber(double n, int len, int dec);
// VAL(): the number at the start of the text (leading blanks skipped), 0 for none.
double parseNumber(std::string_view s);

}  // namespace expr
