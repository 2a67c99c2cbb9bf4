// Table benchmarks: gen (a deterministic table written through the engine's own
// create/append/write operations; with --cdx also its structural index of three tags:
// NAME on NAME, CITYD on CITY descending, AMOUNTP on AMOUNT FOR AMOUNT > 0), scan (every field of
// every record, memos included) and copy (__DBCOPY of the whole table).
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/db.h"
#include "engine/dbf_table.h"
#include "kelvo_bench.h"
#include "rt/codepage.h"
#include "rt/dates.h"

namespace {

// splitmix64: a small deterministic generator, the same sequence for a seed everywhere.
struct Rng {
  // This is the generator's whole state. Each next() moves it on by one fixed step, so the
  // sequence depends only on the seed.
  uint64_t s;
  uint64_t next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // The result is next() modulo n, so it lies in 0..n-1; n must be positive.
  int upTo(int n) { return int(next() % uint64_t(n)); }
};

// gen picks from each list with upTo(16), so every list must keep at least 16 entries.
const char* kFirst[] = {"ANA",   "LUIS",  "MARIA", "JOSE",  "CARMEN", "PEDRO", "LUCIA",  "JAVIER",
                        "ELENA", "PABLO", "NURIA", "IÑIGO", "SOFIA",  "DIEGO", "RAQUEL", "MIGUEL"};
const char* kLast[] = {"GARCIA",    "PEREZ",  "LOPEZ",     "MARTINEZ", "SANCHEZ", "GOMEZ",
                       "FERNANDEZ", "RUIZ",   "DIAZ",      "MUÑOZ",    "ALVAREZ", "ROMERO",
                       "NAVARRO",   "TORRES", "DOMINGUEZ", "VAZQUEZ"};
const char* kCity[] = {"MADRID", "BARCELONA", "VALENCIA",  "SEVILLA",  "ZARAGOZA", "MALAGA",
                       "MURCIA", "PALMA",     "BILBAO",    "ALICANTE", "CORDOBA",  "VALLADOLID",
                       "VIGO",   "GIJON",     "LA CORUÑA", "GRANADA"};

// getrusage reports the peak resident set size, which Linux gives in kilobytes.
long maxRssKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

int gen(const std::vector<std::string>& args) {
  // Any unknown option, or --seed given without a value, returns 1. A non-numeric N becomes 0
  // through atol, which creates an empty table.
  if (args.size() < 2) return 1;
  std::string out = args[0];
  long n = std::atol(args[1].c_str());
  bool memo = false, cdx = false;
  uint64_t seed = 1;
  for (size_t i = 2; i < args.size(); ++i) {
    if (args[i] == "--memo")
      memo = true;
    else if (args[i] == "--cdx")
      cdx = true;
    else if (args[i] == "--seed" && i + 1 < args.size())
      seed = std::strtoull(args[++i].c_str(), nullptr, 10);
    else
      return 1;
  }
  // FIELDPUT below writes these fields by their numbers 1..5; NOTES becomes field 6 only with
  // --memo.
  engine::Structure s = {{"NAME", "C", 30, 0},
                         {"CITY", "C", 20, 0},
                         {"AMOUNT", "N", 12, 2},
                         {"BORN", "D", 8, 0},
                         {"FLAG", "L", 1, 0}};
  if (memo) s.push_back({"NOTES", "M", 10, 0});
  // The time starts before the create, so it includes creation, every append and, with --cdx, the
  // index build.
  double t0 = bench::now();
  if (!engine::DBCREATE(out, s) || !engine::DBUSEAREA(true, "", out)) return 2;
  // Contents follow from the order of rng calls, so adding or moving a call changes every later
  // record. With --memo the extra upTo(10) on each record means the same seed gives different
  // records after the first.
  Rng rng{seed};
  const int32_t base = rt::julianDay(1940, 1, 1);
  std::string note;
  // The Windows-1252 form of the lists (the source holds them in UTF-8).
  std::vector<std::string> first, last, city;
  for (int i = 0; i < 16; ++i) {
    first.push_back(rt::utf8ToCp1252(kFirst[i]));
    last.push_back(rt::utf8ToCp1252(kLast[i]));
    city.push_back(rt::utf8ToCp1252(kCity[i]));
  }
  for (long i = 0; i < n; ++i) {
    engine::DBAPPEND();
    const std::string& a = first[size_t(rng.upTo(16))];
    const std::string& b = last[size_t(rng.upTo(16))];
    const std::string& c = last[size_t(rng.upTo(16))];
    engine::FIELDPUT(1, a + " " + b + " " + c);
    engine::FIELDPUT(2, city[size_t(rng.upTo(16))]);
    // next() % 200000000 lies in 0..199999999; subtracting 50000000 and dividing by 100 gives
    // amounts from -500000.00 to 1499999.99, which fit N 12,2.
    double amount = double(int64_t(rng.next() % 200000000) - 50000000) / 100.0;  // some negative
    engine::FIELDPUT(3, amount);
    // Birth dates fall in the 30000 days that start on 1 January 1940.
    engine::FIELDPUT(4, rt::Date{base + rng.upTo(30000)});
    engine::FIELDPUT(5, rng.upTo(2) == 1);
    // About one record in ten gets a note of 50..300 random lowercase letters, since upTo(251)
    // gives 0..250; the others leave the memo unwritten.
    if (memo && rng.upTo(10) == 0) {
      note.assign(size_t(50 + rng.upTo(251)), ' ');
      for (char& c : note) c = char('a' + rng.upTo(26));
      engine::FIELDPUT(6, note);
    }
  }
  // The table is closed and reopened so that the index is built over the finished table.
  engine::DBCLOSEALL();
  if (cdx) {
    if (!engine::DBUSEAREA(true, "", out, "", false, false)) return 2;
    if (!engine::buildStructuralIndex({{"NAME", "NAME", ""},
                                       {"CITYD", "CITY", "", true},
                                       {"AMOUNTP", "AMOUNT", "AMOUNT > 0"}}))
      return 2;
    engine::DBCLOSEALL();
  }
  std::printf("records=%ld seconds=%.3f\n", n, bench::now() - t0);
  return 0;
}

// Reads every field of every record: the table straight in 1 MiB blocks through the
// engine's record decoding (the index builder's path), or with --commands through the
// command layer (DBSKIP and FIELDGET), as the record grid reads.
int scan(const std::vector<std::string>& args) {
  if (args.empty()) return 1;
  // --commands is recognised only as the second argument; any other extra arguments are ignored.
  bool commands = args.size() > 1 && args[1] == "--commands";
  double t0 = bench::now();
  if (!engine::DBUSEAREA(true, "", args[0], "SCANNED", true, true)) return 2;
  uint64_t records = 0, bytes = 0;
  if (commands) {
    int fields = engine::FCOUNT();
    for (engine::DBGOTOP(); !engine::EOF_(); engine::DBSKIP()) {
      for (int f = 1; f <= fields; ++f) {
        rt::Value v = engine::FIELDGET(f);
        if (auto* s = std::get_if<std::string>(&v)) bytes += s->size();
      }
      ++records;
    }
  } else {
    // The raw path drops the work area and reads the file through a Table of its own, so the
    // timing also covers the open and close above.
    engine::DBCLOSEALL();
    std::unique_ptr<engine::Table> t =
        engine::Table::open(engine::findFileNoCase(args[0]), true, true);
    if (!t) return 2;
    const int fields = t->fieldCount();
    // This is the number of records in a 1 MiB block, at least one. For example, 100-byte records
    // give 10485 per block.
    const size_t per = std::max<size_t>(1, (1u << 20) / size_t(t->recordLen()));
    std::vector<char> buf(per * size_t(t->recordLen()));
    for (uint32_t r = 1; r <= t->recCount();) {
      // r moves on by the records actually read, and a read of zero exits with 2, so the loop
      // cannot spin.
      uint32_t got = t->readRawBlock(r, uint32_t(per), buf.data());
      if (!got) return 2;
      for (uint32_t i = 0; i < got; ++i) {
        const char* rec = buf.data() + size_t(i) * size_t(t->recordLen());
        for (int f = 0; f < fields; ++f) {
          // Here fields count from 0, while FIELDGET above counts from 1.
          rt::Value v = t->valueOf(rec, f);
          if (auto* s = std::get_if<std::string>(&v)) bytes += s->size();
        }
      }
      records += got;
      r += got;
    }
  }
  engine::DBCLOSEALL();
  double secs = bench::now() - t0;
  std::printf("records=%llu seconds=%.3f\n", (unsigned long long)records, secs);
  // text_bytes adds up only the lengths of string values; numbers, dates and logicals add nothing.
  std::fprintf(stderr, "text_bytes=%llu max_rss_kb=%ld\n", (unsigned long long)bytes, maxRssKb());
  return 0;
}

int copy(const std::vector<std::string>& args) {
  // Arguments after OUT.dbf are ignored, and the time includes opening the source.
  if (args.size() < 2) return 1;
  double t0 = bench::now();
  if (!engine::DBUSEAREA(true, "", args[0], "SOURCE")) return 2;
  if (!engine::__DBCOPY(args[1])) return 2;
  engine::DBCLOSEALL();
  std::printf("seconds=%.3f\n", bench::now() - t0);
  return 0;
}

bench::Register genCmd("gen", gen, "OUT.dbf N [--memo] [--seed S] [--cdx]");
bench::Register scanCmd("scan", scan, "TABLE [--commands]");
bench::Register copyCmd("copy", copy, "TABLE OUT.dbf");

}  // namespace
