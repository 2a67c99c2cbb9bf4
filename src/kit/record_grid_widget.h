// The record grid's Qt widget: a table that paints the page model's rows, a vertical
// scroll bar of its own that stands for the position in the table, and the input
// (keys, wheel, clicks, the bar) forwarded to the page model; in-place editing writes
// each confirmed value to the table at once. Used by the grid's control (not part of
// the kit's interface).
#pragma once

#include <QFrame>
#include <cstdint>
#include <optional>
#include <string>

#include "kit/record_grid.h"
#include "kit/record_pager.h"
#include "kit/window.h"
#include "rt/value.h"

class QKeyEvent;
class QMouseEvent;
class QScrollBar;
class QTableWidget;

namespace kit::detail {

class RecordGridWidget : public QFrame {
 public:
  RecordGridWidget(Window* parent, const RecordGridSpec& def);

  RecordPager& pager() { return pager_; }
  bool allowEdit() const { return allow_edit_; }
  void setAllowEdit(bool on) { allow_edit_ = on; }
  QTableWidget* table() const { return table_; }

  // A written "Value".
  void writeValue(double n);
  void refresh();

 protected:
  void showEvent(QShowEvent* e) override;
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  void setupTable();
  Qt::Alignment alignment(int c) const;

  // The list, the vertical bar beside it and, with a horizontal bar, the corner square.
  void layoutParts();
  void render();
  void updateThumb();

  // Record sync, the change action, and the thumb for the record landed on.
  void changeProcessing();
  void move(bool (RecordPager::*step)());
  bool keyPress(QKeyEvent* ke);
  bool mousePress(QMouseEvent* me);
  bool doubleClick(QMouseEvent* me);
  void barAction(int action);
  void thumbReleased();

  // Enter: switches editing on, or edits the selected row's cells one after another.
  void enterKey();

  // Edits one cell of the selected row; true when the value was confirmed.
  bool editCell(int col);

  // The caption-less modal window "_InPlaceEdit" laid over the cell, with the editor of
  // the field's type; the typed value, or nothing when cancelled.
  std::optional<rt::Value> runInPlaceEditor(int col, const std::string& type, int len, int dec,
                                            const rt::Value& old);

  RecordPager pager_;
  RecordGridSpec def_;
  QTableWidget* table_ = nullptr;
  QScrollBar* vbar_ = nullptr;
  QFrame* corner_ = nullptr;
  bool allow_edit_ = false;
  bool opened_ = false;
  uint32_t run_recno_ = 0;  // record of the last keyboard run that stopped
  int run_col_ = 0;         // visual column at which the next run on it starts
};

}  // namespace kit::detail
