// Work areas: numbered slots that hold one open table each, with its alias, its open
// index orders, the controlling order and the filter; and navigation through them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/db.h"
#include "engine/dbf_table.h"
#include "engine/order.h"

namespace engine {

class WorkArea : public RecordListener {
 public:
  explicit WorkArea(int number) : number_(number) {}
  ~WorkArea() override;

  int number() const { return number_; }
  bool used() const { return table_ != nullptr; }
  Table& table() { return *table_; }
  const std::string& alias() const { return alias_; }

  // Takes an opened table; opens its structural index when `cdxPath` is not empty.
  void attach(std::unique_ptr<Table> table, std::string alias, const std::string& cdxPath);
  // Writes what is pending (record, header, index pages) and closes everything.
  void close();
  // Pending record, header, index pages; then fsync of table and memo.
  void commit();

  // ---- orders ----
  std::vector<std::unique_ptr<Order>>& orders() { return orders_; }
  int structuralCount() const { return structural_; }
  int controlling() const { return controlling_; }
  Order* order() { return controlling_ ? orders_[size_t(controlling_) - 1].get() : nullptr; }
  void setControlling(int n) { controlling_ = n; }
  // Closes the orders that did not come with the table (the work index of a former build).
  void closeWorkOrders();
  // Adds an order after the open ones and returns its order number.
  int addOrder(std::unique_ptr<Order> o);
  // Takes `orders` as the table's structural index in place of the one open (orders 1
  // to k, before the work index); the controlling order is then none.
  void replaceStructural(std::vector<std::unique_ptr<Order>> orders);
  // Writes every open bag anew in bulk from the records (after changes made without
  // key maintenance): order numbers and the controlling order stay. False after a
  // failure (raised); the bag that failed is then closed.
  bool rebuildOrders();

  // ---- filter ----
  void setFilter(Condition c, std::string text);
  const std::string& filterText() const { return filterText_; }
  bool hasFilter() const { return static_cast<bool>(filter_); }
  // True when the current record passes the filter (always without one).
  bool passes() { return !filter_ || filter_(); }
  // For a filter the engine knows (FieldContains): brings the passing-record set up to
  // date and returns true; false for any other filter or none. Then passesRecord(r)
  // answers for record r (1 .. record count) without reading it.
  bool preparePassing();
  bool passesRecord(uint32_t r) const { return (bits_[(r - 1) >> 6] >> ((r - 1) & 63)) & 1u; }
  uint32_t passingCount() const { return passCount_; }

  // ---- navigation in the controlling order, passing over filtered-out records ----
  void goTop();
  void goBottom();
  void skip(long n);
  void goTo(uint32_t recno);
  // Seeks in the controlling order (REQUIRES order()); sets found.
  bool seek(const rt::Value& key, bool soft);
  // Appends a blank record (or `raw`, a whole stored record) and makes it current;
  // the open orders take its key.
  bool append(const char* raw = nullptr);
  void zap();
  // Goes to the record at key position n of the controlling order (record n without
  // one), filter ignored; false at the end-of-file position when there is none.
  bool goToKey(uint32_t n);
  // recallAll() of the command layer.
  void recallAll();

  bool bof() const { return bof_; }
  bool found() const { return found_; }

  void beforeWrite(uint32_t recno) override;
  void afterWrite(uint32_t recno) override;
  bool observing() const override { return !orders_.empty(); }

 private:
  uint32_t firstRec();
  uint32_t lastRec();
  uint32_t nextRec(uint32_t r);
  uint32_t prevRec(uint32_t r);
  void toEof() { table_->goTo(0); }
  // The first (bottom: last) record in order that passes the filter; none: end of file.
  void goEnd(bool bottom);
  // Whether record r (not 0) passes: from the passing-record set when `known`, else by
  // going to it and evaluating the condition.
  bool accept(uint32_t r, bool known) {
    if (!filter_) return true;
    if (known) return r <= passSize_ && passesRecord(r);
    table_->goTo(r);
    return filter_();
  }
  // The next record after `from` (before it when !forward; from the first or last one
  // when `from` is 0) in the controlling order that passes the filter; 0 when none.
  uint32_t stepFrom(uint32_t from, bool forward, bool known);
  // Evaluates the known filter for records first .. last, in blocks read in file order.
  void evaluateRange(uint32_t first, uint32_t last);
  void setPassing(uint32_t r, bool on);
  // The walk through the controlling order clearing flags, one record at a time.
  void recallByWalk();

  int number_;
  std::unique_ptr<Table> table_;
  std::string alias_;
  std::vector<std::unique_ptr<Order>> orders_;
  int structural_ = 0;
  int controlling_ = 0;
  Condition filter_;
  std::string filterText_;
  // The passing-record set of a known filter: one bit per record (bit r - 1 for record
  // r), valid for records 1 .. passSize_, computed with the sought text passNeedle_.
  const FieldContains* known_ = nullptr;
  bool passValid_ = false;
  std::string passNeedle_;
  std::vector<uint64_t> bits_;
  uint32_t passSize_ = 0;
  uint32_t passCount_ = 0;
  std::vector<char> scan_;
  bool bof_ = false;
  bool found_ = false;
  bool closing_ = false;
};

// The process's work areas (areas are numbered from 1).
class Areas {
 public:
  static Areas& instance();
  // The current area's slot (created on first use).
  WorkArea& currentSlot();
  // The current area when it holds a table, else nullptr.
  WorkArea* current();
  int currentNumber() const { return current_; }
  void select(int n);
  int lowestFree();
  WorkArea* findAlias(const std::string& upperAlias);
  void closeAll();

 private:
  WorkArea& slot(int n);
  std::vector<std::unique_ptr<WorkArea>> areas_;
  int current_ = 1;
};

// The current area, or raises "Area de trabajo no usada" and returns nullptr.
WorkArea* requireArea();

}  // namespace engine
