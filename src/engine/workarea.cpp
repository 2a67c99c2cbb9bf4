#include "engine/workarea.h"

#include "engine/errors.h"
#include "rt/codepage.h"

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
      w->filter_ = nullptr;
      w->filterText_.clear();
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

void WorkArea::beforeWrite(uint32_t recno) {
  for (auto& o : orders_) o->beforeChange(recno);
}

void WorkArea::afterWrite(uint32_t recno) {
  for (auto& o : orders_) o->afterChange(recno);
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
  uint32_t r = bottom ? lastRec() : firstRec();
  while (r) {
    table_->goTo(r);
    if (passes()) break;
    r = bottom ? prevRec(r) : nextRec(r);
  }
  if (!r) toEof();
  bof_ = r == 0;
}

void WorkArea::goTo(uint32_t recno) {
  found_ = false;
  bof_ = false;
  table_->goTo(recno);
}

void WorkArea::skip(long n) {
  found_ = false;
  bof_ = false;
  if (n == 0) {
    table_->reload();
    return;
  }
  for (long i = 0; i < (n > 0 ? n : -n); ++i) {
    table_->writePending();
    if (n > 0) {
      if (table_->atEof()) return;
      uint32_t r = nextRec(table_->recno());
      while (r) {
        table_->goTo(r);
        if (passes()) break;
        r = nextRec(r);
      }
      if (!r) {
        toEof();
        return;
      }
    } else if (table_->atEof()) {
      // A step back from the end-of-file position lands on the last record.
      uint32_t r = lastRec();
      while (r) {
        table_->goTo(r);
        if (passes()) break;
        r = prevRec(r);
      }
      if (!r) {
        toEof();
        bof_ = true;
        return;
      }
    } else {
      uint32_t from = table_->recno();
      uint32_t r = prevRec(from);
      while (r) {
        table_->goTo(r);
        if (passes()) break;
        r = prevRec(r);
      }
      if (!r) {
        // Nothing before: stay on the record the step started from, or, when the filter
        // rejects that one, go where a go-to-top goes (end of file when nothing passes).
        table_->goTo(from);
        if (!passes()) goTop();
        bof_ = true;
        return;
      }
    }
  }
}

bool WorkArea::seek(const rt::Value& key, bool soft) {
  table_->writePending();
  bof_ = false;
  bool exact = false;
  uint32_t r = order()->seek(key, exact);
  if (!r || (!exact && !soft)) {
    toEof();
    found_ = false;
    return false;
  }
  uint32_t hit = r;
  while (r) {
    table_->goTo(r);
    if (passes()) break;
    r = nextRec(r);
  }
  if (!r) toEof();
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
  bof_ = true;
  found_ = false;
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
