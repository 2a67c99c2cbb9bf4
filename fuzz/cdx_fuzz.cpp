// Fuzz target for the CDX reader, navigation and seek.
// Input: the whole input is the structural index (t.cdx) of the fixed table of
// fuzz_common.h (40 records: NAME C10, N N8.2, D D8, L L1, W C200), which is opened
// read-only with it. Every tag is then walked forward and back, counted, positioned
// by key number, stepped from records reached by number, and sought with a text, a
// number, a date and a logical value.
// Bad bytes must end in an error record ("Se detectó corrupción" and the like), never
// in a crash, a hang or a leak.
#include <cstdint>
#include <cstdlib>

#include "engine/db.h"
#include "fuzz_common.h"
#include "rt/settings.h"

namespace {

const std::string& table() {
  static const std::string path = [] {
    fuzz::throwingHandler();
    rt::settings().softSeek = true;
    const std::string p = fuzz::folder("cdx") + "t.dbf";
    if (!fuzz::makeFixedTable(p)) std::abort();
    return p;
  }();
  return path;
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
  const std::string& dbf = table();
  fuzz::put(fuzz::folder("cdx") + "t.cdx", data, size);
  try {
    if (engine::DBUSEAREA(true, "DBFCDX", dbf, "", false, true)) {
      for (int o = 1; o <= engine::ORDCOUNT(); ++o) {
        (void)engine::ORDKEY(o);
        engine::DBSETORDER(o);
        try {
          walkOrder();
        } catch (const rt::RaisedError&) {
          // A corrupt tag ends its own walk; the next tag is walked still.
        }
      }
    }
  } catch (const rt::RaisedError&) {
  }
  try {
    engine::DBCLOSEALL();
  } catch (const rt::RaisedError&) {
  }
  return 0;
}
