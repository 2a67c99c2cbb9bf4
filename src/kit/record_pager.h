// The record grid's page model: one page of a work area's records, moved through by the
// grid's keys, wheel and scroll bar. It holds no Qt type, so it can be reasoned about
// and tested over the engine alone; the grid's widget only paints its rows and forwards
// input to it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kit {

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
