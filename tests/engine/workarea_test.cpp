// Work areas and navigation: aliases, area numbers, record pointer moves with and
// without a filter, appends, deletion flags, emptying, and when the header is written.
#include <signal.h>
#include <sys/resource.h>

#include "engine/db.h"
#include "engine_test_util.h"
#include "rt/vars.h"

using namespace engine;
using namespace enginetest;

namespace {

class AreaTest : public EngineTest {
 protected:
  // A table with `n` records whose ID field holds 1..n.
  std::string table(const std::string& name, int n) {
    std::string p = path(name);
    EXPECT_TRUE(DBCREATE(p, {{"ID", "N", 5, 0}, {"NAME", "C", 10, 0}, {"NOTE", "M", 10, 0}}));
    EXPECT_TRUE(DBUSEAREA(true, "", p));
    for (int i = 1; i <= n; ++i) {
      DBAPPEND();
      FIELDPUT(1, double(i));
      FIELDPUT(2, std::string(i % 2 ? "ODD" : "EVEN"));
    }
    DBCLOSEAREA();
    return p;
  }
  static int id() { return int(std::get<double>(FIELDGET(1))); }
};

TEST_F(AreaTest, AliasRules) {
  ASSERT_TRUE(DBCREATE(path("2014.dbf"), {{"A", "C", 1, 0}}));
  ASSERT_TRUE(DBCREATE(path("mis datos.dbf"), {{"A", "C", 1, 0}}));
  ASSERT_TRUE(DBCREATE(path("a-b.dbf"), {{"A", "C", 1, 0}}));
  ASSERT_TRUE(DBCREATE(path("\xe1rbol.dbf"), {{"A", "C", 1, 0}}));
  for (const char* bad : {"2014.dbf", "mis datos.dbf", "a-b.dbf", "\xe1rbol.dbf"}) {
    auto e = expectError([&] { DBUSEAREA(true, "", path(bad)); }, rt::EG_BADALIAS, 1010);
    EXPECT_EQ(e.subsystem.value_or(""), "DBCMD");
    EXPECT_FALSE(USED());
  }
  std::string p = table("_good_1.dbf", 1);
  ASSERT_TRUE(DBUSEAREA(true, "", p));
  EXPECT_EQ(ALIAS(), "_GOOD_1");
  // The same alias a second time.
  ASSERT_TRUE(DBCREATE(path("sub_good_1.dbf"), {{"A", "C", 1, 0}}));
  expectError([&] { DBUSEAREA(true, "", path("sub_good_1.dbf"), "_good_1"); }, rt::EG_DUPALIAS,
              1011);
}

TEST_F(AreaTest, NewOpensTakeTheLowestFreeArea) {
  std::string a = table("a.dbf", 1), b = table("b.dbf", 1), c = table("c.dbf", 1);
  ASSERT_TRUE(DBUSEAREA(true, "", a));
  ASSERT_TRUE(DBUSEAREA(true, "", b));
  ASSERT_TRUE(DBUSEAREA(true, "", c));
  EXPECT_EQ(SELECT(), 3);
  ASSERT_TRUE(DBSELECTAREA("b"));
  EXPECT_EQ(SELECT(), 2);
  DBCLOSEAREA();
  EXPECT_FALSE(USED());
  DBCLOSEAREA();  // nothing there: nothing happens
  ASSERT_TRUE(DBSELECTAREA("C"));
  ASSERT_TRUE(DBUSEAREA(true, "", b));
  EXPECT_EQ(SELECT(), 2);
  EXPECT_FALSE(DBSELECTAREA("nothing"));
  // Opening in the current area closes what it held.
  ASSERT_TRUE(DBUSEAREA(false, "", b, "OTHER"));
  EXPECT_EQ(SELECT(), 2);
  EXPECT_EQ(ALIAS(), "OTHER");
  DBCLOSEALL();
  EXPECT_EQ(SELECT(), 1);
  EXPECT_FALSE(USED());
}

TEST_F(AreaTest, NoTableInTheAreaRaises2001) {
  const std::pair<const char*, std::function<void()>> ops[] = {
      {"DBGOTOP", [] { DBGOTOP(); }},
      {"DBGOBOTTOM", [] { DBGOBOTTOM(); }},
      {"DBSKIP", [] { DBSKIP(1); }},
      {"DBGOTO", [] { DBGOTO(1); }},
      {"DBAPPEND", [] { DBAPPEND(); }},
      {"DBDELETE", [] { DBDELETE(); }},
      {"DBRECALL", [] { DBRECALL(); }},
      {"__DBZAP", [] { __DBZAP(); }},
      {"DBCOMMIT", [] { DBCOMMIT(); }},
      {"FIELDGET", [] { FIELDGET(1); }},
      {"FIELDPUT", [] { FIELDPUT(1, 1.0); }},
      {"__DBCOPY", [this] { __DBCOPY(path("x")); }},
      {"__DBAPP", [this] { __DBAPP(path("x")); }},
      {"DBCREATEINDEX",
       [] {
         DBCREATEINDEX("AUX1", {"ID", 1});
       }},
      {"DBSEEK", [] { DBSEEK(1.0); }},
      {"DBSETFILTER", [] { DBSETFILTER([] { return true; }, ".T."); }},
  };
  for (auto& [name, op] : ops) {
    auto e = expectError(op, rt::EG_NOTABLE, 2001);
    EXPECT_EQ(e.description.value_or(""), "Area de trabajo no usada") << name;
  }
  EXPECT_TRUE(EOF_());
  EXPECT_EQ(RECNO(), 0u);
  EXPECT_TRUE(DBSTRUCT().empty());
  EXPECT_EQ(FCOUNT(), 0);
}

TEST_F(AreaTest, NaturalOrderNavigation) {
  ASSERT_TRUE(DBUSEAREA(true, "", table("t.dbf", 3)));
  EXPECT_EQ(RECNO(), 1u);
  DBGOBOTTOM();
  EXPECT_EQ(RECNO(), 3u);
  DBSKIP(1);
  EXPECT_TRUE(EOF_());
  EXPECT_EQ(RECNO(), 4u);
  EXPECT_EQ(std::get<double>(FIELDGET(1)), 0.0);  // the end-of-file record is blank
  DBSKIP(1);
  EXPECT_EQ(RECNO(), 4u);
  DBSKIP(-1);
  EXPECT_EQ(RECNO(), 3u);
  DBGOTOP();
  DBSKIP(-1);
  EXPECT_EQ(RECNO(), 1u);
  EXPECT_TRUE(BOF());
  EXPECT_FALSE(EOF_());
  DBSKIP(2);
  EXPECT_EQ(RECNO(), 3u);
  DBSKIP(-5);
  EXPECT_EQ(RECNO(), 1u);
  for (uint32_t bad : {0u, 4u, 99u}) {
    DBGOTO(bad);
    EXPECT_TRUE(EOF_());
    EXPECT_EQ(RECNO(), 4u);
  }
  DBGOTO(2);
  EXPECT_EQ(id(), 2);
}

TEST_F(AreaTest, EmptyTableStandsAtEndOfFile) {
  ASSERT_TRUE(DBUSEAREA(true, "", table("e.dbf", 0)));
  EXPECT_TRUE(EOF_());
  EXPECT_EQ(RECNO(), 1u);
  for (auto move :
       {+[] { DBGOTOP(); }, +[] { DBGOBOTTOM(); }, +[] { DBSKIP(1); }, +[] { DBSKIP(-1); }}) {
    move();
    EXPECT_TRUE(EOF_());
    EXPECT_EQ(RECNO(), 1u);
  }
  DBDELETE();  // nothing happens at the end-of-file position
  DBRECALL();
  FIELDPUT(1, 5.0);
  DBCOMMIT();
  EXPECT_EQ(RECCOUNT(), 0u);
}

TEST_F(AreaTest, FilterIsPassedOverButDeletedRecordsAreNot) {
  ASSERT_TRUE(DBUSEAREA(true, "", table("f.dbf", 6)));
  DBGOTO(4);
  DBDELETE();
  DBSETFILTER([] { return int(std::get<double>(FIELDGET(1))) % 2 == 0; }, "ID % 2 == 0");
  EXPECT_EQ(RECNO(), 4u);  // setting a filter does not move
  EXPECT_EQ(DBFILTER(), "ID % 2 == 0");
  DBGOTOP();
  EXPECT_EQ(id(), 2);
  DBSKIP(1);
  EXPECT_EQ(id(), 4);  // deleted, but shown
  DBSKIP(1);
  EXPECT_EQ(id(), 6);
  DBSKIP(1);
  EXPECT_TRUE(EOF_());
  DBSKIP(-1);
  EXPECT_EQ(id(), 6);
  DBGOBOTTOM();
  EXPECT_EQ(id(), 6);
  DBGOTOP();
  DBSKIP(-1);
  EXPECT_EQ(id(), 2);
  EXPECT_TRUE(BOF());
  DBSETFILTER([] { return false; }, ".F.");
  DBGOTOP();
  EXPECT_TRUE(EOF_());
  EXPECT_EQ(RECNO(), 7u);
  DBGOBOTTOM();
  EXPECT_TRUE(EOF_());
  DBCLEARFILTER();
  EXPECT_EQ(DBFILTER(), "");
  DBGOTOP();
  EXPECT_EQ(id(), 1);
}

TEST_F(AreaTest, FieldContainsVarSearchesTheStoredBytes) {
  std::string p = path("c.dbf");
  ASSERT_TRUE(DBCREATE(p, {{"NAME", "C", 15, 0}, {"NOTE", "M", 10, 0}}));
  ASSERT_TRUE(DBUSEAREA(true, "", p));
  const char* names[] = {"PEREZ GARCIA", "Perez Garcia", "GARCIA", "LOPEZ"};
  for (const char* n : names) {
    DBAPPEND();
    FIELDPUT(1, std::string(n));
    FIELDPUT(2, std::string("memo ") + n);
  }
  rt::setVar("CFILTRO", std::string("GARCIA"));
  DBSETFILTER(fieldContainsVar(1, "CFILTRO"), "'GARCIA' $ C->NAME");
  std::vector<uint32_t> seen;
  for (DBGOTOP(); !EOF_(); DBSKIP()) seen.push_back(RECNO());
  EXPECT_EQ(seen, (std::vector<uint32_t>{1, 3}));
  // The variable is read at every evaluation; trailing blanks of the field count.
  rt::setVar("CFILTRO", std::string("LOPEZ   "));
  seen.clear();
  for (DBGOTOP(); !EOF_(); DBSKIP()) seen.push_back(RECNO());
  EXPECT_EQ(seen, (std::vector<uint32_t>{4}));
  rt::setVar("CFILTRO", std::string("memo P"));
  DBSETFILTER(fieldContainsVar(2, "CFILTRO"), "'memo P' $ C->NOTE");
  seen.clear();
  for (DBGOTOP(); !EOF_(); DBSKIP()) seen.push_back(RECNO());
  EXPECT_EQ(seen, (std::vector<uint32_t>{1, 2}));
}

TEST_F(AreaTest, AppendDeleteRecall) {
  ASSERT_TRUE(DBUSEAREA(true, "", table("a.dbf", 2)));
  ASSERT_TRUE(DBAPPEND());
  EXPECT_EQ(RECNO(), 3u);
  EXPECT_EQ(RECCOUNT(), 3u);
  EXPECT_FALSE(EOF_());
  EXPECT_EQ(id(), 0);
  DBDELETE();
  EXPECT_TRUE(DELETED());
  DBGOTO(1);
  DBGOTO(3);
  EXPECT_TRUE(DELETED());
  DBRECALL();
  DBRECALL();  // a record without the flag is rewritten unchanged
  EXPECT_FALSE(DELETED());
  DBCLOSEALL();
  std::string b = readFile(path("a.dbf"));
  EXPECT_EQ(b[size_t(le16(b, 8)) + 2 * le16(b, 10)], ' ');
}

TEST_F(AreaTest, HeaderIsWrittenOnlyWhenTheCountChanged) {
  std::string p = table("h.dbf", 2);
  ASSERT_TRUE(DBUSEAREA(true, "", p));
  std::string b = readFile(p);
  b[1] = 1;  // mark the stored date to see whether the header is rewritten
  DBCLOSEALL();
  writeFile(p, b);
  ASSERT_TRUE(DBUSEAREA(true, "", p));
  FIELDPUT(2, std::string("changed"));
  DBCOMMIT();
  std::string after = readFile(p);
  EXPECT_EQ(after[1], 1);                                     // no count change: header untouched
  EXPECT_EQ(after.substr(le16(after, 8) + 6, 7), "changed");  // but the record is written
  DBAPPEND();
  DBAPPEND();
  after = readFile(p);
  EXPECT_EQ(le32(after, 4), 2u);  // appends are counted in memory
  DBCOMMIT();
  after = readFile(p);
  EXPECT_EQ(le32(after, 4), 4u);
  EXPECT_NE(after[1], 1);
  EXPECT_EQ(after.size(), size_t(le16(after, 8)) + 4 * le16(after, 10) + 1);
  EXPECT_EQ(uint8_t(after.back()), 0x1A);
}

TEST_F(AreaTest, ChangedRecordIsWrittenWhenThePointerMoves) {
  std::string p = table("w.dbf", 3);
  ASSERT_TRUE(DBUSEAREA(true, "", p));
  DBGOTO(2);
  FIELDPUT(2, std::string("NEW"));
  std::string b = readFile(p);
  size_t at = le16(b, 8) + le16(b, 10) + 6;
  EXPECT_EQ(b.substr(at, 3), "EVE");  // still pending
  DBSKIP(1);
  EXPECT_EQ(readFile(p).substr(at, 3), "NEW");
}

TEST_F(AreaTest, ZapEmptiesTableAndMemo) {
  std::string p = table("z.dbf", 3);
  ASSERT_TRUE(DBUSEAREA(true, "", p));
  FIELDPUT(3, std::string(500, 'm'));
  DBSETFILTER([] { return true; }, ".T.");
  __DBZAP();
  EXPECT_EQ(RECCOUNT(), 0u);
  EXPECT_TRUE(EOF_());
  EXPECT_EQ(RECNO(), 1u);
  EXPECT_EQ(DBFILTER(), ".T.");  // the filter stays
  std::string b = readFile(p);
  EXPECT_EQ(b.size(), size_t(le16(b, 8)) + 1);
  EXPECT_EQ(le32(b, 4), 0u);
  EXPECT_EQ(fileSize(path("z.fpt")), 1024);
  DBAPPEND();
  EXPECT_EQ(RECNO(), 1u);
}

TEST_F(AreaTest, CommitForcesTheFilesAndKeepsThePosition) {
  std::string p = table("k.dbf", 3);
  ASSERT_TRUE(DBUSEAREA(true, "", p));
  DBGOTO(2);
  FIELDPUT(3, std::string("note"));
  DBCOMMIT();
  EXPECT_EQ(RECNO(), 2u);
  EXPECT_EQ(std::get<std::string>(FIELDGET(3)), "note");
}

TEST_F(AreaTest, ReadAheadSeesEveryWrite) {
  // Enough records for several read-ahead blocks.
  ASSERT_TRUE(DBUSEAREA(true, "", table("r.dbf", 3000)));
  for (uint32_t r = 7; r <= 3000; r += 7) {
    DBGOTO(r);
    FIELDPUT(1, -double(r));
    // Step off and back within the same read-ahead block: the write must be seen.
    DBSKIP(1);
    DBSKIP(-1);
    ASSERT_EQ(id(), -int(r));
  }
  DBGOBOTTOM();
  for (int i = 0; i < 5; ++i) DBAPPEND();
  auto want = [](uint32_t r) { return r > 3000 ? 0 : r % 7 == 0 ? -int(r) : int(r); };
  for (DBGOTOP(); !EOF_(); DBSKIP()) ASSERT_EQ(id(), want(RECNO())) << RECNO();
  for (DBGOBOTTOM(); !BOF(); DBSKIP(-1)) ASSERT_EQ(id(), want(RECNO())) << RECNO();
  DBCLOSEALL();
  ASSERT_TRUE(DBUSEAREA(true, "", path("r.dbf")));
  EXPECT_EQ(RECCOUNT(), 3005u);
  for (int r = 3005; r >= 1; r -= 13) {
    DBGOTO(uint32_t(r));
    ASSERT_EQ(id(), want(uint32_t(r))) << r;
  }
}

TEST_F(AreaTest, WriteErrorWhileClosingEndsWithTheAreaClosed) {
  std::string p = table("full.dbf", 1);
  ASSERT_TRUE(DBUSEAREA(true, "", p));
  for (int i = 0; i < 50; ++i) DBAPPEND();  // the last one and the header are pending
  // The program's handler closes every table before it ends the process; here it
  // records the error, closes, and unwinds.
  std::vector<rt::ErrorRecord> seen;
  rt::setErrorHandler([&seen](const rt::ErrorRecord& e) -> rt::Answer {
    seen.push_back(e);
    DBCLOSEALL();
    throw rt::RaisedError(e);
  });
  // Writes beyond the current size fail (EFBIG) instead of raising SIGXFSZ.
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  rlimit lim = old;
  lim.rlim_cur = rlim_t(fileSize(p));
  ::setrlimit(RLIMIT_FSIZE, &lim);
  EXPECT_THROW(DBCLOSEALL(), rt::RaisedError);
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, SIG_DFL);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].genCode, rt::EG_WRITE);
  EXPECT_EQ(seen[0].subCode.value_or(0), 1011);
  EXPECT_LE(seen.size(), 3u);
  EXPECT_FALSE(USED());
  rt::setErrorHandler(rt::RecordingHandler{&errors_});
  EXPECT_TRUE(DBUSEAREA(true, "", p));  // the lock was given back
}

TEST_F(AreaTest, AppendedRecordsReachTheFileOnEveryPath) {
  // Enough appends to cross several batches of appended records.
  std::string p = table("b.dbf", 0);
  ASSERT_TRUE(DBUSEAREA(true, "", p));
  const int n = 25000;
  for (int i = 1; i <= n; ++i) {
    ASSERT_TRUE(DBAPPEND());
    FIELDPUT(1, double(i));
  }
  // Back to a stored record and into the records not yet written, then change both.
  DBGOTO(3);
  EXPECT_EQ(id(), 3);
  FIELDPUT(1, -3.0);
  DBGOTO(uint32_t(n - 1));
  EXPECT_EQ(id(), n - 1);
  FIELDPUT(1, 77777.0);
  DBGOTO(3);
  EXPECT_EQ(id(), -3);
  DBGOTO(uint32_t(n - 1));
  EXPECT_EQ(id(), 77777);
  // A copy reads every record straight from the file.
  ASSERT_TRUE(DBAPPEND());
  FIELDPUT(1, 99999.0);
  ASSERT_TRUE(__DBCOPY(path("bcopy.dbf")));
  DBCOMMIT();
  std::string b = readFile(p);
  EXPECT_EQ(le32(b, 4), uint32_t(n + 1));
  EXPECT_EQ(b.size(), size_t(le16(b, 8)) + size_t(n + 1) * le16(b, 10) + 1);
  EXPECT_EQ(readFile(path("bcopy.dbf")).substr(4), b.substr(4));
  // Emptied in the middle of a batch: nothing of it reaches the file.
  for (int i = 0; i < 100; ++i) DBAPPEND();
  __DBZAP();
  EXPECT_EQ(fileSize(p), le16(b, 8) + 1);
  for (int i = 1; i <= 10; ++i) {
    DBAPPEND();
    FIELDPUT(1, double(i));
  }
  DBCLOSEALL();
  ASSERT_TRUE(DBUSEAREA(true, "", p));
  EXPECT_EQ(RECCOUNT(), 10u);
  DBGOBOTTOM();
  EXPECT_EQ(id(), 10);
}

}  // namespace
