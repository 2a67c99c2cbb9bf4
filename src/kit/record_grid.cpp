// The record grid "BR_1" kind: page model over the engine and its Qt widget.
#include "kit/record_grid.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDateEdit>
#include <QFrame>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QRegularExpression>
#include <QValidator>
#include <QScrollBar>
#include <QTableWidget>
#include <QWheelEvent>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

#include "engine/db.h"
#include "kit/dialogs.h"
#include "kit/internal.h"
#include "rt/codepage.h"
#include "rt/dates.h"
#include "rt/proc.h"
#include "rt/settings.h"

namespace kit {

// ---- cell texts ------------------------------------------------------------------

namespace {

bool isMemoType(std::string_view t) {
  return t == "M" || t == "P" || t == "W" || t == "G";
}

std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string numberText(double d, int decimals) {
  if (d == 0) d = 0;  // no "-0.00"
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", std::clamp(decimals, 0, 99), d);
  return buf;
}

}  // namespace

std::string recordCellText(std::string_view fieldType, int decimals, const rt::Value& v) {
  if (isMemoType(fieldType)) return "<Memo>";
  if (const auto* s = std::get_if<std::string>(&v)) return rtrim(*s);
  // Currency values carry four implied decimals whatever the descriptor says.
  if (const auto* d = std::get_if<double>(&v)) return numberText(*d, fieldType == "Y" ? 4 : decimals);
  if (const auto* dt = std::get_if<rt::Date>(&v)) return rt::formatDate(*dt);
  if (const auto* b = std::get_if<bool>(&v)) return *b ? ".T." : ".F.";
  return "Nil";
}

bool recordFieldEditable(std::string_view t) {
  return t == "C" || t == "N" || t == "F" || t == "D" || t == "L" || t == "M";
}

std::string numberMask(int length, int decimals) {
  const int whole = std::max(0, length - decimals - 1);
  return std::string(whole, '9') + "." + std::string(std::max(0, decimals), '9');
}

// ---- page model ------------------------------------------------------------------

// Selects the grid's work area for one operation and gives the earlier selection back.
class RecordPager::AreaGuard {
 public:
  explicit AreaGuard(const std::string& alias) {
    if (engine::USED()) prev_ = engine::ALIAS();
    ok_ = !alias.empty() && engine::DBSELECTAREA(alias);
    if (rt::upper(prev_) == rt::upper(alias)) prev_.clear();
  }
  ~AreaGuard() {
    if (!prev_.empty()) engine::DBSELECTAREA(prev_);
  }
  bool ok() const { return ok_; }

 private:
  std::string prev_;
  bool ok_ = false;
};

RecordPager::RecordPager(std::string alias, std::vector<std::string> fields)
    : alias_(std::move(alias)), fields_(std::move(fields)) {}

void RecordPager::resolveFields() {
  if (resolved_) return;
  resolved_ = true;
  pos_.clear();
  types_.clear();
  lens_.clear();
  decs_.clear();
  editable_.clear();
  const bool memoWritable = engine::memoWritable();
  for (const std::string& f : fields_) {
    const int p = engine::FIELDPOS(f);
    pos_.push_back(p);
    types_.push_back(p > 0 ? engine::FIELDTYPE(p) : std::string());
    lens_.push_back(p > 0 ? engine::FIELDLEN(p) : 0);
    decs_.push_back(p > 0 ? engine::FIELDDEC(p) : 0);
    editable_.push_back(p > 0 && recordFieldEditable(types_.back()) &&
                        (!isMemoType(types_.back()) || memoWritable));
  }
}

int RecordPager::fieldPos(int c) const {
  return c >= 0 && c < (int)pos_.size() ? pos_[c] : 0;
}
std::string RecordPager::fieldType(int c) const {
  return c >= 0 && c < (int)types_.size() ? types_[c] : std::string();
}
int RecordPager::fieldLen(int c) const {
  return c >= 0 && c < (int)lens_.size() ? lens_[c] : 0;
}
int RecordPager::fieldDec(int c) const {
  return c >= 0 && c < (int)decs_.size() ? decs_[c] : 0;
}
bool RecordPager::fieldEditable(int c) const {
  return c >= 0 && c < (int)editable_.size() && editable_[c];
}

uint32_t RecordPager::value() const {
  return selected_ >= 0 && selected_ < (int)rows_.size() ? rows_[selected_].recno : 0;
}

int RecordPager::rowOf(uint32_t recno) const {
  for (size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].recno == recno) return static_cast<int>(i);
  return -1;
}

RecordPager::Row RecordPager::readRow() {
  Row row;
  row.recno = engine::RECNO();
  row.cells.reserve(pos_.size());
  for (size_t c = 0; c < pos_.size(); ++c) {
    if (pos_[c] <= 0)
      row.cells.push_back("Nil");
    else if (isMemoType(types_[c]))
      row.cells.push_back("<Memo>");  // no memo read
    else
      row.cells.push_back(recordCellText(types_[c], decs_[c], engine::FIELDGET(pos_[c])));
  }
  return row;
}

void RecordPager::readFromCurrent() {
  rows_.clear();
  while (static_cast<int>(rows_.size()) < rows_per_page_ && !engine::EOF_()) {
    rows_.push_back(readRow());
    engine::DBSKIP(1);
  }
  at_end_ = engine::EOF_();
}

bool RecordPager::readPage(bool bottom, uint32_t restore) {
  readFromCurrent();
  if (rows_.empty())
    selected_ = -1;
  else
    selected_ = bottom ? static_cast<int>(rows_.size()) - 1 : 0;
  engine::DBGOTO(restore);
  return true;
}

void RecordPager::clearPage() {
  rows_.clear();
  selected_ = -1;
  at_end_ = true;
}

void RecordPager::backFrom(uint32_t recno, int k) {
  engine::DBGOTO(recno);
  if (k > 0 && !engine::EOF_()) engine::DBSKIP(-k);
}

void RecordPager::open() {
  AreaGuard g(alias_);
  if (!g.ok()) return;
  resolveFields();
  const uint32_t cur = engine::RECNO();
  clearPage();
  if (engine::EOF_()) return;
  readFromCurrent();
  engine::DBGOTO(cur);
  if (!rows_.empty()) selected_ = 0;
}

// "Value" written with n:
//   n <= 0 or n > count + 1: nothing; n == count + 1: every row removed, none selected;
//   a record the filter rejects: the table goes back, nothing else; otherwise the page
//   is read from r/2 - 1 records before n (or the first record) and n is selected.
bool RecordPager::setValue(double value) {
  if (!(value >= 1)) return false;
  AreaGuard g(alias_);
  if (!g.ok()) return false;
  resolveFields();
  const uint32_t count = engine::RECCOUNT();
  if (value > static_cast<double>(count) + 1) return false;
  const auto n = static_cast<uint32_t>(value);
  if (n == count + 1) {
    clearPage();
    return true;
  }
  const uint32_t before = engine::RECNO();
  engine::DBGOTO(n);
  if (!engine::recordPassesFilter()) {
    engine::DBGOTO(before);
    return false;
  }
  backFrom(n, std::max(0, rows_per_page_ / 2 - 1));
  readFromCurrent();
  selected_ = rowOf(n);
  engine::DBGOTO(n);
  return true;
}

void RecordPager::refresh() {
  AreaGuard g(alias_);
  if (!g.ok()) return;
  resolveFields();
  const uint32_t cur = engine::RECNO();
  const int k = selected_ >= 0 ? selected_ + 1 : 0;
  const uint32_t v = k > 0 ? rows_[selected_].recno : cur;
  engine::DBGOTO(v);
  if (k <= 1) {
    if (engine::EOF_())
      engine::DBGOTOP();
    else if (!engine::recordPassesFilter())
      engine::DBSKIP(1);
  }
  if (engine::EOF_()) {
    clearPage();
    engine::DBGOTO(cur);
    return;
  }
  if (k > 1) engine::DBSKIP(-(k - 1));
  readFromCurrent();
  selected_ = rowOf(v);
  engine::DBGOTO(cur);
}

bool RecordPager::down() {
  if (rows_.empty()) return false;
  const int bottom = static_cast<int>(rows_.size()) - 1;
  if (selected_ < 0) {
    selected_ = 0;
    return true;
  }
  if (selected_ < bottom) {
    ++selected_;
    return true;
  }
  if (static_cast<int>(rows_.size()) < rows_per_page_ || at_end_) return false;
  AreaGuard g(alias_);
  if (!g.ok()) return false;
  const uint32_t cur = engine::RECNO();
  engine::DBGOTO(rows_.front().recno);
  engine::DBSKIP(1);
  if (engine::EOF_()) {
    engine::DBGOTO(cur);
    return false;
  }
  return readPage(true, cur);
}

bool RecordPager::up() {
  if (rows_.empty()) return false;
  if (selected_ < 0) {
    selected_ = 0;
    return true;
  }
  if (selected_ > 0) {
    --selected_;
    return true;
  }
  AreaGuard g(alias_);
  if (!g.ok()) return false;
  const uint32_t cur = engine::RECNO();
  const uint32_t top = rows_.front().recno;
  engine::DBGOTO(top);
  engine::DBSKIP(-1);
  if (engine::BOF() || engine::EOF_() || engine::RECNO() == top) {
    engine::DBGOTO(cur);
    return false;
  }
  return readPage(false, cur);
}

bool RecordPager::pageDown() {
  if (rows_.empty()) return false;
  const int bottom = static_cast<int>(rows_.size()) - 1;
  if (selected_ != bottom) {
    selected_ = bottom;
    return true;
  }
  if (at_end_) return false;
  AreaGuard g(alias_);
  if (!g.ok()) return false;
  const uint32_t cur = engine::RECNO();
  engine::DBGOTO(rows_[bottom].recno);
  return readPage(true, cur);
}

bool RecordPager::pageUp() {
  if (rows_.empty()) return false;
  if (selected_ != 0) {
    selected_ = 0;
    return true;
  }
  AreaGuard g(alias_);
  if (!g.ok()) return false;
  const uint32_t cur = engine::RECNO();
  const uint32_t top = rows_.front().recno;
  backFrom(top, rows_per_page_ - 1);
  if (engine::RECNO() == top || engine::EOF_()) {
    engine::DBGOTO(cur);
    return false;
  }
  return readPage(false, cur);
}

bool RecordPager::home() { return toEdge(false); }

bool RecordPager::end() { return toEdge(true); }

// The first page with its first record selected, or the page that ends with the last
// record and that record selected; the table's current record is kept. A table with
// nothing to show empties the grid, a change only when it had rows.
bool RecordPager::toEdge(bool last) {
  AreaGuard g(alias_);
  if (!g.ok()) return false;
  resolveFields();
  const uint32_t cur = engine::RECNO();
  if (last)
    engine::DBGOBOTTOM();
  else
    engine::DBGOTOP();
  if (engine::EOF_()) {
    const bool hadRows = !rows_.empty();
    clearPage();
    engine::DBGOTO(cur);
    return hadRows;
  }
  const uint32_t edge = engine::RECNO();
  if (last) backFrom(edge, rows_per_page_ - 1);
  readFromCurrent();
  selected_ = rowOf(edge);
  engine::DBGOTO(cur);
  return true;
}

bool RecordPager::click(int row) {
  if (row < 0 || row >= static_cast<int>(rows_.size()) || row == selected_) return false;
  selected_ = row;
  return true;
}

// The thumb released at position p of a bar ending at m: with c keys and t = p * c / m,
// the record at position t from the first one, or c - t places before the last one
// when t is past the middle (positions count from 1, so the top end reaches the first
// record and the bottom end the last).
bool RecordPager::thumbReleased(int position, int maximum) {
  if (maximum <= 0) return false;
  uint32_t target = 0;
  {
    AreaGuard g(alias_);
    if (!g.ok()) return false;
    const uint32_t c = engine::ORDKEYCOUNT();
    if (c == 0) return false;
    long long t = static_cast<long long>(std::max(position, 0)) * c / maximum;
    t = std::clamp<long long>(t, 1, c);
    const uint32_t cur = engine::RECNO();
    if (engine::DBFILTER().empty()) {
      // Every key is a place in the order: the key at position t, found from the
      // counts of keys per page.
      engine::ORDKEYGOTO(static_cast<uint32_t>(t));
    } else if (t > static_cast<long long>(c / 2)) {
      engine::DBGOBOTTOM();
      if (c - t > 0 && !engine::EOF_()) engine::DBSKIP(-static_cast<long>(c - t));
    } else {
      engine::DBGOTOP();
      if (t > 1 && !engine::EOF_()) {
        engine::DBSKIP(static_cast<long>(t - 1));
        if (engine::EOF_()) engine::DBGOBOTTOM();
      }
    }
    target = engine::EOF_() ? 0 : engine::RECNO();
    engine::DBGOTO(cur);
  }
  return target != 0 && setValue(target);
}

void RecordPager::sync() {
  if (!rt::settings().gridSync) return;
  AreaGuard g(alias_);
  if (!g.ok()) return;
  const uint32_t target = value();
  engine::DBGOTO(target ? target : engine::RECCOUNT() + 1);
}

RecordPager::Thumb RecordPager::thumb() const {
  Thumb th;
  AreaGuard g(alias_);
  if (!g.ok()) return th;
  const uint32_t c = engine::ORDKEYCOUNT();
  if (c == 0) return th;
  uint32_t no = 0;
  const uint32_t target = value();
  const uint32_t cur = engine::RECNO();
  if (target && target != cur) {
    engine::DBGOTO(target);
    no = engine::ORDKEYNO();
    engine::DBGOTO(cur);
  } else {
    no = engine::ORDKEYNO();
  }
  if (c < 100) {
    th.maximum = static_cast<int>(c);
    th.position = static_cast<int>(std::clamp<uint32_t>(no, 1, c));
  } else {
    th.maximum = 100;
    th.position = static_cast<int>(
        std::clamp<unsigned long long>(static_cast<unsigned long long>(no) * 100 / c, 1, 100));
  }
  return th;
}

// ---- the widget ------------------------------------------------------------------

namespace {

class RecordGridWidget;

// The number editor's input rule: an optional minus sign and digits, with decimals a
// point and at most `dec` digits after it; every complete number must fit the field as
// the table writes it, so a minus sign takes one of the field's places (N(12,2) holds
// "-99999999.99" at most). A keystroke that would break the rule is refused.
class FieldNumberValidator : public QValidator {
 public:
  FieldNumberValidator(int len, int dec, QObject* parent)
      : QValidator(parent),
        len_(len),
        dec_(dec),
        syntax_(dec > 0 ? QStringLiteral("^-?\\d*(\\.\\d{0,%1})?$").arg(dec)
                        : QStringLiteral("^-?\\d*$")) {}

  State validate(QString& input, int&) const override {
    const QString t = input.trimmed();
    if (!syntax_.match(t).hasMatch()) return Invalid;
    if (!std::any_of(t.begin(), t.end(), [](QChar c) { return c.isDigit(); }))
      return Intermediate;  // "", "-", "." or "-.": not a number yet
    return fits(t) ? Acceptable : Invalid;
  }
  // Whether the text, read as a number, can be written to the field.
  bool fits(const QString& text) const {
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    return engine::numberFits(ok ? v : 0.0, len_, dec_);
  }

 private:
  int len_, dec_;
  QRegularExpression syntax_;
};

// The date picker's range: every date a "D" field can hold.
void holdEveryDate(QDateEdit* de) {
  de->setDateRange(QDate(1, 1, 1), QDate(9999, 12, 31));
}

// Keys of the in-place editor: Enter and Ctrl+W confirm, Esc cancels.
class EditorKeys : public QObject {
 public:
  EditorKeys(QObject* parent, std::function<void(bool)> done)
      : QObject(parent), done_(std::move(done)) {}

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() != QEvent::KeyPress) return false;
    auto* ke = static_cast<QKeyEvent*>(e);
    const auto mods = ke->modifiers() & ~Qt::KeypadModifier;
    if ((ke->key() == Qt::Key_Return || ke->key() == Qt::Key_Enter) && mods == Qt::NoModifier) {
      done_(true);
      return true;
    }
    if (ke->key() == Qt::Key_W && mods == Qt::ControlModifier) {
      done_(true);
      return true;
    }
    if (ke->key() == Qt::Key_Escape) {
      done_(false);
      return true;
    }
    return false;
  }

 private:
  std::function<void(bool)> done_;
};

class RecordGridWidget : public QFrame {
 public:
  RecordGridWidget(Window* parent, const RecordGridSpec& def)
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

  RecordPager& pager() { return pager_; }
  bool allowEdit() const { return allow_edit_; }
  void setAllowEdit(bool on) { allow_edit_ = on; }
  QTableWidget* table() const { return table_; }

  // A written "Value".
  void writeValue(double n) {
    opened_ = true;
    if (!pager_.setValue(n)) return;
    table_->horizontalScrollBar()->setValue(0);
    changeProcessing();
  }
  void refresh() {
    opened_ = true;
    pager_.refresh();
    render();
    updateThumb();
  }

 protected:
  void showEvent(QShowEvent* e) override {
    QFrame::showEvent(e);
    if (opened_) return;
    opened_ = true;
    pager_.open();
    render();
    updateThumb();
  }

  bool eventFilter(QObject* o, QEvent* e) override {
    if (o == table_ && e->type() == QEvent::KeyPress) return keyPress(static_cast<QKeyEvent*>(e));
    if (o == table_->viewport() || o == vbar_) {
      switch (e->type()) {
        case QEvent::Wheel: {
          const int dy = static_cast<QWheelEvent*>(e)->angleDelta().y();
          if (dy > 0)
            move(&RecordPager::up);
          else if (dy < 0)
            move(&RecordPager::down);
          return true;
        }
        case QEvent::MouseButtonPress:
          if (o == vbar_) return false;
          return mousePress(static_cast<QMouseEvent*>(e));
        case QEvent::MouseButtonDblClick:
          if (o == vbar_) return false;
          return doubleClick(static_cast<QMouseEvent*>(e));
        case QEvent::MouseMove:
        case QEvent::MouseButtonRelease:
          return o != vbar_;  // no drag selection
        default:
          break;
      }
    }
    return QFrame::eventFilter(o, e);
  }

 private:
  void setupTable() {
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
    const int rowH = QFontMetrics(defaultFont()).height() + 4;
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->verticalHeader()->setMinimumSectionSize(1);
    table_->verticalHeader()->setDefaultSectionSize(rowH);
    QHeaderView* h = table_->horizontalHeader();
    h->setSectionsMovable(true);
    h->setSectionsClickable(false);
    h->setHighlightSections(false);
    h->setStretchLastSection(false);
    h->setFont(defaultFont());
    // The selection stays visible while the grid has no focus.
    QPalette pal = table_->palette();
    pal.setColor(QPalette::Inactive, QPalette::Highlight,
                 pal.color(QPalette::Active, QPalette::Highlight));
    pal.setColor(QPalette::Inactive, QPalette::HighlightedText,
                 pal.color(QPalette::Active, QPalette::HighlightedText));
    table_->setPalette(pal);

    const int n = static_cast<int>(def_.fields.size());
    table_->setColumnCount(n);
    for (int c = 0; c < n; ++c) {
      auto* item = new QTableWidgetItem(
          toQt(c < (int)def_.headers.size() ? def_.headers[c] : def_.fields[c]));
      item->setTextAlignment(alignment(c));
      table_->setHorizontalHeaderItem(c, item);
      table_->setColumnWidth(c, c < (int)def_.widths.size() ? def_.widths[c] : 100);
    }
    table_->installEventFilter(this);
    table_->viewport()->installEventFilter(this);
    vbar_->installEventFilter(this);
    vbar_->setFocusPolicy(Qt::NoFocus);
    vbar_->setRange(1, 1);
    vbar_->setPageStep(1);
    QObject::connect(vbar_, &QScrollBar::actionTriggered, this, [this](int a) { barAction(a); });
    QObject::connect(vbar_, &QScrollBar::sliderReleased, this, [this] { thumbReleased(); });
  }

  Qt::Alignment alignment(int c) const {
    const bool right = c < (int)def_.justify.size() && def_.justify[c] == 1;
    return (right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
  }

  // The list, the vertical bar beside it and, with a horizontal bar, the corner square.
  void layoutParts() {
    const int sbw = vbar_->sizeHint().width();
    const int listW = std::max(1, width() - sbw);
    table_->setGeometry(0, 0, listW, height());
    int total = 0;
    for (int w : def_.widths) total += w;
    const bool hbar = total > listW - 4;
    const int hbh = table_->horizontalScrollBar()->sizeHint().height();
    const int barH = hbar ? std::max(1, height() - hbh) : height();
    vbar_->setGeometry(listW, 0, sbw, barH);
    corner_->setGeometry(listW, barH, sbw, height() - barH);
    corner_->setVisible(hbar);
    int avail =
        height() - 2 * table_->frameWidth() - table_->horizontalHeader()->sizeHint().height();
    if (hbar) avail -= hbh;
    pager_.setRowsPerPage(std::max(1, avail / table_->verticalHeader()->defaultSectionSize()));
  }

  void render() {
    const auto& rows = pager_.rows();
    const int ncol = table_->columnCount();
    table_->setUpdatesEnabled(false);
    table_->setRowCount(static_cast<int>(rows.size()));
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
      for (int c = 0; c < ncol; ++c) {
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
    if (sel >= 0 && ncol > 0) {
      const QModelIndex idx = table_->model()->index(sel, 0);
      sm->setCurrentIndex(idx, QItemSelectionModel::NoUpdate);
      sm->select(idx, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    table_->setUpdatesEnabled(true);
  }

  void updateThumb() {
    const RecordPager::Thumb th = pager_.thumb();
    const QSignalBlocker block(vbar_);
    vbar_->setRange(th.minimum, th.maximum);
    vbar_->setValue(th.position);
  }

  // Record sync, the change action, and the thumb for the record landed on.
  void changeProcessing() {
    pager_.sync();
    render();
    updateThumb();
    if (def_.onChange) def_.onChange();
  }

  void move(bool (RecordPager::*step)()) {
    if ((pager_.*step)()) changeProcessing();
  }

  bool keyPress(QKeyEvent* ke) {
    const auto mods = ke->modifiers() & ~Qt::KeypadModifier;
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

  bool mousePress(QMouseEvent* me) {
    if (me->button() != Qt::LeftButton && me->button() != Qt::RightButton) return true;
    table_->setFocus(Qt::MouseFocusReason);
    const int row = table_->rowAt(static_cast<int>(me->position().y()));
    if (row >= 0 && pager_.click(row)) changeProcessing();
    return true;
  }

  bool doubleClick(QMouseEvent* me) {
    if (me->button() != Qt::LeftButton) return true;
    if (!allow_edit_) {
      if (def_.onDblClick) def_.onDblClick();
      return true;
    }
    const QPoint p = me->position().toPoint();
    const int row = table_->rowAt(p.y());
    const int col = table_->columnAt(p.x());
    if (row < 0 || col < 0 || row != pager_.selected()) return true;
    editCell(col);
    return true;
  }

  void barAction(int action) {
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
        return;  // the thumb acts when it is released
    }
    table_->setFocus(Qt::OtherFocusReason);
    vbar_->setSliderPosition(pager_.thumb().position);
  }

  void thumbReleased() {
    if (pager_.thumbReleased(vbar_->sliderPosition(), vbar_->maximum())) {
      table_->horizontalScrollBar()->setValue(0);
      changeProcessing();
    } else {
      updateThumb();
    }
  }

  // Enter: switches editing on, or edits the selected row's cells one after another.
  void enterKey() {
    if (!allow_edit_) {
      if (def_.onDblClick) def_.onDblClick();
      return;
    }
    const uint32_t rec = pager_.value();
    if (!rec) return;
    QHeaderView* h = table_->horizontalHeader();
    const int n = table_->columnCount();
    int vis = run_recno_ == rec ? run_col_ : 0;
    run_recno_ = 0;
    run_col_ = 0;
    for (; vis < n; ++vis) {
      const int col = h->logicalIndex(vis);
      if (!pager_.fieldEditable(col)) continue;
      if (pager_.value() != rec) return;  // the record left the page: the run ends
      if (!editCell(col)) {
        run_recno_ = rec;
        run_col_ = vis + 1 < n ? vis : 0;
        return;
      }
    }
  }

  // Edits one cell of the selected row; true when the value was confirmed.
  bool editCell(int col) {
    const uint32_t rec = pager_.value();
    const int pos = pager_.fieldPos(col);
    const std::string type = pager_.fieldType(col);
    if (!rec || pos <= 0 || !pager_.fieldEditable(col)) return false;
    const std::string alias = pager_.alias();
    std::string prev;
    if (engine::USED()) prev = engine::ALIAS();
    if (!engine::DBSELECTAREA(alias)) return false;
    const uint32_t before = engine::RECNO();
    engine::DBGOTO(rec);
    const rt::Value old = engine::FIELDGET(pos);
    std::optional<rt::Value> result;
    if (type == "M") {
      const std::string header = col < (int)def_.headers.size() ? def_.headers[col] : "";
      auto text = inputBoxEx("", header, rt::isText(old) ? std::get<std::string>(old) : "", true);
      if (text) result = rt::Value(*text);
    } else {
      result = runInPlaceEditor(col, type, pager_.fieldLen(col), pager_.fieldDec(col), old);
    }
    engine::DBSELECTAREA(alias);
    if (result) {
      engine::DBGOTO(rec);
      // Nothing is written unless the whole value fits: the record keeps its old value.
      if (engine::FIELDFITS(pos, *result))
        engine::FIELDPUT(pos, *result);
      else
        result.reset();
      pager_.refresh();
    }
    // Back to the record that was current when the editing began; the move writes the
    // changed record to the table file.
    engine::DBGOTO(before);
    if (!prev.empty() && rt::upper(prev) != rt::upper(alias)) engine::DBSELECTAREA(prev);
    render();
    updateThumb();
    // The grid's window is active again once the editor has gone; the grid takes the focus.
    if (QWidget* top = QWidget::window()) top->activateWindow();
    table_->setFocus(Qt::OtherFocusReason);
    return result.has_value();
  }

  // The caption-less modal window "_InPlaceEdit" laid over the cell, with the editor of
  // the field's type; the typed value, or nothing when cancelled.
  std::optional<rt::Value> runInPlaceEditor(int col, const std::string& type, int len, int dec,
                                            const rt::Value& old) {
    const int row = pager_.selected();
    const QModelIndex idx = table_->model()->index(row, col);
    table_->scrollTo(idx);
    const QRect cell = table_->visualRect(idx);
    const QPoint topLeft = table_->viewport()->mapToGlobal(cell.topLeft());
    WindowSpec ws;
    ws.name = "_InPlaceEdit";
    ws.kind = WindowKind::Modal;
    Window* top = windowOf(this);
    ws.owner = top ? top->name() : std::string();
    ws.x = topLeft.x();
    ws.y = topLeft.y();
    ws.width = std::max(cell.width(), 20);
    ws.height = std::max(cell.height(), 20);
    ws.icon.clear();
    ws.noCaption = true;
    ws.sizable = false;
    ws.minimizeBox = ws.maximizeBox = false;
    Window* w = defineWindow(ws);
    if (!w) return std::nullopt;
    QPointer<Window> guard = w;

    std::optional<rt::Value> result;
    std::function<rt::Value()> read;
    std::function<bool()> complete;  // a confirm is taken only when this allows it
    QWidget* editor = nullptr;
    auto dateTouched = std::make_shared<bool>(false);
    if (type == "C") {
      auto* le = new QLineEdit(w);
      le->setMaxLength(std::max(1, len));
      le->setText(toQt(rt::isText(old) ? rtrim(std::get<std::string>(old)) : std::string()));
      le->selectAll();
      read = [le] { return rt::Value(fromQt(le->text())); };
      editor = le;
    } else if (type == "N" || type == "F") {
      auto* le = new QLineEdit(w);
      le->setAlignment(Qt::AlignRight);
      const double d = rt::isNumber(old) ? std::get<double>(old) : 0;
      // With decimals this is the masked number box of (length - decimals - 1) digits,
      // ".", decimals digits; without, the numeric box of at most length places. Either
      // way the sign counts: only numbers the field can hold are taken.
      auto* rule = new FieldNumberValidator(len, std::max(0, dec), le);
      le->setValidator(rule);
      le->setMaxLength(std::max(1, len));
      le->setText(QString::fromStdString(numberText(d, std::max(0, dec))));
      le->selectAll();
      read = [le] { return rt::Value(le->text().trimmed().toDouble()); };
      complete = [le, rule] { return rule->fits(le->text()); };
      editor = le;
    } else if (type == "D") {
      auto* de = new QDateEdit(w);
      de->setLocale(kitLocale());
      holdEveryDate(de);
      de->setCalendarPopup(true);
      if (de->calendarWidget()) de->calendarWidget()->setLocale(kitLocale());
      de->setDisplayFormat(QStringLiteral("dd-MM-yyyy"));
      const rt::Date dt = rt::isDate(old) ? std::get<rt::Date>(old) : rt::Date{};
      int y = 0, m = 0, d = 0;
      if (rt::civilDate(dt.jd, y, m, d))
        de->setDate(QDate(y, m, d));
      else
        de->setDate(QDate::currentDate());
      QObject::connect(de, &QDateEdit::dateChanged, de, [dateTouched] { *dateTouched = true; });
      const bool wasEmpty = dt.empty();
      read = [de, dt, wasEmpty, dateTouched] {
        // An empty date stays empty unless the user picked a date.
        if (wasEmpty && !*dateTouched) return rt::Value(dt);
        const QDate q = de->date();
        return rt::Value(rt::Date{rt::julianDay(q.year(), q.month(), q.day())});
      };
      editor = de;
    } else if (type == "L") {
      auto* cb = new QComboBox(w);
      cb->addItem(QStringLiteral(".T."));
      cb->addItem(QStringLiteral(".F."));
      const bool b = rt::isLogical(old) && std::get<bool>(old);
      cb->setCurrentIndex(b ? 0 : 1);
      read = [cb] { return rt::Value(cb->currentIndex() == 0); };
      editor = cb;
    }
    if (!editor) {
      kit::releaseWindow("_InPlaceEdit");
      return std::nullopt;
    }
    editor->setFont(defaultFont());
    editor->setGeometry(0, 0, w->width(), w->height());
    auto* keys = new EditorKeys(w, [&](bool confirm) {
      if (confirm && complete && !complete()) {
        QApplication::beep();  // not a value the field can hold: the editor stays
        return;
      }
      if (confirm && !result) result = read();
      if (guard && !guard->released) kit::releaseWindow("_InPlaceEdit");
    });
    editor->installEventFilter(keys);
    for (QWidget* child : editor->findChildren<QWidget*>()) child->installEventFilter(keys);
    kit::activateWindow("_InPlaceEdit");
    return result;
  }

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

class RecordGridControl : public Control {
 public:
  RecordGridControl(Window* w, std::string name, RecordGridWidget* grid)
      : Control(w, std::move(name), grid), grid_(grid) {}
  std::string typeName() const override { return "BROWSE"; }

  bool getProperty(const std::string& p, const Args& a, Var& out) override {
    RecordPager& pg = grid_->pager();
    if (p == "VALUE")
      out = static_cast<double>(pg.value());
    else if (p == "ALLOWEDIT")
      out = grid_->allowEdit();
    else if (p == "ITEMCOUNT")
      out = static_cast<int>(pg.rows().size());
    else if (p == "SELECTEDROW")
      out = pg.selected() + 1;
    else if (p == "ROWSPERPAGE")
      out = pg.rowsPerPage();
    else if (p == "ATEND")
      out = pg.atEnd();
    else if (p == "CELL" || p == "RECNO") {
      const int row = !a.empty() && a[0].isNumber() ? a[0].integer() - 1 : -1;
      const bool rowOk = row >= 0 && row < static_cast<int>(pg.rows().size());
      if (p == "RECNO") {
        out = rowOk ? static_cast<double>(pg.rows()[row].recno) : 0.0;
      } else {
        const int col = a.size() > 1 && a[1].isNumber() ? a[1].integer() - 1 : -1;
        const bool colOk = rowOk && col >= 0 && col < static_cast<int>(pg.rows()[row].cells.size());
        out = colOk ? pg.rows()[row].cells[col] : std::string();
      }
    } else if (p == "THUMB") {
      const RecordPager::Thumb th = pg.thumb();
      out = std::vector<std::string>{std::to_string(th.minimum), std::to_string(th.maximum),
                                     std::to_string(th.position)};
    } else {
      return Control::getProperty(p, a, out);
    }
    return true;
  }

  bool setProperty(const std::string& p, const Args& a, const Var& v) override {
    if (p == "VALUE") {
      if (!v.isNumber())
        typeError(*this, p);
      else
        grid_->writeValue(v.number());
      return true;
    }
    if (p == "ALLOWEDIT") {
      if (!v.isLogical())
        typeError(*this, p);
      else
        grid_->setAllowEdit(v.logical());
      return true;
    }
    return Control::setProperty(p, a, v);
  }

  bool doMethod(const std::string& m, const Args& a, Var& out) override {
    if (m == "REFRESH") {
      grid_->refresh();
      return true;
    }
    return Control::doMethod(m, a, out);
  }

 private:
  RecordGridWidget* grid_;
};

}  // namespace

Control* defineRecordGrid(std::string_view window, const RecordGridSpec& def, Loc loc) {
  rt::noteLine(loc);
  rt::Proc frame("_DEFINEBROWSE");
  Window* w = kit::window(window);
  if (!w) return nullptr;
  auto* grid = new RecordGridWidget(w, def);
  return registerControl(std::make_unique<RecordGridControl>(w, def.name, grid));
}

}  // namespace kit
