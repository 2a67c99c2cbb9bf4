// The in-place editor of one record grid cell, used by the grid's widget (not part of
// the kit's interface).
#pragma once

#include <QRect>
#include <optional>
#include <string>

#include "rt/value.h"

namespace kit::detail {

// The caption-less modal window "_InPlaceEdit", owned by the window `owner` and laid over
// `cell` (global coordinates), with the editor of the field type `type` ("C", "N", "F",
// "D" or "L") of `len` places and `dec` decimals, started from the field's value `old`.
// Enter and Ctrl+W confirm, Esc cancels. Returns the typed value, or nothing when
// cancelled or when the type has no such editor.
std::optional<rt::Value> runCellEditor(const std::string& owner, const QRect& cell,
                                       const std::string& type, int len, int dec,
                                       const rt::Value& old);

}  // namespace kit::detail
