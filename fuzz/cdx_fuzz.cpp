// Fuzz target for the CDX reader, navigation and seek.
// Input: the whole input is the structural index (t.cdx) of the fixed table of
// fuzz_common.h (40 records: NAME C10, N N8.2, D D8, L L1, W C200). The table stays
// open read-only; each input's file is opened as its index bag, and every tag is
// walked forward and back, counted, positioned by key number, stepped from records
// reached by number, and sought with a text, a number, a date and a logical value.
// Bad bytes must end in an error record ("Se detectó corrupción" and the like), never
// in a crash, a hang or a leak.
#include <cstdint>
#include <cstdlib>

#include "engine/db.h"
#include "engine/order.h"
#include "engine/workarea.h"
#include "fuzz_common.h"
#include "fuzz_keys.h"
#include "rt/settings.h"

namespace {

// The fixed table, made once and kept open read-only in its work area: each input only
// opens its index bag on it.
engine::WorkArea& area() {
  static engine::WorkArea* a = [] {
    fuzz::throwingHandler();
    rt::settings().softSeek = true;
    const std::string p = fuzz::folder("cdx") + "t.dbf";
    if (!fuzz::makeFixedTable(p)) std::abort();
    if (!engine::DBUSEAREA(true, "DBFCDX", p, "", false, true)) std::abort();
    return fuzz::currentArea();
  }();
  return *a;
}

void walkOrder() {
  int steps = 0;
  for (engine::DBGOTOP(); !engine::EOF_() && steps < 1000; engine::DBSKIP(1)) ++steps;
  steps = 0;
  for (engine::DBGOBOTTOM(); !engine::BOF() && !engine::EOF_() && steps < 1000; engine::DBSKIP(-1))
    ++steps;
  (void)engine::ORDKEYCOUNT();
  // Steps from records reached by number: their keys are read from the table and sought.
  for (uint32_t r : {3u, 17u, 40u}) {
    engine::DBGOTO(r);
    (void)engine::ORDKEYNO();
    engine::DBSKIP(1);
    engine::DBGOTO(r);
    engine::DBSKIP(-1);
  }
  static const rt::Value keys[] = {
      std::string("MA"), std::string(""), std::string("\xd1U"), 1.5, -2.0, rt::Date{2441000}, true,
      std::string("20")};
  for (const rt::Value& k : keys) {
    engine::DBSEEK(k);
    if (!engine::EOF_()) engine::DBSKIP(1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  engine::WorkArea& a = area();
  const std::string cdx = fuzz::folder("cdx") + "t.cdx";
  fuzz::put(cdx, data, size);
  try {
    // The bag opens as the table's open does it with a structural index beside it.
    for (auto& o : engine::openCdx(a.table(), cdx, true)) a.addOrder(std::move(o));
    for (int o = 1; o <= engine::ORDCOUNT(); ++o) {
      (void)engine::ORDKEY(o);
      engine::DBSETORDER(o);
      try {
        walkOrder();
      } catch (const rt::RaisedError&) {
        // A corrupt tag ends its own walk; the next tag is walked still.
      }
    }
  } catch (const rt::RaisedError&) {
  }
  try {
    a.setControlling(0);
    a.closeWorkOrders();
  } catch (const rt::RaisedError&) {
  }
  return 0;
}
