// Independent readers as oracles: Debian's python3-dbfread and python3-dbf read the
// tables and memos this engine writes (values, deleted flags, memo texts), pgdbf reads
// the memos, and this engine reads the tables python3-dbf writes.
#include <cstdio>

#include "engine/db.h"
#include "engine_test_util.h"
#include "rt/dates.h"
#include "run_command.h"

using namespace engine;
using namespace enginetest;

namespace {

// Runs the shell command with all output discarded and reports only whether it succeeded; each
// test uses it to skip itself when a Python module or pgdbf cannot be found.
bool have(const std::string& what) {
  bool ok;
  runCommand(what + " >/dev/null 2>&1", ok);
  return ok;
}

// Tests share one pattern. ours() writes the table to the test directory and closes it. A reader
// prints one line per record, and that output is compared with expected(), or with counts or
// substrings.
class InteropTest : public EngineTest {
 protected:
  // A table with every kind of value the system writes: texts (one with Windows-1252
  // letters), numbers, dates, logicals, memos (short, multi-block, reused blocks,
  // empty), and deleted records.
  std::string ours() {
    std::string p = path("ours.dbf");
    // NAME is 12 wide, so a record 2 name of 6 bytes comes back blank padded; the Python format
    // strips it with rstrip().
    EXPECT_TRUE(DBCREATE(p, {{"NAME", "C", 12, 0},
                             {"AMOUNT", "N", 10, 2},
                             {"BORN", "D", 8, 0},
                             {"FLAG", "L", 1, 0},
                             {"NOTES", "M", 10, 0}}));
    EXPECT_TRUE(DBUSEAREA(true, "", p));
    // Six records that cover each edge case. Record 2 holds raw Windows-1252 bytes. Record 4 gets
    // no date, record 5 gets no memo, and records 3 and 6 are deleted. A memo is i*37 copies of
    // 'a'+i, so record 4's is 148 'e's.
    for (int i = 1; i <= 6; ++i) {
      DBAPPEND();
      FIELDPUT(1, i == 2 ? std::string("\xf1"
                                       "and\xfa")
                         : "name" + std::to_string(i));
      // The amounts run from -18.75 (i=1) to 37.5 (i=6), so negative, zero (never exact here) and
      // positive values are all written.
      FIELDPUT(2, i * 11.25 - 30);
      if (i != 4) FIELDPUT(3, rt::Date{rt::julianDay(1990 + i, i, 10 + i)});
      FIELDPUT(4, i % 2 == 1);
      if (i != 5) FIELDPUT(5, std::string(size_t(i * 37), char('a' + i)));
      if (i == 3 || i == 6) DBDELETE();
    }
    // Give up and reuse memo blocks so the oracle sees memos placed in freed runs.
    DBGOTO(1);
    FIELDPUT(5, std::string());
    DBGOTO(2);
    FIELDPUT(5, std::string("second, rewritten"));
    // Closing the area puts the records and memos on disk before any outside program reads them.
    DBCLOSEAREA();
    return p;
  }
  // The expected lines: deleted flag, name (trimmed), amount, born, flag, notes.
  static std::vector<std::string> expected() {
    std::vector<std::string> rows;
    for (int i = 1; i <= 6; ++i) {
      char amount[32];
      // "%.2f" here must match the "%.2f" in kRowFormat; for example, i=1 gives "-18.75" on both
      // sides.
      std::snprintf(amount, sizeof amount, "%.2f", i * 11.25 - 30);
      // The date must read as the same eight digits that strftime('%Y%m%d') prints in Python.
      // Record 4 has no date, and fmt prints it as "None".
      std::string born = i == 4 ? "None" : rt::dtos(rt::Date{rt::julianDay(1990 + i, i, 10 + i)});
      std::string notes = i == 1   ? ""
                          : i == 2 ? "second, rewritten"
                          : i == 5 ? ""
                                   : std::string(size_t(i * 37), char('a' + i));
      // The readers decode the stored cp1252 bytes and print text, so the expected name is the
      // UTF-8 form of the same ñ and ú.
      std::string name = i == 2 ? "\xc3\xb1"
                                  "and\xc3\xba"
                                : "name" + std::to_string(i);
      // The field order and the '|' separators must match fmt in kRowFormat exactly.
      rows.push_back(std::string(i == 3 || i == 6 ? "*" : " ") + "|" + name + "|" + amount + "|" +
                     born + "|" + (i % 2 == 1 ? "T" : "F") + "|" + notes);
    }
    return rows;
  }
  // Splits the output on '\n'. A final newline adds no empty entry, so the printed lines compare
  // one for one with expected().
  static std::vector<std::string> lines(const std::string& s) {
    std::vector<std::string> v;
    size_t at = 0;
    while (at < s.size()) {
      size_t nl = s.find('\n', at);
      if (nl == std::string::npos) nl = s.size();
      v.push_back(s.substr(at, nl - at));
      at = nl + 1;
    }
    return v;
  }
  // The script gets no arguments. Each script finds its table by replacing 'oracle.py' in
  // sys.argv[0], which works because the script is written into the same directory as the tables.
  std::string python(const std::string& script, bool& ok) {
    writeFile(path("oracle.py"), script);
    return runCommand(std::string(KELVO_PYTHON) + " '" + path("oracle.py") + "' 2>&1", ok);
  }
};

// Python source pasted into several scripts. fmt takes any mapping with the five field names, so
// dbfread records and the dict built from python3-dbf rows both fit. A missing memo (None) prints
// as empty.
const char* kRowFormat = R"(
def fmt(deleted, r):
    born = r['BORN'].strftime('%Y%m%d') if r['BORN'] else 'None'
    notes = r['NOTES'] or ''
    return '%s|%s|%.2f|%s|%s|%s' % ('*' if deleted else ' ', r['NAME'].rstrip(), r['AMOUNT'], born,
                                    'T' if r['FLAG'] else 'F', notes)
)";

TEST_F(InteropTest, DbfreadReadsOurTableAndItsCopy) {
  if (!have(std::string(KELVO_PYTHON) + " -c 'import dbfread'"))
    GTEST_SKIP() << "python3-dbfread missing";
  std::string p = ours();
  // The copy has its memos written anew into its own memo file.
  ASSERT_TRUE(DBUSEAREA(true, "", p));
  // The copy goes through the engine's copy path, so dbfread checks a second memo file as well as
  // the original.
  ASSERT_TRUE(__DBCOPY(path("_ours.dbf")));
  DBCLOSEALL();
  for (const char* name : {"ours.dbf", "_ours.dbf"}) {
    SCOPED_TRACE(name);
    bool ok;
    std::string out =
        python(std::string("import dbfread, sys\nname = '") + name + "'\n" + kRowFormat + R"(
t = dbfread.DBF(sys.argv[0].replace('oracle.py', name), encoding='cp1252', char_decode_errors='strict')
rows = {}
for deleted, it in ((False, t.records), (True, t.deleted)):
    for r in it:
        rows[r['NAME']] = fmt(deleted, r)
# dbfread lists live and deleted records apart; put them back in record order by name.
order = ['name1', 'ñandú', 'name3', 'name4', 'name5', 'name6']
for n in order:
    print(next(v for k, v in rows.items() if k.rstrip() == n))
)",
               ok);
    ASSERT_TRUE(ok) << out;
    EXPECT_EQ(lines(out), expected());
  }
}

// A zapped table must still open in both readers. It must keep its five field names and report
// zero live and zero deleted records.
TEST_F(InteropTest, EmptiedTableReadsAsEmpty) {
  if (!have(std::string(KELVO_PYTHON) + " -c 'import dbfread, dbf'"))
    GTEST_SKIP() << "python3-dbfread/dbf missing";
  std::string p = ours();
  ASSERT_TRUE(DBUSEAREA(true, "", p));
  __DBZAP();
  DBCLOSEALL();
  bool ok;
  std::string out = python(R"(
import dbfread, dbf, sys
p = sys.argv[0].replace('oracle.py', 'ours.dbf')
t = dbfread.DBF(p, encoding='cp1252')
print(len(list(t)), len(list(t.deleted)), [f.name for f in t.fields])
u = dbf.Table(p)
u.open(dbf.READ_ONLY)
print(len(u))
u.close()
)",
                           ok);
  ASSERT_TRUE(ok) << out;
  EXPECT_EQ(lines(out),
            (std::vector<std::string>{"0 0 ['NAME', 'AMOUNT', 'BORN', 'FLAG', 'NOTES']", "0"}));
}

TEST_F(InteropTest, PythonDbfReadsOurTable) {
  if (!have(std::string(KELVO_PYTHON) + " -c 'import dbf'")) GTEST_SKIP() << "python3-dbf missing";
  std::string p = ours();
  bool ok;
  std::string out = python(std::string("import dbf, sys\n") + kRowFormat + R"(
t = dbf.Table(sys.argv[0].replace('oracle.py', 'ours.dbf'), codepage='cp1252')
t.open(dbf.READ_ONLY)
for r in t:
    d = {'NAME': r.name, 'AMOUNT': r.amount, 'BORN': r.born, 'FLAG': r.flag, 'NOTES': r.notes}
    print(fmt(dbf.is_deleted(r), d))
t.close()
)",
                           ok);
  ASSERT_TRUE(ok) << out;
  EXPECT_EQ(lines(out), expected());
}

TEST_F(InteropTest, PgdbfReadsOurMemos) {
  if (!have("command -v pgdbf")) GTEST_SKIP() << "pgdbf missing";
  ours();
  bool ok;
  // The command runs inside the test directory so that pgdbf finds ours.fpt and ours.dbf by their
  // bare names.
  std::string out = runCommand("cd '" + dir_ + "' && pgdbf -P -m ours.fpt ours.dbf 2>&1", ok);
  ASSERT_TRUE(ok) << out;
  // pgdbf leaves deleted records out: record 4 is the live one with a memo of its own.
  EXPECT_NE(out.find(std::string(4 * 37, 'e')), std::string::npos);
  EXPECT_NE(out.find("second, rewritten"), std::string::npos);
  EXPECT_NE(out.find("name4"), std::string::npos);
}

TEST_F(InteropTest, WeReadWhatPythonDbfWrites) {
  if (!have(std::string(KELVO_PYTHON) + " -c 'import dbf'")) GTEST_SKIP() << "python3-dbf missing";
  // python3-dbf writes one table of each of its three formats. The engine must read the same
  // values from each, whatever the memo file format.
  for (const char* kind : {"fp", "vfp", "db3"}) {
    SCOPED_TRACE(kind);
    std::string name = std::string("py_") + kind;
    bool ok;
    std::string out = python(std::string("import dbf, sys\nkind = '") + kind + "'\n" + R"(
t = dbf.Table(sys.argv[0].replace('oracle.py', 'py_' + kind), 'name C(10); qty N(6,2); born D; ok L; note M',
              dbf_type=kind, codepage='cp1252')
t.open(dbf.READ_WRITE)
t.append(('abc', 1.5, dbf.Date(2020, 1, 2), True, 'memo text'))
t.append(('\xf1and\xfa', -2.25, None, False, 'x' * 300))
t.append(('third', 0, dbf.Date(1999, 12, 31), False, ''))
dbf.delete(t[1])
t.close()
)",
                             ok);
    ASSERT_TRUE(ok) << out;
    ASSERT_TRUE(DBUSEAREA(true, "", path(name)));
    EXPECT_EQ(RECCOUNT(), 3u);
    // A C(10) field comes back blank padded to its full width.
    EXPECT_EQ(std::get<std::string>(FIELDGET(1)), "abc       ");
    EXPECT_EQ(std::get<double>(FIELDGET(2)), 1.5);
    EXPECT_EQ(std::get<rt::Date>(FIELDGET(3)).jd, rt::julianDay(2020, 1, 2));
    EXPECT_TRUE(std::get<bool>(FIELDGET(4)));
    bool writable = std::string(kind) != "db3";  // memo files of the DBT kind are only read
    EXPECT_EQ(std::get<std::string>(FIELDGET(5)), "memo text");
    EXPECT_FALSE(DELETED());
    DBSKIP();
    EXPECT_TRUE(DELETED());
    EXPECT_EQ(std::get<std::string>(FIELDGET(1)),
              "\xf1"
              "and\xfa     ");
    EXPECT_EQ(std::get<double>(FIELDGET(2)), -2.25);
    // A date python3-dbf stored as None reads as an empty date, not as an error.
    EXPECT_TRUE(std::get<rt::Date>(FIELDGET(3)).empty());
    EXPECT_EQ(std::get<std::string>(FIELDGET(5)), std::string(300, 'x'));
    DBSKIP();
    EXPECT_EQ(std::get<rt::Date>(FIELDGET(3)).jd, rt::julianDay(1999, 12, 31));
    // Changing a memo in a file another program wrote keeps the others readable.
    if (!writable) {
      // For the db3 kind, any memo write must be refused with the write error, subcode 1011.
      expectError([] { FIELDPUT(5, std::string("no")); }, rt::EG_WRITE, 1011);
    } else {
      // Record 3's empty memo gets new text. Then record 1's memo grows from 9 to 500 bytes, which
      // forces new blocks. Record 2's 300-byte memo must survive both writes.
      FIELDPUT(5, std::string("added here"));
      DBGOTO(1);
      FIELDPUT(5, std::string(500, 'y'));
      DBCLOSEAREA();
      out = python(std::string("import dbf, sys\nkind = '") + kind + "'\n" + R"(
t = dbf.Table(sys.argv[0].replace('oracle.py', 'py_' + kind))
t.open(dbf.READ_ONLY)
for r in t:
    print(len(r.note), r.note[:10].strip())
t.close()
)",
                   ok);
      ASSERT_TRUE(ok) << out;
      // python3-dbf must read the three memos back in record order, with the lengths 500, 300 and
      // 10.
      EXPECT_EQ(lines(out),
                (std::vector<std::string>{"500 yyyyyyyyyy", "300 xxxxxxxxxx", "10 added here"}));
    }
    DBCLOSEALL();
  }
}

}  // namespace
