// Fuzz target for the whole-table readers over damaged records: the work-index build
// and the record transfer of the save (__DBCOPY, __DBAPP).
// Input: as dbf_fuzz, two bytes (little-endian) giving the table file's length, the
// table bytes, then the memo file's bytes (FPT and DBT); see fuzz_common.h.
// The table is opened exclusively and the work index is built on each of its first
// six fields, bound by position as the editor binds it; each index that is built must
// pass the CDX checker as this engine's own file and hold exactly the key of every
// record. Then the table is copied (__DBCOPY) in record-number order and in index
// order, and the first copy, with a work index of its own, takes the table's records
// again (__DBAPP); that index must pass the checker too.
// Every error takes its default outcome; nothing may crash, hang or leak.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "engine/db.h"
#include "fuzz_common.h"
#include "fuzz_keys.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "table_ops_fuzz: %s\n%s\n", what, detail.c_str());
  std::abort();
}

// Builds the work index on field `pos` of the current table; when it was built,
// checks the file and its keys.
bool buildAndCheck(const std::string& bag, int pos) {
  if (!engine::DBCREATEINDEX(bag, engine::IndexKey{engine::FIELDNAME(pos), pos})) return false;
  engine::DBCOMMIT();
  engine::WorkArea* a = fuzz::currentArea();
  if (!a || a->orders().empty()) fail("a built index is not open", bag);
  engine::Order& ord = *a->orders().back();
  const cdxcheck::Report rep = cdxcheck::checkCdx(bag + ".cdx", fuzz::checkerOptions(*a, true));
  if (!rep.ok() || rep.tags.size() != 1) fail("the built index fails the checker", rep.text());
  auto key = engine::cdx::KeyMaker::forField(a->table(), pos - 1);
  key->setShape(ord.keyType(), ord.keyLength());
  if (fuzz::expectedEntries(a->table(), *key, false) != rep.tags[0].entries)
    fail("the built index does not hold the key of every record", engine::FIELDNAME(pos));
  int steps = 0;
  for (engine::DBGOTOP(); !engine::EOF_() && steps < 2000; engine::DBSKIP(1)) ++steps;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string& dir = []() -> const std::string& {
    fuzz::defaultingHandler();
    return fuzz::folder("tableops");
  }();
  if (size < 2) return 0;
  const std::string dbf = fuzz::putTable(dir, fuzz::splitTable(data, size));
  const std::string bag = dir + "AUX1", copy = dir + "c1.dbf", copy2 = dir + "c2.dbf";
  if (!engine::DBUSEAREA(true, "", dbf)) return 0;
  const int fields = std::min(engine::FCOUNT(), 6);
  bool indexed = false;
  for (int pos = 1; pos <= fields; ++pos) indexed = buildAndCheck(bag, pos) || indexed;
  engine::DBSETORDER(0);
  const bool copied = engine::__DBCOPY(copy);
  if (indexed) {
    engine::DBSETORDER(engine::ORDCOUNT());
    engine::__DBCOPY(copy2);
  }
  engine::DBCLOSEALL();
  if (copied && engine::DBUSEAREA(true, "", copy)) {
    const bool ownIndex = engine::FCOUNT() > 0 && buildAndCheck(bag, 1);
    engine::__DBAPP(dbf);
    if (ownIndex) {
      engine::DBCOMMIT();
      engine::WorkArea* a = fuzz::currentArea();
      const cdxcheck::Report rep = cdxcheck::checkCdx(bag + ".cdx", fuzz::checkerOptions(*a, true));
      if (!rep.ok()) fail("the index maintained by __DBAPP fails the checker", rep.text());
    }
    engine::DBCLOSEALL();
  }
  return 0;
}
