// The texts a record grid shows in its cells, from the engine's field values. No Qt.
#pragma once

#include <string>
#include <string_view>

#include "rt/value.h"

namespace kit {

// The text a cell shows for a field's value: "C" without trailing blanks, "N" with the
// field's decimals and no leading blanks (a currency "Y" always with its four implied
// decimals), "D" in "dd-mm-yyyy" (blanks and hyphens for an
// empty date), "L" ".T."/".F.", memo fields "<Memo>", any other value "Nil".
std::string recordCellText(std::string_view fieldType, int decimals, const rt::Value& v);
// The text of a cell whose field is null, whatever its type.
inline constexpr const char* kNullCellText = ".NULL.";
// Whether the cells of a field type can be edited in place (C, N, F, D, L, M).
bool recordFieldEditable(std::string_view fieldType);
// The mask of the masked number box for an "N" field with decimals: "9999.99".
std::string numberMask(int length, int decimals);

// Whether a field type keeps its value in the memo file (M, P, W, G).
bool recordMemoType(std::string_view fieldType);
// A number with `decimals` places (0 to 99), never "-0.00".
std::string recordNumberText(double d, int decimals);

}  // namespace kit
