// Index benchmarks:
//   index TABLE FIELD            builds the work index on FIELD in the current directory,
//                                as the editor does; prints keys=N seconds=T
//   walk TABLE ORDER [--print]   walks the table in ORDER (0 = natural) from the first
//                                record to end of file; prints records=N seconds=T (with
//                                --print one record number per line first)
//   seek TABLE ORDER TEXT        prints the record number the soft seek of TEXT lands on
//                                (record count + 1 at end of file)
//   filter TABLE FIELD TEXT      sets the editor's filter (upper-cased, trimmed TEXT occurs
//                                in FIELD), walks it; prints records=N seconds=T
// Orders are those of the table's structural index (TABLE.cdx beside it). Extra
// timings (open, seek, a page of 30 rows, peak memory) go to stderr.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <numeric>

#include "engine/cdx_build.h"
#include "engine/db.h"
#include "kelvo_bench.h"
#include "rt/codepage.h"
#include "rt/settings.h"
#include "rt/vars.h"

namespace {

long maxRssKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

bool openTable(const std::string& path) {
  bench::installFailFastHandler();
  return engine::DBUSEAREA(true, "DBFCDX", path, "", false, false);
}

int fieldOf(const std::string& name) {
  const int pos = engine::FIELDPOS(name);
  if (pos == 0) std::fprintf(stderr, "no field %s\n", name.c_str());
  return pos;
}

int indexCmd(const std::vector<std::string>& args) {
  if (args.size() != 2) return 1;
  if (!openTable(args[0])) return 2;
  const int pos = fieldOf(args[1]);
  if (!pos) return 1;
  const double t0 = bench::now();
  if (!engine::DBCREATEINDEX("AUX1", engine::IndexKey{engine::FIELDNAME(pos), pos})) return 2;
  const double t1 = bench::now();
  std::printf("keys=%u seconds=%.3f\n", engine::ORDKEYCOUNT(), t1 - t0);
  engine::DBCLOSEALL();
  std::fprintf(stderr, "close_seconds=%.3f max_rss_kb=%ld\n", bench::now() - t1, maxRssKb());
  return 0;
}

bool setOrder(const std::string& text) {
  const int order = std::atoi(text.c_str());
  if (order < 0 || order > engine::ORDCOUNT()) {
    std::fprintf(stderr, "order %d: the table has %d orders\n", order, engine::ORDCOUNT());
    return false;
  }
  engine::DBSETORDER(order);
  return true;
}

int walkCmd(const std::vector<std::string>& args) {
  if (args.size() < 2 || args.size() > 3) return 1;
  const bool print = args.size() == 3 && args[2] == "--print";
  if (args.size() == 3 && !print) return 1;
  if (!openTable(args[0]) || !setOrder(args[1])) return 2;
  const double t0 = bench::now();
  uint64_t n = 0;
  std::vector<uint32_t> seen;
  for (engine::DBGOTOP(); !engine::EOF_(); engine::DBSKIP(1)) {
    if (print) seen.push_back(engine::RECNO());
    ++n;
  }
  const double secs = bench::now() - t0;
  for (uint32_t r : seen) std::printf("%u\n", r);
  std::printf("records=%llu seconds=%.3f\n", (unsigned long long)n, secs);
  engine::DBCLOSEALL();
  return 0;
}

int seekCmd(const std::vector<std::string>& args) {
  if (args.size() != 3) return 1;
  rt::settings().softSeek = true;
  const double t0 = bench::now();
  if (!openTable(args[0]) || !setOrder(args[1])) return 2;
  const double t1 = bench::now();
  engine::DBSEEK(args[2]);
  const double t2 = bench::now();
  const uint32_t landed = engine::RECNO();
  // A grid page: 30 rows from the record found.
  for (int i = 0; i < 29 && !engine::EOF_(); ++i) engine::DBSKIP(1);
  const double t3 = bench::now();
  // The grid's scroll thumb: key count and key number (the first call counts the keys
  // of a file opened from disk, later ones use the cached counts).
  engine::ORDKEYCOUNT();
  engine::ORDKEYNO();
  const double t4 = bench::now();
  engine::DBSKIP(-1);
  engine::ORDKEYCOUNT();
  engine::ORDKEYNO();
  const double t5 = bench::now();
  std::printf("%u\n", landed);
  std::fprintf(stderr,
               "open_seconds=%.6f seek_seconds=%.6f page30_seconds=%.6f first_keyno_seconds=%.6f "
               "keyno_seconds=%.6f\n",
               t1 - t0, t2 - t1, t3 - t2, t4 - t3, t5 - t4);
  engine::DBCLOSEALL();
  return 0;
}

int filterCmd(const std::vector<std::string>& args) {
  if (args.size() != 3) return 1;
  if (!openTable(args[0])) return 2;
  const int pos = fieldOf(args[1]);
  if (!pos) return 1;
  std::string text = rt::upper(args[2]);
  const size_t a = text.find_first_not_of(' '), b = text.find_last_not_of(' ');
  text = a == std::string::npos ? std::string() : text.substr(a, b - a + 1);
  if (!rt::varExists("CFILTRO")) rt::publicVar("CFILTRO");
  rt::setVar("CFILTRO", text);
  const double t0 = bench::now();
  engine::DBSETFILTER(engine::fieldContainsVar(pos, "CFILTRO"),
                      "CFILTRO $ " + engine::ALIAS() + "->" + engine::FIELDNAME(pos));
  uint64_t n = 0;
  for (engine::DBGOTOP(); !engine::EOF_(); engine::DBSKIP(1)) ++n;
  std::printf("records=%llu seconds=%.3f\n", (unsigned long long)n, bench::now() - t0);
  engine::DBCLOSEALL();
  return 0;
}

// Compares ways to sort the build's key array: keys are the lines of TEXTFILE (cut
// or blank-padded to the longest line), as collation weights plus the line number.
int sortcmpCmd(const std::vector<std::string>& args) {
  if (args.size() != 1) return 1;
  std::ifstream in(args[0], std::ios::binary);
  std::vector<std::string> lines;
  size_t width = 0;
  for (std::string l; std::getline(in, l);) {
    width = std::max(width, l.size());
    lines.push_back(std::move(l));
  }
  const size_t w = width + 4;
  std::vector<unsigned char> base(lines.size() * w);
  for (size_t i = 0; i < lines.size(); ++i) {
    unsigned char* e = base.data() + i * w;
    std::string k = lines[i];
    k.resize(width, ' ');
    rt::toWeights(k);
    std::memcpy(e, k.data(), width);
    for (int b = 0; b < 4; ++b) e[width + size_t(b)] = uint8_t((i + 1) >> (24 - 8 * b));
  }
  for (int threads : {1, 2, 4}) {
    std::vector<unsigned char> a = base;
    const double t0 = bench::now();
    engine::cdx::sortEntries(a.data(), lines.size(), w, threads);
    std::printf("radix threads=%d seconds=%.3f\n", threads, bench::now() - t0);
  }
  {
    std::vector<uint32_t> idx(lines.size());
    std::iota(idx.begin(), idx.end(), 0u);
    const unsigned char* d = base.data();
    const double t0 = bench::now();
    std::sort(idx.begin(), idx.end(),
              [&](uint32_t x, uint32_t y) { return std::memcmp(d + x * w, d + y * w, w) < 0; });
    std::printf("std::sort(index) seconds=%.3f\n", bench::now() - t0);
  }
  return 0;
}

bench::Register sortcmpReg("sortcmp", sortcmpCmd, "TEXTFILE");
bench::Register indexReg("index", indexCmd, "TABLE FIELD");
bench::Register walkReg("walk", walkCmd, "TABLE ORDER [--print]");
bench::Register seekReg("seek", seekCmd, "TABLE ORDER TEXT");
bench::Register filterReg("filter", filterCmd, "TABLE FIELD TEXT");

}  // namespace
