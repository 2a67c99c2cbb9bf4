// The record grid: a report list bound to a work area that shows one page of the
// table's records (never the whole table), moves through them by keys, wheel and
// scroll bar, and edits cells in place, writing each change to the table at once.
//
// Properties (names in any letter case):
//   "VALUE"      get: record number of the selected row, 0 when none;
//                set: a record number, by the rule of RecordPager::setValue
//   "ALLOWEDIT"  get/set logical: in-place editing switched on
//   "ITEMCOUNT"  get: rows shown on the page
//   "SELECTEDROW" get: 1-based row of the selection, 0 when none
//   "ROWSPERPAGE" get: whole rows that fit in the list (r)
//   "ATEND"      get: the last page read reached the end of the table
//   "CELL"       get, args (row, column), both 1-based: the cell's text
//   "RECNO"      get, args (row): the record number shown on that row, 0 when none
//   "THUMB"      get: the scroll bar as a list of texts {minimum, maximum, position}
// Methods: "REFRESH", "SETFOCUS" (and those of every control).
//
// The page model (RecordPager, record_pager.h) holds no Qt type, so it can be reasoned
// about and tested on its own; the widget only paints its rows and forwards input to it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kit/controls.h"
#include "kit/record_cells.h"
#include "kit/record_pager.h"

namespace kit {

struct RecordGridSpec {
  std::string name;
  int x = 0, y = 0, width = 400, height = 300;
  std::string workArea;              // alias of the bound table
  std::vector<std::string> fields;   // field names, one column each
  std::vector<std::string> headers;  // column headers
  std::vector<int> widths;           // column widths in pixels
  std::vector<int> justify;          // 1 right, 0 left
  int value = 0;                     // initial "Value" (0: the first page at opening)
  bool allowEdit = false;
  Action onChange;    // after the change processing (record sync)
  Action onDblClick;  // double click or Enter while editing is off
};

// Defines a record grid in a window; the first page is read when the grid is first shown.
Control* defineRecordGrid(std::string_view window, const RecordGridSpec& def,
                          Loc loc = Loc::current());

}  // namespace kit
