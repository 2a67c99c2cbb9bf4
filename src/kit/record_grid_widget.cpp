// The record grid's Qt widget.
#include "kit/record_grid_widget.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTableWidget>
#include <QWheelEvent>
#include <algorithm>

#include "engine/db.h"
#include "kit/dialogs.h"
#include "kit/internal.h"
#include "kit/record_cell_editor.h"
#include "rt/codepage.h"

namespace kit::detail {

// Builds the list, a separate vertical bar and the corner square as children of this frame. The
// table's own vertical bar is switched off, and vbar_ drives paging instead. Focus given to the
// frame goes to the table. No records are read here: the first of showEvent, refresh and
// writeValue to run does the first read.
RecordGridWidget::RecordGridWidget(Window* parent, const RecordGridSpec& def)
    : QFrame(parent), pager_(def.workArea, def.fields), def_(def), allow_edit_(def.allowEdit) {
  setFrameStyle(QFrame::NoFrame);
  setGeometry(def.x, def.y, def.width, def.height);
  table_ = new QTableWidget(this);
  vbar_ = new QScrollBar(Qt::Vertical, this);
  corner_ = new QFrame(this);
  corner_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  setupTable();
  layoutParts();
  setFocusProxy(table_);
  setFocusPolicy(Qt::StrongFocus);
}

// A written "Value".
void RecordGridWidget::writeValue(double n) {
  // Marks the grid as opened, so a later first showEvent does not reopen the pager and replace the
  // page this value chose.
  opened_ = true;
  // When the pager refuses the value, nothing is redrawn and onChange does not run.
  if (!pager_.setValue(n)) return;
  // A new record brings the columns back into view from the first one.
  table_->horizontalScrollBar()->setValue(0);
  changeProcessing();
}

void RecordGridWidget::refresh() {
  opened_ = true;
  pager_.refresh();
  render();
  updateThumb();
}

void RecordGridWidget::showEvent(QShowEvent* e) {
  QFrame::showEvent(e);
  // Only the first show reads the first page; hiding the grid and showing it again keeps the
  // current page.
  if (opened_) return;
  opened_ = true;
  pager_.open();
  render();
  updateThumb();
}

bool RecordGridWidget::eventFilter(QObject* o, QEvent* e) {
  // A key pressed on the table is handled or swallowed as keyPress's return value decides.
  if (o == table_ && e->type() == QEvent::KeyPress) return keyPress(static_cast<QKeyEvent*>(e));
  if (o == table_->viewport() || o == vbar_) {
    switch (e->type()) {
      case QEvent::Wheel: {
        const int dy = static_cast<QWheelEvent*>(e)->angleDelta().y();
        // Each wheel event moves one row, however far the wheel turned. A zero vertical delta is
        // swallowed without a move.
        if (dy > 0)
          move(&RecordPager::up);
        else if (dy < 0)
          move(&RecordPager::down);
        return true;
      }
      case QEvent::MouseButtonPress:
        // Presses on the bar go on to the QScrollBar so its arrows and thumb work; their effects
        // come back through barAction and thumbReleased.
        if (o == vbar_) return false;
        return mousePress(static_cast<QMouseEvent*>(e));
      case QEvent::MouseButtonDblClick:
        if (o == vbar_) return false;
        return doubleClick(static_cast<QMouseEvent*>(e));
      case QEvent::MouseMove:
      case QEvent::MouseButtonRelease:
        // Swallowing moves and releases on the list keeps Qt from changing the selection by
        // dragging, so only the pager chooses the selected row.
        return o != vbar_;  // no drag selection
      default:
        break;
    }
  }
  return QFrame::eventFilter(o, e);
}

void RecordGridWidget::setupTable() {
  table_->setFont(defaultFont());
  table_->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  table_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setTabKeyNavigation(false);
  table_->setShowGrid(true);
  table_->setWordWrap(false);
  table_->setCornerButtonEnabled(false);
  table_->setAutoScroll(false);
  table_->verticalHeader()->hide();
  // Every row is the font height plus 4 pixels and fixed in size, which layoutParts relies on to
  // count the rows per page.
  const int rowH = QFontMetrics(defaultFont()).height() + 4;
  table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table_->verticalHeader()->setMinimumSectionSize(1);
  table_->verticalHeader()->setDefaultSectionSize(rowH);
  QHeaderView* h = table_->horizontalHeader();
  // Columns can be dragged into a new order; enterKey walks them in that on-screen order.
  h->setSectionsMovable(true);
  h->setSectionsClickable(false);
  h->setHighlightSections(false);
  h->setStretchLastSection(false);
  h->setFont(defaultFont());
  detail::keepSelectionShown(table_);

  const int n = static_cast<int>(def_.fields.size());
  table_->setColumnCount(n);
  for (int c = 0; c < n; ++c) {
    auto* item =
        new QTableWidgetItem(toQt(c < (int)def_.headers.size() ? def_.headers[c] : def_.fields[c]));
    item->setTextAlignment(alignment(c));
    table_->setHorizontalHeaderItem(c, item);
    table_->setColumnWidth(c, c < (int)def_.widths.size() ? def_.widths[c] : 100);
  }
  table_->installEventFilter(this);
  table_->viewport()->installEventFilter(this);
  vbar_->installEventFilter(this);
  vbar_->setFocusPolicy(Qt::NoFocus);
  // A placeholder range until updateThumb sets the pager's values.
  vbar_->setRange(1, 1);
  vbar_->setPageStep(1);
  // Arrow and page clicks arrive as actions; a thumb drag is handled only once the thumb is
  // released.
  QObject::connect(vbar_, &QScrollBar::actionTriggered, this, [this](int a) { barAction(a); });
  QObject::connect(vbar_, &QScrollBar::sliderReleased, this, [this] { thumbReleased(); });
}

Qt::Alignment RecordGridWidget::alignment(int c) const {
  const bool right = c < (int)def_.justify.size() && def_.justify[c] == 1;
  return (right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
}

// The list, the vertical bar beside it and, with a horizontal bar, the corner square.
void RecordGridWidget::layoutParts() {
  const int sbw = vbar_->sizeHint().width();
  const int listW = std::max(1, width() - sbw);
  table_->setGeometry(0, 0, listW, height());
  int total = 0;
  for (int w : def_.widths) total += w;
  // The horizontal bar is predicted from the sum of the spec widths against the list width less 4
  // pixels. For example, widths 200 + 250 in a 420-pixel list exceed 416, so vbar_ is shortened
  // and the corner square is shown.
  const bool hbar = total > listW - 4;
  const int hbh = table_->horizontalScrollBar()->sizeHint().height();
  const int barH = hbar ? std::max(1, height() - hbh) : height();
  vbar_->setGeometry(listW, 0, sbw, barH);
  corner_->setGeometry(listW, barH, sbw, height() - barH);
  corner_->setVisible(hbar);
  // Rows per page are the height left after the frame, the header and any horizontal bar, divided
  // by the row height, with at least 1. For example, 300 - 4 - 24 = 272 with 20-pixel rows gives
  // 13.
  int avail = height() - 2 * table_->frameWidth() - table_->horizontalHeader()->sizeHint().height();
  if (hbar) avail -= hbh;
  pager_.setRowsPerPage(std::max(1, avail / table_->verticalHeader()->defaultSectionSize()));
}

void RecordGridWidget::render() {
  const auto& rows = pager_.rows();
  const int ncol = table_->columnCount();
  // Updates are off while the items change, so the table repaints once at the end.
  table_->setUpdatesEnabled(false);
  // The row count follows the page; existing items are reused and only missing ones are created.
  table_->setRowCount(static_cast<int>(rows.size()));
  for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
    for (int c = 0; c < ncol; ++c) {
      // A row with fewer cells than columns shows empty texts in the remaining columns.
      const QString text = c < (int)rows[r].cells.size() ? toQt(rows[r].cells[c]) : QString();
      QTableWidgetItem* it = table_->item(r, c);
      if (!it) {
        it = new QTableWidgetItem;
        it->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        it->setTextAlignment(alignment(c));
        table_->setItem(r, c, it);
      }
      it->setText(text);
    }
  }
  QItemSelectionModel* sm = table_->selectionModel();
  sm->clearSelection();
  const int sel = pager_.selected();
  // The selection is rebuilt from the pager every time, and a negative selected() leaves no row
  // selected. The current index is set with NoUpdate so that setting it does not change the
  // selection by itself.
  if (sel >= 0 && ncol > 0) {
    const QModelIndex idx = table_->model()->index(sel, 0);
    sm->setCurrentIndex(idx, QItemSelectionModel::NoUpdate);
    sm->select(idx, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  table_->setUpdatesEnabled(true);
}

void RecordGridWidget::updateThumb() {
  const RecordPager::Thumb th = pager_.thumb();
  // Signals are blocked so that setting the range and value does not fire actionTriggered and move
  // the pager again.
  const QSignalBlocker block(vbar_);
  vbar_->setRange(th.minimum, th.maximum);
  vbar_->setValue(th.position);
}

// Record sync, the change action, and the thumb for the record landed on.
void RecordGridWidget::changeProcessing() {
  // Runs in this order so that onChange, which comes last, sees the synced record, the redrawn
  // rows and the updated bar.
  pager_.sync();
  render();
  updateThumb();
  if (def_.onChange) def_.onChange();
}

void RecordGridWidget::move(bool (RecordPager::*step)()) {
  // Change processing runs only when the pager reports a move, so at the first or last record a
  // step does nothing.
  if ((pager_.*step)()) changeProcessing();
}

bool RecordGridWidget::keyPress(QKeyEvent* ke) {
  const auto mods = ke->modifiers() & ~Qt::KeypadModifier;
  // Any key held with Alt, Ctrl or Meta is swallowed, so the table never acts on such keys.
  if (mods & (Qt::AltModifier | Qt::ControlModifier | Qt::MetaModifier)) return true;
  switch (ke->key()) {
    case Qt::Key_Down:
      move(&RecordPager::down);
      return true;
    case Qt::Key_Up:
      move(&RecordPager::up);
      return true;
    case Qt::Key_PageDown:
      move(&RecordPager::pageDown);
      return true;
    case Qt::Key_PageUp:
      move(&RecordPager::pageUp);
      return true;
    case Qt::Key_Home:
      move(&RecordPager::home);
      return true;
    case Qt::Key_End:
      move(&RecordPager::end);
      return true;
    case Qt::Key_Left:
      // Left and Right scroll the columns; the selected row stays the same.
      table_->horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
      return true;
    case Qt::Key_Right:
      table_->horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
      return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      enterKey();
      return true;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      return false;  // focus moves as usual
    default:
      return true;  // Delete, letters (no type-ahead search), ...: nothing
  }
}

bool RecordGridWidget::mousePress(QMouseEvent* me) {
  // Only the left and right buttons act, and both select a row.
  if (me->button() != Qt::LeftButton && me->button() != Qt::RightButton) return true;
  table_->setFocus(Qt::MouseFocusReason);
  const int row = table_->rowAt(static_cast<int>(me->position().y()));
  // rowAt gives -1 below the last row, and such a press selects nothing.
  if (row >= 0 && pager_.click(row)) changeProcessing();
  return true;
}

bool RecordGridWidget::doubleClick(QMouseEvent* me) {
  if (me->button() != Qt::LeftButton) return true;
  if (!allow_edit_) {
    if (def_.onDblClick) def_.onDblClick();
    return true;
  }
  const QPoint p = me->position().toPoint();
  const int row = table_->rowAt(p.y());
  const int col = table_->columnAt(p.x());
  // Only a cell of the row the pager has selected is edited; a double click elsewhere does nothing
  // more.
  if (row < 0 || col < 0 || row != pager_.selected()) return true;
  editCell(col);
  return true;
}

void RecordGridWidget::barAction(int action) {
  switch (action) {
    case QAbstractSlider::SliderSingleStepAdd:
      move(&RecordPager::down);
      break;
    case QAbstractSlider::SliderSingleStepSub:
      move(&RecordPager::up);
      break;
    case QAbstractSlider::SliderPageStepAdd:
      move(&RecordPager::pageDown);
      break;
    case QAbstractSlider::SliderPageStepSub:
      move(&RecordPager::pageUp);
      break;
    default:
      // A thumb drag moves no records until thumbReleased runs.
      return;  // the thumb acts when it is released
  }
  table_->setFocus(Qt::OtherFocusReason);
  // Focus returns to the list, and the slider is set to the pager's position instead of the one
  // the bar moved to by itself.
  vbar_->setSliderPosition(pager_.thumb().position);
}

void RecordGridWidget::thumbReleased() {
  // The pager decides from the released position and the bar's maximum. When it does not move,
  // updateThumb puts the thumb back.
  if (pager_.thumbReleased(vbar_->sliderPosition(), vbar_->maximum())) {
    table_->horizontalScrollBar()->setValue(0);
    changeProcessing();
  } else {
    updateThumb();
  }
}

// Enter: switches editing on, or edits the selected row's cells one after another.
void RecordGridWidget::enterKey() {
  // With editing off, Enter acts like a double click and runs onDblClick.
  if (!allow_edit_) {
    if (def_.onDblClick) def_.onDblClick();
    return;
  }
  const uint32_t rec = pager_.value();
  if (!rec) return;
  QHeaderView* h = table_->horizontalHeader();
  const int n = table_->columnCount();
  // A run resumes only when Enter is pressed again on the same record; otherwise it starts at the
  // first on-screen column. The saved state is cleared first, so a run that finishes starts over
  // next time.
  int vis = run_recno_ == rec ? run_col_ : 0;
  run_recno_ = 0;
  run_col_ = 0;
  for (; vis < n; ++vis) {
    // logicalIndex maps each on-screen position to its field column.
    const int col = h->logicalIndex(vis);
    if (!pager_.fieldEditable(col)) continue;
    // An edit refreshes the page, so the run stops once the record is no longer the selected one.
    if (pager_.value() != rec) return;  // the record left the page: the run ends
    if (!editCell(col)) {
      run_recno_ = rec;
      // Resumes at the cancelled column itself. For example, cancelling at position 2 of 5 stores
      // 2; cancelling at the last position, 4 of 5, stores 0.
      run_col_ = vis + 1 < n ? vis : 0;
      return;
    }
  }
}

// Edits one cell of the selected row; true when the value was confirmed.
bool RecordGridWidget::editCell(int col) {
  const uint32_t rec = pager_.value();
  const int pos = pager_.fieldPos(col);
  const std::string type = pager_.fieldType(col);
  // No edit happens without a selected record, a field position above 0 and an editable type.
  if (!rec || pos <= 0 || !pager_.fieldEditable(col)) return false;
  const std::string alias = pager_.alias();
  std::string prev;
  // The current alias is remembered only when an area is in use, so it can be restored afterwards.
  if (engine::USED()) prev = engine::ALIAS();
  if (!engine::DBSELECTAREA(alias)) return false;
  // The record that was current before the edit is saved, so the area can move back to it after
  // moving to the grid's record.
  const uint32_t before = engine::RECNO();
  engine::DBGOTO(rec);
  const rt::Value old = engine::FIELDGET(pos);
  std::optional<rt::Value> result;
  if (type == "M") {
    const std::string header = col < (int)def_.headers.size() ? def_.headers[col] : "";
    // Memo fields go through inputBoxEx, given the column header and the old text, which is empty
    // when the old value is not text.
    auto text = inputBoxEx("", header, rt::isText(old) ? std::get<std::string>(old) : "", true);
    if (text) result = rt::Value(*text);
  } else {
    result = runInPlaceEditor(col, type, pager_.fieldLen(col), pager_.fieldDec(col), old);
  }
  // Selected again before writing, so the write goes to the grid's table whatever area is current
  // when the editor returns.
  engine::DBSELECTAREA(alias);
  if (result) {
    engine::DBGOTO(rec);
    // Nothing is written unless the whole value fits: the record keeps its old value.
    if (engine::FIELDFITS(pos, *result))
      engine::FIELDPUT(pos, *result);
    else
      result.reset();
    // Reloads the page so the cell shows the value as it is stored.
    pager_.refresh();
  }
  // Back to the record that was current when the editing began; the move writes the
  // changed record to the table file.
  engine::DBGOTO(before);
  // The earlier area is restored only when it differs from the grid's, compared without regard to
  // letter case. With no area in use before, the grid's area stays selected.
  if (!prev.empty() && rt::upper(prev) != rt::upper(alias)) engine::DBSELECTAREA(prev);
  render();
  updateThumb();
  // The grid's window is active again once the editor has gone; the grid takes the focus.
  if (QWidget* top = QWidget::window()) top->activateWindow();
  table_->setFocus(Qt::OtherFocusReason);
  // A cancel, or a value that did not fit, returns false, and that ends enterKey's run.
  return result.has_value();
}

// The caption-less modal window "_InPlaceEdit" laid over the cell, with the editor of
// the field's type; the typed value, or nothing when cancelled.
std::optional<rt::Value> RecordGridWidget::runInPlaceEditor(int col, const std::string& type,
                                                            int len, int dec,
                                                            const rt::Value& old) {
  const QModelIndex idx = table_->model()->index(pager_.selected(), col);
  // The cell is scrolled into view first so its rectangle is on screen. The rectangle is then
  // mapped from the viewport to the global coordinates that runCellEditor expects.
  table_->scrollTo(idx);
  const QRect cell = table_->visualRect(idx);
  const QPoint topLeft = table_->viewport()->mapToGlobal(cell.topLeft());
  Window* top = windowOf(this);
  // With no enclosing window found, the owner name passed on is empty.
  return runCellEditor(top ? top->name() : std::string(), QRect(topLeft, cell.size()), type, len,
                       dec, old);
}

}  // namespace kit::detail
