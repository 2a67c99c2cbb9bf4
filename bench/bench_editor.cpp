// Record editor benchmarks (the engine side of what the editor window does):
//   editor-open TABLE          opens TABLE exclusively and builds the work index "AUX1"
//                              on its first field, as the editor's entry does; prints
//                              open_seconds=.. index_seconds=.. records=N
//   editor-page TABLE [ROWS]   the record grid's page moves over the work index (ROWS
//                              rows per page, default 30), each the exact sequence of
//                              engine calls the grid makes: a "Value" write in the middle,
//                              Down on the bottom row, PgDn, PgUp, End, Home, a "Refresh"
//                              and the thumb's key number; prints microseconds per move
//                              (median and worst of many repetitions at spread positions)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/db.h"
#include "kelvo_bench.h"
#include "rt/settings.h"

namespace {

struct Page {
  int rows = 30;
  std::vector<uint32_t> recnos;
  int fields = 0;
};

// Reads up to `rows` records from the current position, every field's value, then
// puts the table back on `cur` (what the grid does for each page it shows).
void readPage(Page& p, uint32_t cur) {
  p.recnos.clear();
  while (static_cast<int>(p.recnos.size()) < p.rows && !engine::EOF_()) {
    p.recnos.push_back(engine::RECNO());
    for (int f = 1; f <= p.fields; ++f) {
      const std::string t = engine::FIELDTYPE(f);
      if (t != "M" && t != "G" && t != "P" && t != "W") (void)engine::FIELDGET(f);
    }
    engine::DBSKIP(1);
  }
  engine::DBGOTO(cur);
}

// The thumb: key count and the key number of the selected record.
void thumb() {
  (void)engine::ORDKEYCOUNT();
  (void)engine::ORDKEYNO();
}

void valueWrite(Page& p, uint32_t n) {
  (void)engine::RECCOUNT();
  engine::DBGOTO(n);
  engine::DBSKIP(-(p.rows / 2 - 1));
  readPage(p, n);
  engine::DBGOTO(n);  // record sync
  thumb();
}

void downAtBottom(Page& p) {
  const uint32_t cur = engine::RECNO();
  engine::DBGOTO(p.recnos.front());
  engine::DBSKIP(1);
  readPage(p, cur);
  engine::DBGOTO(p.recnos.back());
  thumb();
}

void pageDown(Page& p) {
  const uint32_t cur = engine::RECNO();
  engine::DBGOTO(p.recnos.back());
  readPage(p, cur);
  engine::DBGOTO(p.recnos.back());
  thumb();
}

void pageUp(Page& p) {
  const uint32_t cur = engine::RECNO();
  engine::DBGOTO(p.recnos.front());
  engine::DBSKIP(-(p.rows - 1));
  readPage(p, cur);
  engine::DBGOTO(p.recnos.front());
  thumb();
}

void endKey(Page& p) {
  const uint32_t cur = engine::RECNO();
  engine::DBGOBOTTOM();
  const uint32_t last = engine::RECNO();
  engine::DBSKIP(-(p.rows - 1));
  readPage(p, cur);
  engine::DBGOTO(last);
  thumb();
}

void homeKey(Page& p) {
  const uint32_t cur = engine::RECNO();
  engine::DBGOTOP();
  readPage(p, cur);
  engine::DBGOTO(p.recnos.front());
  thumb();
}

void refresh(Page& p) {
  const uint32_t cur = engine::RECNO();
  const int k = p.rows / 2;
  engine::DBGOTO(p.recnos[std::min<size_t>(k - 1, p.recnos.size() - 1)]);
  engine::DBSKIP(-(k - 1));
  readPage(p, cur);
}

int openCmd(const std::vector<std::string>& args) {
  if (args.size() != 1) return 1;
  bench::installFailFastHandler();
  rt::settings().softSeek = true;
  const double t0 = bench::now();
  if (!engine::DBUSEAREA(true, "DBFCDX", args[0], "", false, false)) return 2;
  const double t1 = bench::now();
  if (!engine::DBCREATEINDEX("AUX1", engine::IndexKey{engine::FIELDNAME(1), 1})) return 2;
  const double t2 = bench::now();
  (void)engine::DBSTRUCT();
  std::printf("open_seconds=%.4f index_seconds=%.3f records=%u\n", t1 - t0, t2 - t1,
              engine::RECCOUNT());
  engine::DBCLOSEALL();
  return 0;
}

int pageCmd(const std::vector<std::string>& args) {
  if (args.empty() || args.size() > 2) return 1;
  bench::installFailFastHandler();
  rt::settings().softSeek = true;
  Page p;
  if (args.size() == 2) p.rows = std::max(2, std::atoi(args[1].c_str()));
  if (!engine::DBUSEAREA(true, "DBFCDX", args[0], "", false, false)) return 2;
  const double t0 = bench::now();
  if (!engine::DBCREATEINDEX("AUX1", engine::IndexKey{engine::FIELDNAME(1), 1})) return 2;
  std::fprintf(stderr, "index_seconds=%.3f\n", bench::now() - t0);
  p.fields = engine::FCOUNT();
  const uint32_t count = engine::RECCOUNT();
  if (count < static_cast<uint32_t>(3 * p.rows)) {
    std::fprintf(stderr, "table too small\n");
    return 1;
  }

  struct Move {
    const char* name;
    void (*run)(Page&);
  };
  const Move moves[] = {{"down_at_bottom", downAtBottom},
                        {"page_down", pageDown},
                        {"page_up", pageUp},
                        {"end", endKey},
                        {"home", homeKey},
                        {"refresh", refresh}};
  const int reps = 200;
  // "Value" writes at spread record numbers (landing anywhere in the order).
  {
    std::vector<double> us;
    for (int i = 0; i < reps; ++i) {
      const uint32_t n = 1 + static_cast<uint32_t>((uint64_t(i) * 2654435761u) % count);
      const double a = bench::now();
      valueWrite(p, n);
      us.push_back((bench::now() - a) * 1e6);
    }
    std::sort(us.begin(), us.end());
    std::printf("value_write median_us=%.1f max_us=%.1f\n", us[us.size() / 2], us.back());
  }
  for (const Move& m : moves) {
    std::vector<double> us;
    for (int i = 0; i < reps; ++i) {
      const uint32_t n = 1 + static_cast<uint32_t>((uint64_t(i) * 2654435761u) % count);
      valueWrite(p, n);  // a page somewhere in the table, then the move
      const double a = bench::now();
      m.run(p);
      us.push_back((bench::now() - a) * 1e6);
    }
    std::sort(us.begin(), us.end());
    std::printf("%s median_us=%.1f max_us=%.1f\n", m.name, us[us.size() / 2], us.back());
  }
  engine::DBCLOSEALL();
  return 0;
}

bench::Register editorOpenReg("editor-open", openCmd, "TABLE");
bench::Register editorPageReg("editor-page", pageCmd, "TABLE [ROWS]");

}  // namespace
