// Fuzz target for CDX maintenance: record changes on a table whose structural index
// comes from the input.
// Input: the first 32 bytes are a script of 16 steps of two bytes (op, argument); the
// rest is the structural index (t.cdx) of the fixed table of fuzz_common.h, which is
// restored before each input and opened exclusively with it. Steps, by op % 8:
//   0 append a record (its name from the argument), 1 set NAME, 2 set N, 3 set D and L,
//   4 delete, 5 recall, 6 set W, 7 zap when the argument is below 8, else set the
//   order (argument % (orders + 1)) and step through it;
// records are picked as 1 + argument % record count.
// When the input is a valid index of the table (the CDX checker finds nothing wrong
// and every tag holds exactly the keys of the records), no step may raise, and after
// the script the file must still pass the checker and hold exactly the keys of the
// changed records. Otherwise every error unwinds the step that raised it. Nothing may
// crash, hang or leak.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "engine/db.h"
#include "fuzz_common.h"
#include "fuzz_keys.h"
#include "rt/settings.h"

namespace {

constexpr size_t kScript = 32;

struct Files {
  std::string dir, dbf, cdx, pristine;
};

const Files& files() {
  static const Files f = [] {
    fuzz::throwingHandler();
    rt::settings().softSeek = true;
    Files x;
    x.dir = fuzz::folder("cdxmaint");
    x.dbf = x.dir + "t.dbf";
    x.cdx = x.dir + "t.cdx";
    if (!fuzz::makeFixedTable(x.dbf)) std::abort();
    FILE* in = std::fopen(x.dbf.c_str(), "rb");
    if (!in) std::abort();
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;) x.pristine.append(buf, n);
    std::fclose(in);
    return x;
  }();
  return f;
}

const char* const kNames[] = {"ANA", "BEA", "ZZZ", "", "MARIA", "\xd1U\xd1O", "ana", "A"};

void step(uint8_t op, uint8_t arg) {
  const uint32_t count = engine::RECCOUNT();
  const uint32_t r = count ? 1 + arg % count : 0;
  const std::string name = kNames[arg % 8];
  // Edits need a record; an emptied table only takes appends, zaps and steps.
  if (count == 0 && op % 8 >= 1 && op % 8 <= 6) return;
  switch (op % 8) {
    case 0:
      engine::DBAPPEND();
      engine::FIELDPUT(1, name);
      break;
    case 1:
      engine::DBGOTO(r);
      engine::FIELDPUT(1, name + std::string(arg % 3, 'X'));
      break;
    case 2:
      engine::DBGOTO(r);
      engine::FIELDPUT(2, double(int(arg) - 128) / 8);
      break;
    case 3:
      engine::DBGOTO(r);
      engine::FIELDPUT(3, rt::Date{arg % 5 == 0 ? 0 : 2440000 + int32_t(arg) * 13});
      engine::FIELDPUT(4, (arg & 1) != 0);
      break;
    case 4:
      engine::DBGOTO(r);
      engine::DBDELETE();
      break;
    case 5:
      engine::DBGOTO(r);
      engine::DBRECALL();
      break;
    case 6:
      engine::DBGOTO(r);
      engine::FIELDPUT(5, name + std::string(arg, '.'));
      break;
    default:
      if (arg < 8) {
        engine::__DBZAP();
      } else {
        engine::DBSETORDER(arg % (engine::ORDCOUNT() + 1));
        engine::DBGOTOP();
        for (int i = 0; i < 3 && !engine::EOF_(); ++i) engine::DBSKIP(1);
        engine::DBSKIP(-2);
      }
      break;
  }
}

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "cdx_maint_fuzz: %s\n%s\n", what, detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Files& f = files();
  const size_t script = std::min(size, kScript);
  fuzz::put(f.dbf, f.pristine);
  fuzz::put(f.cdx, data + script, size - script);
  bool valid = false;
  try {
    engine::DBUSEAREA(true, "DBFCDX", f.dbf);
    if (engine::WorkArea* a = fuzz::currentArea(); a && !a->orders().empty()) {
      const cdxcheck::Report rep = cdxcheck::checkCdx(f.cdx, fuzz::checkerOptions(*a, false));
      valid = rep.ok() && fuzz::keysMatchTable(*a, rep, "t");
    }
  } catch (const rt::RaisedError&) {
  }
  if (engine::USED()) {
    for (size_t i = 0; i + 1 < script; i += 2) {
      try {
        step(data[i], data[i + 1]);
      } catch (const rt::RaisedError& e) {
        if (valid)
          fail("a valid index raised an error during maintenance",
               e.record.description.value_or("") + " " + e.record.fileName);
      }
    }
    try {
      engine::DBCOMMIT();
      if (valid) {
        engine::WorkArea* a = fuzz::currentArea();
        const cdxcheck::Report rep = cdxcheck::checkCdx(f.cdx, fuzz::checkerOptions(*a, false));
        if (!rep.ok()) fail("the maintained index fails the checker", rep.text());
        if (!fuzz::keysMatchTable(*a, rep, "t"))
          fail("the maintained index lost or kept wrong keys", "");
      }
    } catch (const rt::RaisedError& e) {
      if (valid) fail("a valid index raised an error at commit", e.record.description.value_or(""));
    }
  }
  try {
    engine::DBCLOSEALL();
  } catch (const rt::RaisedError&) {
  }
  return 0;
}
