// An index order (one CDX tag) as the work area uses it: navigation in key order,
// soft seek, key counts, and maintenance around record changes.
// Implemented by the CDX layer (cdx_*.cpp); the work area only talks to this interface.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/db.h"
#include "rt/value.h"

namespace engine {

class Table;  // one open DBF table (dbf_table.h)

class Order {
 public:
  virtual ~Order() = default;

  virtual std::string bagName() const = 0;  // index file base name
  virtual std::string tagName() const = 0;
  virtual std::string keyText() const = 0;  // key expression text as stored
  virtual bool structural() const = 0;      // opened with the table
  // The tag's FOR condition text ("" for none), key type ('C', 'N', 'D', 'T', 'L'),
  // key length in bytes, and its descending and unique flags.
  virtual std::string forText() const { return {}; }
  virtual char keyType() const { return 'C'; }
  virtual int keyLength() const { return 0; }
  virtual bool descending() const { return false; }
  virtual bool unique() const { return false; }

  // Record numbers in key order; 0 means none (end of file). `recno` is a record
  // whose stored key is its current position: a step from the record the order last
  // returned costs O(1); from any other record its key is read from the table file
  // (Table::readRaw) and sought. A record the order does not hold (FOR condition)
  // steps to the neighbours of the place its key would take.
  // A corrupt file (impossible counts or widths, loops of sibling or child links,
  // offsets outside the file) raises "Se detectó corrupción" (DBFCDX 1012) and gives 0.
  // Descending tags walk from the highest key; equal keys then come highest record first.
  // An order hands out records scattered over the table file, so the table reads
  // ahead only when steps go to neighbouring records.
  virtual uint32_t first() = 0;
  virtual uint32_t last() = 0;
  virtual uint32_t next(uint32_t recno) = 0;
  virtual uint32_t prev(uint32_t recno) = 0;
  // First record, in this order, whose key is equal to or follows `key`; `exact`
  // tells whether its key matches. 0 when no key is at or after it (the caller's soft
  // seek then goes to end of file; without soft seek it checks `exact`).
  //   Character keys: the text is cut to the key length and matches every key that
  //   begins with it, blanks included; "" matches every key. A number, date or
  //   logical sought in a character key is sought as its text (STR-like, DTOS, T/F).
  //   N/D/T keys: a number or date is sought exactly; a text is converted first: for
  //   N the number it begins with (VAL rules), for D a date "dd-mm-yyyy" or
  //   "yyyymmdd"; a text that is blank gives the first key of the order.
  //   L keys: true/false; a text beginning with T, Y or S is true, with F or N false;
  //   any other text gives the first key of the order.
  virtual uint32_t seek(const rt::Value& key, bool& exact) = 0;
  // The first record after `recno` (before it when !forward) in this order for which
  // accept() is true; from the first (last) key when recno is 0; 0 when none. Records
  // passed over are not read from the table.
  virtual uint32_t nextWhere(uint32_t recno, bool forward,
                             const std::function<bool(uint32_t)>& accept) {
    uint32_t r = recno ? (forward ? next(recno) : prev(recno)) : (forward ? first() : last());
    while (r && !accept(r)) r = forward ? next(r) : prev(r);
    return r;
  }
  // Number of keys, and the 1-based position of a record's key (0 when not in the order).
  // Both are cached per index state (the first call on a bag opened from disk walks the
  // leaves once); changes keep the caches up to date.
  virtual uint32_t keyCount() = 0;
  virtual uint32_t keyNo(uint32_t recno) = 0;
  // The record whose key is at 1-based position n in this order; 0 when n is 0 or past
  // the last key. Found through the same cached counts as keyNo, without walking keys.
  virtual uint32_t keyAt(uint32_t n) {
    uint32_t r = n ? first() : 0;
    while (r && --n) r = next(r);
    return r;
  }

  // Maintenance. The work area calls beforeChange with the record as stored before it
  // writes a changed record, and afterChange once the new contents are stored; an
  // appended record gets only afterChange. Keys are evaluated from the stored record
  // both times; an unchanged key (a recall, a change of another field) changes nothing
  // in the file. afterChange on a record already held with the same key is a no-op.
  // Unique tags keep the first record of each key (a removed one gives way to the next
  // record of that key); FOR tags take and drop records as the condition changes.
  virtual void beforeChange(uint32_t recno) = 0;
  virtual void afterChange(uint32_t recno) = 0;
  virtual void zap() = 0;    // the table was emptied: the order is emptied, stays open
  virtual void flush() = 0;  // write cached pages (commit)
};

// Opens an index bag (path of the .cdx file): one Order per tag, in the order of the
// tags' header positions in the file (their creation order). Raises the engine's
// errors on a bad file (DBFCDX 1003 open, 1012 corruption, key compile errors) and
// returns an empty vector when the handler answered Default.
std::vector<std::unique_ptr<Order>> openCdx(Table& table, const std::string& cdxPath,
                                            bool structural);

TagDef tagDefOf(const Order& o);

// Writes the bag `cdxPath` anew (created, replacing what was there) with `tags` in that
// order, built in bulk from the records of `table` (its pending change written first),
// and opens it: one order per tag. Every key is compiled before the file is touched; a
// key the table cannot compute raises as openCdx does (compile errors; "Se detectó
// corrupción" for a key whose kind cannot have the tag's length) and a key without
// length as createCdx does; a file that cannot be created or written raises "Error de
// creación" / "Error de escritura". Empty when it failed.
std::vector<std::unique_ptr<Order>> writeCdx(Table& table, const std::string& cdxPath,
                                             const std::vector<TagDef>& tags, bool structural);

// Writes every bag that `orders` come from anew in bulk (writeCdx on its own file, its
// tags' definitions kept), after the table changed without key maintenance. The orders
// keep their places; false after a failure (raised), when the failed bag's orders are
// gone from the list (also when the error unwinds through here).
bool rebuildBags(Table& table, std::vector<std::unique_ptr<Order>>& orders);

struct IndexKey;  // db.h
// Builds the work index bag `cdxPath` with one tag on `key`; raises and returns nullptr
// when the key cannot be indexed ("Error de anchura de datos" / "Error de tipo de
// datos", raised before any file is touched) or the file cannot be created ("Error de
// creación"). Writes the table's pending change first (table.flush()).
// REQUIRES: any bag already open on `cdxPath` is closed (the file is locked).
// When a table with the bag's base name lies beside cdxPath ("AUX1.dbf", letter case
// ignored), the file there is (or would become) that table's structural index, so it is
// never touched: the bag is created under the same file name in a scratch folder of
// this process instead ($TMPDIR or /tmp, "kelvo-<pid>"); bagName() is still the base
// name. The key bound by field position is read from the field directly; `key.text`
// is only stored as the tag's key text.
std::unique_ptr<Order> createCdx(Table& table, const std::string& cdxPath,
                                 const std::string& tagName, const IndexKey& key);

}  // namespace engine
