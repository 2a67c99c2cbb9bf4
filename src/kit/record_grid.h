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
// The page model (RecordPager) holds no Qt type, so it can be reasoned about and tested
// on its own; the widget only paints its rows and forwards input to it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/controls.h"
#include "rt/value.h"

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

// The text a cell shows for a field's value: "C" without trailing blanks, "N" with the
// field's decimals and no leading blanks (a currency "Y" always with its four implied
// decimals), "D" in "dd-mm-yyyy" (blanks and hyphens for an
// empty date), "L" ".T."/".F.", memo fields "<Memo>", any other value "Nil".
std::string recordCellText(std::string_view fieldType, int decimals, const rt::Value& v);
// Whether the cells of a field type can be edited in place (C, N, F, D, L, M).
bool recordFieldEditable(std::string_view fieldType);
// The mask of the masked number box for an "N" field with decimals: "9999.99".
std::string numberMask(int length, int decimals);

// One page of a record grid over the work area `alias`. Every operation selects that
// area first and gives the previous selection back afterwards. Row indexes are 0-based.
class RecordPager {
 public:
  struct Row {
    uint32_t recno = 0;
    std::vector<std::string> cells;
  };
  struct Thumb {
    int minimum = 1, maximum = 1, position = 1;
  };

  RecordPager(std::string alias, std::vector<std::string> fields);

  void setRowsPerPage(int r) { rows_per_page_ = r < 1 ? 1 : r; }
  int rowsPerPage() const { return rows_per_page_; }
  const std::vector<Row>& rows() const { return rows_; }
  int selected() const { return selected_; }  // -1 when no row is selected
  bool atEnd() const { return at_end_; }
  const std::string& alias() const { return alias_; }
  // Field positions and type letters of the columns (position 0: no such field).
  int fieldPos(int column) const;
  std::string fieldType(int column) const;
  int fieldLen(int column) const;
  int fieldDec(int column) const;
  // Whether the column's cells can be edited in place: a type with an editor, and for
  // memo fields a memo file that can be written.
  bool fieldEditable(int column) const;
  int columnCount() const { return static_cast<int>(fields_.size()); }

  // The record number of the selected row; 0 when none.
  uint32_t value() const;

  // Opening: the first page from the table's current record, that record selected on
  // the top row and the table left on it.
  void open();
  // A written "Value": see the rules in the .cpp; true when the grid changed.
  bool setValue(double n);
  // Reads the rows anew around the selected record (or the current one), keeping its
  // screen row; the table's current record is not moved.
  void refresh();

  // Moves; each returns true when the selection or the page changed (the caller then
  // runs the change processing with sync()).
  bool down();
  bool up();
  bool pageDown();
  bool pageUp();
  bool home();
  bool end();
  bool click(int row);
  // The scroll-bar thumb released at `position` of a bar whose range ends at `maximum`.
  bool thumbReleased(int position, int maximum);

  // Record sync: the table goes to the selected row's record, or to the end-of-file
  // position when no row is selected (only while the start-up setting is on).
  void sync();
  // The scroll bar's range and position for the selected (or current) record.
  Thumb thumb() const;

 private:
  class AreaGuard;
  bool bound() const;
  Row readRow();
  // Reads up to r rows starting at the table's current position.
  void readFromCurrent();
  // Reads the page from the table's current position, selects its top (bottom) row and
  // puts the table back on `restore`; true (the page changed).
  bool readPage(bool bottom, uint32_t restore);
  // No rows, none selected, nothing more to read.
  void clearPage();
  // Home (last false) and End: see the .cpp.
  bool toEdge(bool last);
  // Goes to `recno`, then up to `k` records back (stopping at the first record).
  void backFrom(uint32_t recno, int k);
  int rowOf(uint32_t recno) const;
  void resolveFields();

  std::string alias_;
  std::vector<std::string> fields_;
  std::vector<int> pos_;
  std::vector<std::string> types_;
  std::vector<int> lens_, decs_;
  std::vector<bool> editable_;
  bool resolved_ = false;
  int rows_per_page_ = 1;
  std::vector<Row> rows_;
  int selected_ = -1;
  bool at_end_ = false;
};

}  // namespace kit
