// Fixture tables and helpers for the record editor's tests: a temporary current
// directory, tables built through the engine, the editor run with a script inside its
// window's event loop, key and mouse input to the focused widget, and the independent
// read-back of the table file.
#pragma once

#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "engine/db.h"
#include "rt/errors.h"
#include "rt/value.h"

class QWidget;
class QTableWidget;

namespace edtest {

// A fresh folder that is the current directory while the object lives.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  std::string old_;
};

// Creates a table and appends the rows (values in field order; a shorter row leaves the
// remaining fields blank); rows whose index is in `deleted` get the deletion flag.
void makeTable(const std::string& path, const engine::Structure& s,
               const std::vector<std::vector<rt::Value>>& rows,
               const std::vector<int>& deleted = {});
// A one-field table C(10) with the given texts, and one of `n` records "R00001"...
void makeTexts(const std::string& path, const std::vector<std::string>& texts);
void makeNumbered(const std::string& path, int n);

// The record read back from the file by python3-dbf.
struct FileRecord {
  bool deleted = false;
  std::vector<std::string> values;
};
struct FileTable {
  int count = -1;
  std::vector<FileRecord> records;
  std::string error;
};
FileTable readBack(const std::string& path);

// Runs EDITARDBF on `path` (through CARCHIVO) with `script` run inside the editor
// window's event loop; the window is closed by its close box afterwards when the script
// left it open. Errors raised meanwhile are recorded (errors()) and end the script.
void runEditor(const std::string& path, const std::function<void()>& script);
// Runs `f` once the kit window `name` (e.g. "_InPlaceEdit") is open and running its
// event loop; `f` runs inside that loop. Polls, so it may be set up before the window
// exists. Gives up after a few seconds.
void whenWindow(const std::string& name, std::function<void()> f);
bool windowOpen(const std::string& name);

// Errors recorded by the test handler since the last clearErrors().
std::vector<rt::ErrorRecord>& errors();
void clearErrors();

// The grid of "Win_2" and its list widget.
QTableWidget* gridTable();
// Key and mouse input as a user's: to the widget that has the focus.
void key(int qtKey, int modifiers = 0);
void typeText(const QString& text);
void focusGrid();
void focusControl(const char* name);
void doubleClickCell(int row, int column);  // 1-based row and column
void clickRow(int row);

// Grid state through the kit by name.
int gridValue();
int gridRowCount();
int gridSelectedRow();
int gridRowsPerPage();
std::string gridCell(int row, int column);
std::vector<int> gridRecnos();
void clickTool(const char* button);
// Picks item n of the sort combo as a user does, with arrow keys in the closed combo.
void chooseSortField(int n);

}  // namespace edtest
