#include "engine/workarea.h"

#include <algorithm>
#include <cstring>

#include "engine/dbf_format.h"
#include "engine/errors.h"
#include "rt/codepage.h"
#include "rt/vars.h"

namespace engine {

WorkArea::~WorkArea() {
  try {
    close();
  } catch (...) {
    // A handler that throws (tests) must not escape a destructor.
  }
}

void WorkArea::attach(std::unique_ptr<Table> table, std::string alias, const std::string& cdxPath) {
  table_ = std::move(table);
  alias_ = std::move(alias);
  table_->setListener(this);
  if (!cdxPath.empty()) {
    orders_ = openCdx(*table_, cdxPath, true);
    structural_ = int(orders_.size());
    table_->setStructuralIndex(structural_ > 0);
  }
  controlling_ = 0;
  bof_ = found_ = false;
  table_->goTo(1);
}

void WorkArea::close() {
  // A write error raised while closing may make the handler close every table again:
  // the area being closed is then left to this call.
  if (!table_ || closing_) return;
  closing_ = true;
  // The area is left empty even when a write error unwinds through here.
  struct Reset {
    WorkArea* w;
    ~Reset() {
      w->closing_ = false;
      w->orders_.clear();
      if (w->table_) w->table_->setListener(nullptr);
      w->table_.reset();
      w->structural_ = w->controlling_ = 0;
      w->setFilter(nullptr, {});
      w->alias_.clear();
    }
  } reset{this};
  // The pending record reaches the orders before their pages are written.
  table_->writePending();
  for (auto& o : orders_) o->flush();
  orders_.clear();
  table_->setListener(nullptr);
  table_->close();
}

void WorkArea::commit() {
  table_->writePending();
  for (auto& o : orders_) o->flush();
  table_->commit();
}

void WorkArea::closeWorkOrders() {
  while (int(orders_.size()) > structural_) {
    if (controlling_ == int(orders_.size())) controlling_ = 0;
    orders_.back()->flush();
    orders_.pop_back();
  }
  if (controlling_ > int(orders_.size())) controlling_ = 0;
}

int WorkArea::addOrder(std::unique_ptr<Order> o) {
  orders_.push_back(std::move(o));
  return int(orders_.size());
}

void WorkArea::replaceStructural(std::vector<std::unique_ptr<Order>> orders) {
  for (int i = 0; i < structural_; ++i) orders_[size_t(i)]->flush();
  orders_.erase(orders_.begin(), orders_.begin() + structural_);
  structural_ = int(orders.size());
  orders_.insert(orders_.begin(), std::make_move_iterator(orders.begin()),
                 std::make_move_iterator(orders.end()));
  controlling_ = 0;
  if (structural_ > 0) table_->structuralIndexWritten();
}

bool WorkArea::rebuildOrders() {
  const size_t before = orders_.size();
  // A bag that failed is gone from the list, also when the error unwinds through here.
  struct Recount {
    WorkArea* w;
    size_t before;
    ~Recount() {
      if (w->orders_.size() == before) return;
      w->structural_ = int(std::count_if(w->orders_.begin(), w->orders_.end(),
                                         [](const auto& o) { return o->structural(); }));
      w->controlling_ = 0;
      w->table_->setStructuralIndex(w->structural_ > 0);
    }
  } recount{this, before};
  return rebuildBags(*table_, orders_);
}

void WorkArea::beforeWrite(uint32_t recno) {
  for (auto& o : orders_) o->beforeChange(recno);
}

void WorkArea::afterWrite(uint32_t recno) {
  for (auto& o : orders_) o->afterChange(recno);
  // A record written anew is evaluated again; appended ones join at the next use.
  if (known_ && passValid_ && recno >= 1 && recno <= passSize_) {
    scan_.resize(size_t(table_->recordLen()));
    if (table_->readRaw(recno, scan_.data()))
      setPassing(recno, known_->test(*table_, scan_.data(), passNeedle_));
  }
}

// ---- order steps (0 = none) ----

uint32_t WorkArea::firstRec() {
  if (Order* o = order()) return o->first();
  return table_->recCount() ? 1 : 0;
}

uint32_t WorkArea::lastRec() {
  if (Order* o = order()) return o->last();
  return table_->recCount();
}

uint32_t WorkArea::nextRec(uint32_t r) {
  if (Order* o = order()) return o->next(r);
  return r < table_->recCount() ? r + 1 : 0;
}

uint32_t WorkArea::prevRec(uint32_t r) {
  if (Order* o = order()) return o->prev(r);
  return r > 1 && r <= table_->recCount() ? r - 1 : 0;
}

void WorkArea::goTop() { goEnd(false); }

void WorkArea::goBottom() { goEnd(true); }

void WorkArea::goEnd(bool bottom) {
  table_->writePending();
  found_ = false;
  const bool known = preparePassing();
  uint32_t r = 0;
  if (!known || passCount_ > 0) r = stepFrom(0, !bottom, known);
  table_->goTo(r);  // 0: the end-of-file position
  bof_ = r == 0;
}

void WorkArea::goTo(uint32_t recno) {
  found_ = false;
  bof_ = false;
  table_->goTo(recno);
}

bool WorkArea::goToKey(uint32_t n) {
  table_->writePending();
  found_ = false;
  bof_ = false;
  uint32_t r = 0;
  if (Order* o = order())
    r = o->keyAt(n);
  else if (n <= table_->recCount())
    r = n;
  table_->goTo(r);
  return r != 0;
}

uint32_t WorkArea::stepFrom(uint32_t from, bool forward, bool known) {
  if (known) {
    const uint32_t size = passSize_;
    if (Order* o = order())
      return o->nextWhere(from, forward,
                          [this, size](uint32_t r) { return r <= size && passesRecord(r); });
    // Natural order: the next set bit.
    if (forward) {
      for (uint32_t r = from + 1; r <= size;) {
        const uint64_t w = bits_[(r - 1) >> 6] >> ((r - 1) & 63);
        if (w) return r + uint32_t(__builtin_ctzll(w));
        r = ((r - 1) | 63) + 2;
      }
      return 0;
    }
    for (uint32_t r = from ? std::min(from - 1, size) : size; r >= 1;) {
      const unsigned sh = 63 - ((r - 1) & 63);
      const uint64_t w = bits_[(r - 1) >> 6] << sh;
      if (w) return r - uint32_t(__builtin_clzll(w));
      if (((r - 1) >> 6) == 0) return 0;
      r = ((r - 1) & ~uint32_t(63));  // the last record of the word before
    }
    return 0;
  }
  uint32_t r = from ? (forward ? nextRec(from) : prevRec(from)) : (forward ? firstRec() : lastRec());
  while (r && !accept(r, known)) r = forward ? nextRec(r) : prevRec(r);
  return r;
}

// Each step passes over the records that the filter rejects. The steps are taken in the
// order alone; only the record reached is read (with a filter the engine does not know,
// each record stepped over is read to evaluate it).
void WorkArea::skip(long n) {
  found_ = false;
  bof_ = false;
  if (n == 0) {
    table_->reload();
    return;
  }
  table_->writePending();
  const bool known = preparePassing();
  if (known && passCount_ == 0) {
    // No record passes: every step ends at the end-of-file position.
    toEof();
    bof_ = n < 0;
    return;
  }
  uint32_t cur = table_->atEof() ? 0 : table_->recno();
  for (long i = 0; i < (n > 0 ? n : -n); ++i) {
    if (n > 0) {
      if (cur == 0) break;
      const uint32_t r = stepFrom(cur, true, known);
      if (!r) {
        toEof();
        return;
      }
      cur = r;
    } else if (cur == 0) {
      // A step back from the end-of-file position lands on the last record.
      const uint32_t r = stepFrom(0, false, known);
      if (!r) {
        toEof();
        bof_ = true;
        return;
      }
      cur = r;
    } else {
      const uint32_t from = cur;
      const uint32_t r = stepFrom(from, false, known);
      if (!r) {
        // Nothing before: stay on the record the step started from, or, when the filter
        // rejects that one, go where a go-to-top goes (end of file when nothing passes).
        table_->goTo(from);
        if (!passes()) goTop();
        bof_ = true;
        return;
      }
      cur = r;
    }
  }
  table_->goTo(cur);
}

bool WorkArea::seek(const rt::Value& key, bool soft) {
  table_->writePending();
  bof_ = false;
  bool exact = false;
  const bool known = preparePassing();
  uint32_t r = known && passCount_ == 0 ? 0 : order()->seek(key, exact);
  if (!r || (!exact && !soft)) {
    toEof();
    found_ = false;
    return false;
  }
  const uint32_t hit = r;
  if (!accept(r, known)) r = stepFrom(r, true, known);
  table_->goTo(r);
  found_ = exact && r == hit;
  return found_;
}

bool WorkArea::append(const char* raw) {
  bof_ = found_ = false;
  if (!table_->append()) return false;
  if (raw) table_->putRecord(raw);
  // The orders take the new record's key at once, so navigation can start from it.
  if (!orders_.empty()) return table_->writePending();
  return true;
}

void WorkArea::zap() {
  if (!table_->zap()) return;
  for (auto& o : orders_) o->zap();
  bits_.clear();
  passSize_ = passCount_ = 0;
  bof_ = true;
  found_ = false;
}

// ---- undelete all ----

void WorkArea::recallByWalk() {
  for (goTop(); !table_->atEof(); skip(1)) table_->setDeleted(false);
}

void WorkArea::recallAll() {
  table_->writePending();
  found_ = false;
  bof_ = false;
  // The walk rewrites each record it visits: keys or conditions that read the deletion
  // flag, and fields stamped at every write, need that walk itself.
  bool walk = filter_ && !known_;
  for (auto& o : orders_) {
    const std::string text = rt::upper(o->keyText() + " " + o->forText());
    if (text.find("DELETED") != std::string::npos) walk = true;
  }
  for (const FieldInfo& f : table_->fields())
    if (f.type == '=') walk = true;
  if (walk) {
    recallByWalk();
    return;
  }
  const bool known = preparePassing();
  const uint32_t count = table_->recCount();
  // The records the controlling order holds: all of them, unless its tag leaves some out.
  std::vector<uint64_t> held;
  Order* o = order();
  const bool all = !o || (o->forText().empty() && !o->unique());
  if (!all) {
    held.assign((size_t(count) + 63) / 64, 0);
    for (uint32_t r = o->first(); r; r = o->next(r))
      if (r <= count) held[(r - 1) >> 6] |= uint64_t(1) << ((r - 1) & 63);
  }
  auto visited = [&](uint32_t r) {
    if (!all && !((held[(r - 1) >> 6] >> ((r - 1) & 63)) & 1u)) return false;
    return !known || passesRecord(r);
  };
  const size_t rl = size_t(table_->recordLen());
  const uint32_t per = uint32_t(std::max<size_t>(1, (size_t(1) << 20) / rl));
  std::vector<char> block(size_t(per) * rl);
  for (uint32_t r = 1; r <= count;) {
    const uint32_t got = table_->readRawBlock(r, std::min(per, count - r + 1), block.data());
    if (got == 0) break;
    // The changed records of the block go out in one write, from the first to the last.
    uint32_t lo = got, hi = 0;
    for (uint32_t i = 0; i < got; ++i) {
      char* rec = block.data() + size_t(i) * rl;
      if (rec[0] == dbf::kDeleted && visited(r + i)) {
        rec[0] = dbf::kLive;
        lo = std::min(lo, i);
        hi = i + 1;
      }
    }
    if (hi > lo && !table_->writeRawBlock(r + lo, hi - lo, block.data() + size_t(lo) * rl)) return;
    r += got;
  }
  toEof();
}

// ---- the passing-record set of a known filter ----

void WorkArea::setFilter(Condition c, std::string text) {
  filter_ = std::move(c);
  filterText_ = std::move(text);
  known_ = filter_ ? filter_.target<FieldContains>() : nullptr;
  passValid_ = false;
  bits_.clear();
  passSize_ = passCount_ = 0;
}

void WorkArea::setPassing(uint32_t r, bool on) {
  uint64_t& w = bits_[(r - 1) >> 6];
  const uint64_t bit = uint64_t(1) << ((r - 1) & 63);
  if (bool(w & bit) == on) return;
  w ^= bit;
  if (on)
    ++passCount_;
  else
    --passCount_;
}

bool WorkArea::preparePassing() {
  if (!known_) return false;
  table_->writePending();
  const std::string needle = rt::getText(known_->varName);
  const uint32_t count = table_->recCount();
  if (!passValid_ || needle != passNeedle_ || passSize_ > count) {
    // First use, or the sought text changed: the whole table is evaluated again.
    passNeedle_ = needle;
    bits_.clear();
    passSize_ = passCount_ = 0;
    passValid_ = true;
  }
  if (passSize_ < count) evaluateRange(passSize_ + 1, count);
  return true;
}

void WorkArea::evaluateRange(uint32_t first, uint32_t last) {
  bits_.resize((size_t(last) + 63) / 64, 0);
  const size_t rl = size_t(table_->recordLen());
  const uint32_t per = uint32_t(std::max<size_t>(1, (size_t(1) << 20) / rl));
  scan_.resize(size_t(per) * rl);
  uint32_t r = first;
  while (r <= last) {
    const uint32_t got = table_->readRawBlock(r, std::min(per, last - r + 1), scan_.data());
    if (got == 0) {
      // Not on disk (an append still pending): the record as the table holds it.
      std::vector<char> one(rl);
      if (table_->recno() == r)
        std::memcpy(one.data(), table_->record(), rl);
      else
        table_->blankRecord(one.data());
      setPassing(r, known_->test(*table_, one.data(), passNeedle_));
      ++r;
      continue;
    }
    for (uint32_t i = 0; i < got; ++i)
      setPassing(r + i, known_->test(*table_, scan_.data() + size_t(i) * rl, passNeedle_));
    r += got;
  }
  passSize_ = last;
}

// ---- the areas ----

Areas& Areas::instance() {
  static Areas a;
  return a;
}

WorkArea& Areas::slot(int n) {
  if (n > int(areas_.size())) areas_.resize(size_t(n));
  auto& p = areas_[size_t(n) - 1];
  if (!p) p = std::make_unique<WorkArea>(n);
  return *p;
}

WorkArea& Areas::currentSlot() {
  return slot(current_);
}

WorkArea* Areas::current() {
  if (current_ > int(areas_.size())) return nullptr;
  auto& p = areas_[size_t(current_) - 1];
  return p && p->used() ? p.get() : nullptr;
}

void Areas::select(int n) {
  current_ = n < 1 ? 1 : n;
}

int Areas::lowestFree() {
  for (size_t i = 0; i < areas_.size(); ++i) {
    if (!areas_[i] || !areas_[i]->used()) return int(i) + 1;
  }
  return int(areas_.size()) + 1;
}

WorkArea* Areas::findAlias(const std::string& upperAlias) {
  for (auto& a : areas_) {
    if (a && a->used() && a->alias() == upperAlias) return a.get();
  }
  return nullptr;
}

void Areas::closeAll() {
  for (auto& a : areas_) {
    if (a) a->close();
  }
  current_ = 1;
}

WorkArea* requireArea() {
  WorkArea* a = Areas::instance().current();
  if (!a) raiseCommand(rt::EG_NOTABLE, kSubNoTable);
  return a;
}

}  // namespace engine
