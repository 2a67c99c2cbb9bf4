// Record transfer: __DBCOPY keeps structure, order, deleted marks and memos;
// __DBAPP pairs fields by name, writes values by the value-writing rules, and gives
// false when no field pairs.
#include "engine/db.h"
#include "engine_test_util.h"
#include "rt/dates.h"

using namespace engine;
using namespace enginetest;

namespace {

class TransferTest : public EngineTest {
 protected:
  std::string source(bool memo) {
    std::string p = path("src.dbf");
    Structure s = {{"NAME", "C", 8, 0}, {"QTY", "N", 6, 2}, {"BORN", "D", 8, 0}, {"OK", "L", 1, 0}};
    if (memo) s.push_back({"NOTE", "M", 10, 0});
    EXPECT_TRUE(DBCREATE(p, s));
    EXPECT_TRUE(DBUSEAREA(true, "", p));
    for (int i = 1; i <= 5; ++i) {
      DBAPPEND();
      FIELDPUT(1, "name" + std::to_string(i));
      FIELDPUT(2, i * 1.25);
      FIELDPUT(3, rt::Date{rt::julianDay(2000 + i, 1, i)});
      FIELDPUT(4, i % 2 == 0);
      if (memo && i != 3) FIELDPUT(5, std::string(size_t(i * 40), char('a' + i)));
      if (i == 2 || i == 5) DBDELETE();
    }
    DBCLOSEAREA();
    return p;
  }
  // Every record of the current area as text, the deletion flag first.
  static std::vector<std::string> dump() {
    std::vector<std::string> rows;
    for (DBGOTO(1); !EOF_(); DBSKIP()) {
      std::string r = DELETED() ? "*" : " ";
      for (int f = 1; f <= FCOUNT(); ++f) {
        rt::Value v = FIELDGET(f);
        if (auto* s = std::get_if<std::string>(&v)) r += *s;
        if (auto* n = std::get_if<double>(&v)) r += std::to_string(*n);
        if (auto* d = std::get_if<rt::Date>(&v)) r += rt::dtos(*d);
        if (auto* b = std::get_if<bool>(&v)) r += *b ? "T" : "F";
        r += "|";
      }
      rows.push_back(r);
    }
    return rows;
  }
};

TEST_F(TransferTest, CopyKeepsEverything) {
  for (bool memo : {false, true}) {
    SCOPED_TRACE(memo);
    std::string p = source(memo);
    ASSERT_TRUE(DBUSEAREA(true, "", p));
    auto want = dump();
    ASSERT_TRUE(__DBCOPY(path("_src.dbf")));
    EXPECT_EQ(ALIAS(), "SRC");  // the table that was current stays current
    DBCLOSEAREA();
    ASSERT_TRUE(DBUSEAREA(true, "", path("_src.dbf")));
    EXPECT_EQ(DBSTRUCT().size(), memo ? 5u : 4u);
    EXPECT_EQ(dump(), want);
    DBCLOSEAREA();
    if (!memo) {
      // Byte for byte: only the header date may differ.
      std::string a = readFile(p), b = readFile(path("_src.dbf"));
      EXPECT_EQ(a.substr(4), b.substr(4));
    } else {
      EXPECT_TRUE(engine::FILE(path("_src.fpt")));
    }
    DBCLOSEALL();
  }
}

TEST_F(TransferTest, CopyFollowsOrderAndFilterOfTheSource) {
  std::string p = source(false);
  ASSERT_TRUE(DBUSEAREA(true, "", p));
  DBSETFILTER([] { return !DELETED(); }, "!DELETED()");
  ASSERT_TRUE(__DBCOPY(path("live")));
  DBCLOSEALL();
  ASSERT_TRUE(DBUSEAREA(true, "", path("live.dbf")));
  EXPECT_EQ(RECCOUNT(), 3u);
}

TEST_F(TransferTest, AppendPairsFieldsByName) {
  std::string p = source(true);
  std::string t = path("target.dbf");
  // QTY narrower (text cut for NAME, number still fits), BORN dropped, NEW without a pair.
  ASSERT_TRUE(DBCREATE(t, {{"NEW", "C", 3, 0},
                           {"name", "C", 4, 0},
                           {"QTY", "N", 8, 3},
                           {"OK", "L", 1, 0},
                           {"NOTE", "M", 4, 0}}));
  ASSERT_TRUE(DBUSEAREA(true, "", t));
  ASSERT_TRUE(__DBAPP(p));
  EXPECT_EQ(RECCOUNT(), 5u);
  auto rows = dump();
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0], "    |name|1.250000|F|" + std::string(40, 'b') + "|");
  EXPECT_EQ(rows[1], "*   |name|2.500000|T|" + std::string(80, 'c') + "|");
  EXPECT_EQ(rows[2], "    |name|3.750000|F||");
  EXPECT_EQ(rows[4][0], '*');
  DBGOTO(2);
  EXPECT_EQ(FIELDRAW(3), "   2.500");
  // The source was opened shared and read-only, and is closed again.
  EXPECT_TRUE(DBUSEAREA(true, "", p));
}

TEST_F(TransferTest, AppendWithoutPairsGivesFalse) {
  std::string p = source(false);
  ASSERT_TRUE(DBCREATE(path("t.dbf"), {{"OTHER", "C", 3, 0}}));
  ASSERT_TRUE(DBUSEAREA(true, "", path("t.dbf")));
  EXPECT_FALSE(__DBAPP(p));
  EXPECT_TRUE(errors_.empty());
  EXPECT_EQ(RECCOUNT(), 0u);
}

TEST_F(TransferTest, AppendByteForByteAddsToExistingRecords) {
  std::string p = source(false);
  ASSERT_TRUE(DBUSEAREA(true, "", p));
  ASSERT_TRUE(__DBCOPY(path("copy.dbf")));
  DBCLOSEALL();
  ASSERT_TRUE(DBUSEAREA(true, "", path("copy.dbf")));
  DBGOTO(3);
  FIELDPUT(1, std::string("pending"));  // a pending change is written before the transfer
  ASSERT_TRUE(__DBAPP(p));
  EXPECT_EQ(RECCOUNT(), 10u);
  auto rows = dump();
  EXPECT_EQ(rows[2].substr(1, 8), "pending ");
  EXPECT_EQ(rows[6], rows[1]);
  DBCLOSEALL();
  std::string b = readFile(path("copy.dbf"));
  EXPECT_EQ(le32(b, 4), 10u);
  EXPECT_EQ(b.size(), size_t(le16(b, 8)) + 10 * le16(b, 10) + 1);
}

TEST_F(TransferTest, AppendValueOfTheWrongKindRaises) {
  std::string p = source(false);
  ASSERT_TRUE(DBCREATE(path("t.dbf"), {{"NAME", "N", 5, 0}}));
  ASSERT_TRUE(DBUSEAREA(true, "", path("t.dbf")));
  expectError([&] { __DBAPP(p); }, rt::EG_DATATYPE, 1020);
}

TEST_F(TransferTest, MissingSourceIsAnOpenError) {
  ASSERT_TRUE(DBCREATE(path("t.dbf"), {{"NAME", "C", 5, 0}}));
  ASSERT_TRUE(DBUSEAREA(true, "", path("t.dbf")));
  expectError([&] { __DBAPP(path("none")); }, rt::EG_OPEN, 1001);
  EXPECT_TRUE(USED());
}

TEST_F(TransferTest, CopyOntoTheOpenTableIsRefusedAndLosesNothing) {
  std::string p = source(false);
  std::string before = readFile(p);
  ASSERT_TRUE(DBUSEAREA(true, "", p));
  auto e = expectError([&] { __DBCOPY(p); }, rt::EG_CREATE, 1004);
  EXPECT_EQ(e.osCode, 32);
  DBCLOSEALL();
  EXPECT_EQ(readFile(p), before);
}

// Memos move through gathered writes and a read-ahead window: a copy and an append
// of many memos of every kind (one larger than either buffer, empty ones between)
// give the same values, and a memo file byte for byte like one written memo by memo.
TEST_F(TransferTest, BulkMemoTransferMatchesMemoByMemoWrites) {
  const Structure s = {{"NAME", "C", 6, 0}, {"NOTE", "M", 10, 0}};
  auto valueFor = [](int i) -> rt::Value {
    switch (i % 7) {
      case 0:
        return std::string();
      case 1:
        return std::string(size_t(20 + i % 300), char('a' + i % 26));
      case 2:
        return double(i);  // integer block
      case 3:
        return i * 0.5 + 0.25;  // double block
      case 4:
        return rt::Date{rt::julianDay(2000, 1, 1) + i};
      case 5:
        return i % 2 == 0;
      default:
        return i == 3000 ? std::string(3u << 20, 'z') : std::string(57, char('A' + i % 26));
    }
  };
  // The reference: every memo written by FIELDPUT, one at a time.
  auto build = [&](const std::string& p, int from, int to) {
    ASSERT_TRUE(DBCREATE(p, s));
    ASSERT_TRUE(DBUSEAREA(true, "", p));
    for (int i = from; i <= to; ++i) {
      DBAPPEND();
      FIELDPUT(1, "r" + std::to_string(i));
      FIELDPUT(2, valueFor(i));
      if (i % 11 == 0) DBDELETE();
    }
    DBCLOSEAREA();
  };
  const int n = 20000;  // some 3 MiB of memos besides the large one
  build(path("src.dbf"), 1, n);
  build(path("ref.dbf"), 1, n);
  ASSERT_TRUE(DBUSEAREA(true, "", path("src.dbf")));
  const auto want = dump();
  ASSERT_TRUE(__DBCOPY(path("copy.dbf")));
  DBCLOSEALL();
  ASSERT_TRUE(DBUSEAREA(true, "", path("copy.dbf")));
  EXPECT_EQ(dump(), want);
  DBCLOSEALL();
  EXPECT_EQ(readFile(path("copy.fpt")), readFile(path("ref.fpt")));

  // Appended after records of its own, into a structure with one more field.
  build(path("both.dbf"), 1, 5);
  ASSERT_TRUE(DBCREATE(path("wider.dbf"), {{"NAME", "C", 6, 0}, {"NOTE", "M", 10, 0}, {"X", "N", 3, 0}}));
  for (const char* target : {"both.dbf", "wider.dbf"}) {
    SCOPED_TRACE(target);
    ASSERT_TRUE(DBUSEAREA(true, "", path(target)));
    const uint32_t before = RECCOUNT();
    ASSERT_TRUE(__DBAPP(path("src.dbf")));
    EXPECT_TRUE(errors_.empty());
    auto rows = dump();
    ASSERT_EQ(rows.size(), size_t(before) + want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      std::string got = rows[before + i];
      if (std::string(target) == "wider.dbf") got.resize(got.size() - std::string("0.000000|").size());
      ASSERT_EQ(got, want[i]) << i;
    }
    DBCLOSEALL();
  }
  build(path("ref2.dbf"), 1, 5);
  ASSERT_TRUE(DBUSEAREA(true, "", path("ref2.dbf")));
  for (int i = 1; i <= n; ++i) {
    DBAPPEND();
    FIELDPUT(1, "r" + std::to_string(i));
    FIELDPUT(2, valueFor(i));
    if (i % 11 == 0) DBDELETE();
  }
  DBCLOSEALL();
  EXPECT_EQ(readFile(path("both.fpt")), readFile(path("ref2.fpt")));
}

}  // namespace
