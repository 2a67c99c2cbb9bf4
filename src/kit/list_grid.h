// The list grid: a report list of text rows with column headers ("ESTRUCTURA" of the
// table designer). Its cells are not editable and it has no actions of its own; at
// most one row is selected, the whole row is highlighted, and the selection stays
// highlighted while the grid does not have the focus.
//
// Properties (names in any letter case; rows and columns are 1-based):
//   "VALUE"      get: number of the selected row, 0 when none;
//                set: selects that row (0 or a number past the last row selects none)
//   "ITEM"       get, args (row): the row as a list of texts, one per column; row 0 or
//                a row that does not exist gives as many empty texts;
//                set, args (row), a list of texts: rewrites the row
//   "CELL"       get, args (row, column): one text ("" outside the grid);
//                set, args (row, column), a text: replaces it; nothing outside the grid
//   "ITEMCOUNT"  get: the number of rows
// Methods:
//   "ADDITEM"    args (list of texts): appends a row; the selection stays as it was
//   "DELETEITEM" args (row): removes that row (row 0 removes nothing); when it was the
//                selected row no row is selected afterwards
//   "DELETEALLITEMS", "REFRESH" (and those of every control)
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kit/controls.h"

namespace kit {

struct ListGridColumn {
  std::string header;  // Windows-1252
  int width = 100;     // pixels
  bool rightAlign = false;
};

struct ListGridSpec {
  std::string name;
  int x = 0, y = 0, width = 400, height = 300;
  std::vector<ListGridColumn> columns;
  int value = 0;  // row selected at creation; a grid defined empty selects nothing
  FontSpec font;
};

// Defines a list grid in a window (Tab moves past it to the next control).
Control* defineListGrid(std::string_view window, const ListGridSpec& def,
                        Loc loc = Loc::current());

}  // namespace kit
