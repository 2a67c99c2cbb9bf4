// kelvo-bench restructure TABLE [--add NAME:TYPE:LEN:DEC]... [--set OLD=NAME:TYPE:LEN:DEC]...
//                               [--drop NAME]... [--make N]
//
// Runs the designer's save path without a window: the table's structure changed as the
// options say, in the order given (at least one change), restructured through the work
// copy, and prints the time it took as seconds=T. --add appends a field, --set changes
// field OLD (its name, type, length and decimals), --drop removes a field; names compare
// as the engine stores them. A refused save exits with 1 and its text on stderr. With
// --make N the table is first (untimed) made anew with N records of four fields
// (NOMBRE C 20, IMPORTE N 10.2, FECHA D, ACTIVO L) and no memo field.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "designer/restructure.h"
#include "engine/db.h"
#include "kelvo_bench.h"
#include "rt/codepage.h"
#include "rt/dates.h"

namespace {

bool parseField(const std::string& def, engine::FieldDesc& f) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t i = 0; i <= def.size(); ++i)
    if (i == def.size() || def[i] == ':') {
      parts.push_back(def.substr(start, i - start));
      start = i + 1;
    }
  if (parts.size() != 4 || parts[0].empty() || parts[1].empty()) return false;
  f.name = parts[0];
  f.type = parts[1];
  f.len = std::atoi(parts[2].c_str());
  f.dec = std::atoi(parts[3].c_str());
  return true;
}

bool makeTable(const std::string& path, long records) {
  const engine::Structure s = {
      {"NOMBRE", "C", 20, 0}, {"IMPORTE", "N", 10, 2}, {"FECHA", "D", 8, 0}, {"ACTIVO", "L", 1, 0}};
  if (!engine::DBCREATE(path, s)) return false;
  if (!engine::DBUSEAREA(true, "", path, "", false, false)) return false;
  const int32_t base = rt::julianDay(2000, 1, 1);
  for (long i = 0; i < records; ++i) {
    if (!engine::DBAPPEND()) return false;
    engine::FIELDPUT(1, std::string("CLIENTE ") + std::to_string(i));
    engine::FIELDPUT(2, static_cast<double>(i % 100000) / 4.0);
    engine::FIELDPUT(3, rt::Date{base + static_cast<int32_t>(i % 9000)});
    engine::FIELDPUT(4, i % 3 == 0);
  }
  engine::DBCLOSEAREA();
  return true;
}

constexpr const char* kUsage =
    "TABLE [--add NAME:TYPE:LEN:DEC]... [--set OLD=NAME:TYPE:LEN:DEC]... [--drop NAME]... "
    "[--make N]";

int usage() {
  std::fprintf(stderr, "usage: kelvo-bench restructure %s\n", kUsage);
  return 2;
}

// One change of the structure, as the options give it.
struct Change {
  enum Kind { Add, Set, Drop } kind;
  std::string old;  // the field changed or dropped
  engine::FieldDesc field;
};

// The field of `s` whose name stores as `name` does; -1 when none.
int fieldNamed(const engine::Structure& s, const std::string& name) {
  for (size_t i = 0; i < s.size(); ++i)
    if (engine::storedFieldName(s[i].name) == engine::storedFieldName(name)) return int(i);
  return -1;
}

// Applies the changes in order; false (with a message) for a field that is not there.
bool applyChanges(engine::Structure& s, const std::vector<Change>& changes) {
  for (const Change& c : changes) {
    if (c.kind == Change::Add) {
      s.push_back(c.field);
      continue;
    }
    const int at = fieldNamed(s, c.old);
    if (at < 0) {
      std::fprintf(stderr, "no field %s\n", c.old.c_str());
      return false;
    }
    if (c.kind == Change::Set)
      s[size_t(at)] = c.field;
    else
      s.erase(s.begin() + at);
  }
  return true;
}

int benchRestructure(int argc, char** argv) {
  // argv[0] is the subcommand's first argument (TABLE).
  std::string table;
  std::vector<Change> changes;
  long make = -1;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--add" && i + 1 < argc) {
      Change c{Change::Add, {}, {}};
      if (!parseField(argv[++i], c.field)) return usage();
      changes.push_back(std::move(c));
    } else if (a == "--set" && i + 1 < argc) {
      const std::string def = argv[++i];
      const size_t eq = def.find('=');
      Change c{Change::Set, def.substr(0, eq), {}};
      if (eq == std::string::npos || eq == 0 || !parseField(def.substr(eq + 1), c.field))
        return usage();
      changes.push_back(std::move(c));
    } else if (a == "--drop" && i + 1 < argc) {
      changes.push_back({Change::Drop, argv[++i], {}});
    } else if (a == "--make" && i + 1 < argc) {
      make = std::atol(argv[++i]);
    } else if (table.empty() && a.rfind("--", 0) != 0) {
      table = a;
    } else {
      return usage();
    }
  }
  if (table.empty() || changes.empty()) return usage();

  bench::installFailFastHandler();
  if (make >= 0 && !makeTable(table, make)) {
    std::fprintf(stderr, "could not make %s\n", table.c_str());
    return 1;
  }
  const std::string file = designer::existingTable(table);
  if (file.empty()) {
    std::fprintf(stderr, "no table %s\n", table.c_str());
    return 1;
  }
  if (!engine::DBUSEAREA(true, "", file, "", false, false)) return 1;
  engine::Structure s = engine::DBSTRUCT();
  const uint32_t records = engine::RECCOUNT();
  engine::DBCLOSEAREA();
  if (!applyChanges(s, changes)) return 1;

  // The time of each step goes to stderr, the total to stdout.
  double stepStart = 0;
  designer::setTestHooks({.atStep = [&](designer::Step step, bool after) {
    if (!after) {
      stepStart = bench::now();
      return;
    }
    std::fprintf(stderr, "step%d=%.3f\n", static_cast<int>(step), bench::now() - stepStart);
  }});
  const double t0 = bench::now();
  designer::SaveResult r = designer::restructure(file, s);
  const double t1 = bench::now();
  designer::setTestHooks({});
  if (r.kind != designer::SaveResult::Saved) {
    std::fprintf(stderr, "%s\n", rt::cp1252ToUtf8(r.message).c_str());
    return 1;
  }
  std::printf("records=%u\n", records);
  std::printf("seconds=%.3f\n", t1 - t0);
  return 0;
}

const bench::Register kRestructure("restructure", benchRestructure, kUsage);

}  // namespace
