// Fuzz target for the CDX reader: the input becomes the structural index of a small
// table, which is opened; every tag is then walked both ways, counted and sought.
// Bad bytes must end in an error record ("Se detectó corrupción" and the like), never
// in a crash or a hang.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "engine/db.h"
#include "rt/errors.h"
#include "rt/settings.h"

namespace {

std::string dir;

void setUp() {
  char tmpl[] = "/tmp/kelvo_cdx_fuzz_XXXXXX";
  dir = ::mkdtemp(tmpl);
  dir += "/";
  rt::setErrorHandler([](const rt::ErrorRecord& e) -> rt::Answer { throw rt::RaisedError(e); });
  rt::settings().softSeek = true;
  const std::string table = dir + "t.dbf";
  if (!engine::DBCREATE(table, {{"NAME", "C", 10, 0}, {"N", "N", 6, 0}, {"D", "D", 8, 0}})) std::abort();
  if (!engine::DBUSEAREA(true, "DBFCDX", table)) std::abort();
  const char* names[] = {"ANA", "LUIS", "MARIA", "JOSE", "ZOE", "BEA", "ANA", "PEPE"};
  for (int i = 0; i < 40; ++i) {
    engine::DBAPPEND();
    engine::FIELDPUT(1, std::string(names[i % 8]));
    engine::FIELDPUT(2, double(i % 7 - 3));
  }
  engine::DBCLOSEALL();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (dir.empty()) setUp();
  {
    std::ofstream out(dir + "t.cdx", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  try {
    if (engine::DBUSEAREA(true, "DBFCDX", dir + "t.dbf", "", false, true)) {
      for (int o = 1; o <= engine::ORDCOUNT(); ++o) {
        engine::DBSETORDER(o);
        int steps = 0;
        for (engine::DBGOTOP(); !engine::EOF_() && steps < 100000; engine::DBSKIP(1)) ++steps;
        steps = 0;
        for (engine::DBGOBOTTOM(); !engine::BOF() && !engine::EOF_() && steps < 100000; engine::DBSKIP(-1))
          ++steps;
        engine::ORDKEYCOUNT();
        engine::DBGOTO(3);
        engine::ORDKEYNO();
        engine::DBSEEK(std::string("MA"));
        engine::DBSEEK(1.0);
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
