// The record grid's page model over the engine.
#include "kit/record_pager.h"

#include <algorithm>

#include "engine/db.h"
#include "kit/record_cells.h"
#include "rt/codepage.h"
#include "rt/settings.h"

namespace kit {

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
                        (!recordMemoType(types_.back()) || memoWritable));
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
    else if (engine::fieldIsNull(pos_[c]))
      row.cells.push_back(kNullCellText);
    else if (recordMemoType(types_[c]))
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

bool RecordPager::home() {
  return toEdge(false);
}

bool RecordPager::end() {
  return toEdge(true);
}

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

}  // namespace kit
