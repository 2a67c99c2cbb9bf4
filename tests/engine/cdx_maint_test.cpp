// Index maintenance: random sequences of appends, edits, deletions, recalls and zaps
// against a model of the expected order; after each batch the file passes the checker,
// and at the end the same engine reopens it with the same order.
#include <algorithm>
#include <cstdio>
#include <random>

#include "cdx_test_util.h"

using namespace cdxtest;

namespace {

struct MaintCase {
  const char* name;
  const char* type;
  int len;
  int initial;   // records before the build
  int steps;     // random operations after it
  int alphabet;  // distinct leading letters (small: many equal keys)
  bool zaps;
};

class CdxMaintTest : public CdxTest, public ::testing::WithParamInterface<MaintCase> {
 protected:
  std::mt19937 rng{12345};

  rt::Value randomValue(const MaintCase& c) {
    if (c.type[0] == 'N') return double(int(rng() % 200) - 100) / 4;
    std::string s;
    const int n = 1 + int(rng() % unsigned(std::min(c.len, 6)));
    for (int i = 0; i < n; ++i) s += char('A' + rng() % unsigned(c.alphabet));
    if (c.len > 6 && rng() % 2) s += std::string(size_t(c.len - 7), 'x') + char('a' + rng() % 3);
    return s;
  }
  // The key bytes the model orders by (text padded; numbers through the encoding).
  static std::string modelKey(const MaintCase& c, const rt::Value& v) {
    if (c.type[0] == 'N') {
      std::string k(8, '\0');
      const double d = std::get<double>(v);
      // Same order as the sortable encoding.
      uint64_t bits;
      std::memcpy(&bits, &d, 8);
      bits = (bits & 0x8000000000000000ull) ? ~bits : bits | 0x8000000000000000ull;
      if (d == 0) bits = 0x8000000000000000ull;
      for (int i = 0; i < 8; ++i) k[size_t(i)] = char(bits >> (56 - 8 * i));
      return k;
    }
    std::string s = std::get<std::string>(v);
    s.resize(size_t(std::min(c.len, 240)), ' ');
    return s;
  }
  std::vector<uint32_t> expected(const MaintCase& c, const std::vector<std::string>& keys) {
    return expectedOrder(keys, c.type[0] == 'C');
  }
  void verify(const MaintCase& c, const std::vector<std::string>& keys, const std::string& when) {
    SCOPED_TRACE(when);
    const auto want = expected(c, keys);
    ASSERT_EQ(walk(), want);
    ASSERT_EQ(engine::ORDKEYCOUNT(), uint32_t(keys.size()));
    for (size_t i = 0; i < want.size(); i += 1 + want.size() / 7) {
      engine::DBGOTO(want[i]);
      ASSERT_EQ(engine::ORDKEYNO(), uint32_t(i + 1));
    }
    auto rep = check("AUX1.cdx", c.type[0]);
    ASSERT_TRUE(rep.ok()) << rep.text();
    std::vector<uint32_t> stored;
    for (auto& e : rep.tags.at(0).entries) stored.push_back(e.second);
    ASSERT_EQ(stored, want);
  }
};

TEST_P(CdxMaintTest, RandomChangesKeepAValidFileInOrder) {
  const MaintCase& c = GetParam();
  makeTable("t", {{"K", c.type, c.len, c.type[0] == 'N' ? 2 : 0}, {"X", "N", 3, 0}});
  std::vector<std::string> keys;
  for (int i = 0; i < c.initial; ++i) {
    rt::Value v = randomValue(c);
    add({v});
    keys.push_back(modelKey(c, v));
  }
  buildOn(1);
  verify(c, keys, "after build");
  for (int step = 0; step < c.steps; ++step) {
    const unsigned op = rng() % 100;
    if (op < 45 || keys.empty()) {
      rt::Value v = randomValue(c);
      ASSERT_TRUE(engine::DBAPPEND());
      // Half of the appends keep the blank key for a while, as the editor's do.
      if (rng() % 2) engine::FIELDPUT(1, v);
      else v = c.type[0] == 'N' ? rt::Value(0.0) : rt::Value(std::string());
      keys.push_back(modelKey(c, v));
    } else if (op < 85) {
      const uint32_t r = 1 + rng() % uint32_t(keys.size());
      engine::DBGOTO(r);
      rt::Value v = randomValue(c);
      engine::FIELDPUT(1, v);
      keys[r - 1] = modelKey(c, v);
      engine::DBSKIP(1);  // the pending change is written on the move
    } else if (op < 90) {
      engine::DBGOTO(1 + rng() % uint32_t(keys.size()));
      engine::FIELDPUT(2, double(step % 100));  // not a key field: no move
      engine::DBDELETE();
    } else if (op < 96) {
      engine::DBGOTO(1 + rng() % uint32_t(keys.size()));
      engine::DBRECALL();
    } else if (c.zaps && op >= 99) {
      engine::__DBZAP();
      keys.clear();
      ASSERT_TRUE(engine::EOF_());
    }
    if (step % (c.steps / 5 + 1) == 0) verify(c, keys, "step " + std::to_string(step));
  }
  verify(c, keys, "end");

  // Reopened as the table's own structural index, the order is the same.
  engine::DBCLOSEALL();
  const std::string bytes = enginetest::readFile(path("AUX1.cdx"));
  enginetest::writeFile(path("t.cdx"), bytes);
  ASSERT_TRUE(engine::DBUSEAREA(true, "DBFCDX", path("t")));
  ASSERT_EQ(engine::ORDCOUNT(), 1);
  engine::DBSETORDER(1);
  EXPECT_EQ(walk(), expected(c, keys));
  EXPECT_EQ(engine::ORDKEYCOUNT(), uint32_t(keys.size()));
}

// A step from a record reached by record number lands on its neighbour in the order,
// whether the cursor was left in the same leaf (a grid page) or far away, and again
// after key changes have rewritten the leaves.
TEST_P(CdxMaintTest, StepsFromAnyRecordReachItsNeighbours) {
  const MaintCase& c = GetParam();
  makeTable("t", {{"K", c.type, c.len, c.type[0] == 'N' ? 2 : 0}, {"X", "N", 3, 0}});
  std::vector<std::string> keys;
  for (int i = 0; i < std::max(c.initial, 300); ++i) {
    rt::Value v = randomValue(c);
    add({v});
    keys.push_back(modelKey(c, v));
  }
  buildOn(1);
  auto checkSteps = [&](const std::string& when) {
    SCOPED_TRACE(when);
    const std::vector<uint32_t> want = expected(c, keys);
    const int n = int(want.size());
    // Neighbouring places first (offsets within a page), then jumps across the order.
    std::vector<int> places;
    for (int i = 0; i < n; i += 7)
      for (int d : {0, 3, -2, 1, 5, -4}) places.push_back(std::clamp(i + d, 0, n - 1));
    for (int k = 0; k < 200; ++k) places.push_back(int(rng() % unsigned(n)));
    for (int i : places) {
      engine::DBGOTO(want[size_t(i)]);
      engine::DBSKIP(1);
      if (i + 1 < n)
        ASSERT_EQ(engine::RECNO(), want[size_t(i + 1)]) << "forward from place " << i;
      else
        ASSERT_TRUE(engine::EOF_()) << "forward from the last place";
      engine::DBGOTO(want[size_t(i)]);
      engine::DBSKIP(-1);
      ASSERT_EQ(engine::RECNO(), want[size_t(std::max(i - 1, 0))]) << "back from place " << i;
      ASSERT_EQ(engine::BOF(), i == 0);
    }
  };
  checkSteps("after build");
  for (int round = 0; round < 3; ++round) {
    for (int k = 0; k < 40; ++k) {
      const uint32_t r = 1 + rng() % uint32_t(keys.size());
      engine::DBGOTO(r);
      rt::Value v = randomValue(c);
      engine::FIELDPUT(1, v);
      keys[r - 1] = modelKey(c, v);
      // The step writes the change first, then moves from the record's new place.
      engine::DBSKIP(1);
      const std::vector<uint32_t> want = expected(c, keys);
      const size_t at = size_t(std::find(want.begin(), want.end(), r) - want.begin());
      if (at + 1 < want.size())
        ASSERT_EQ(engine::RECNO(), want[at + 1]) << "after changing record " << r;
      else
        ASSERT_TRUE(engine::EOF_()) << "after changing record " << r;
    }
    checkSteps("after changes, round " + std::to_string(round));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CdxMaintTest,
    ::testing::Values(MaintCase{"ShortKeysManyEqual", "C", 3, 200, 1500, 3, false},
                      MaintCase{"MixedCaseKeys", "C", 10, 50, 1200, 20, true},
                      MaintCase{"NumericKeys", "N", 8, 300, 1000, 0, true},
                      // 240-byte keys: two entries per branch page, deep trees, and
                      // 8 record bits at first, so appends make the entries grow.
                      MaintCase{"LongKeysDeepTreeEntryGrowth", "C", 240, 20, 700, 26, false},
                      MaintCase{"FromEmpty", "C", 20, 0, 800, 26, false}),
    [](const ::testing::TestParamInfo<MaintCase>& i) { return std::string(i.param.name); });

// A zap empties the index, which stays open and takes new records.
TEST_F(CdxTest, ZapEmptiesIndexAndFreesPages) {
  makeTable("t", {{"K", "C", 30, 0}});
  for (int i = 0; i < 2000; ++i) add({std::string(1, char('A' + i % 26)) + std::to_string(i)});
  buildOn(1);
  engine::__DBZAP();
  EXPECT_TRUE(engine::EOF_());
  EXPECT_EQ(engine::ORDKEYCOUNT(), 0u);
  auto rep = check("AUX1.cdx");
  ASSERT_TRUE(rep.ok()) << rep.text();
  EXPECT_GT(rep.freePages, 20u);
  add({std::string("NEW")});
  add({std::string("ALPHA")});
  EXPECT_EQ(walk(), (std::vector<uint32_t>{2, 1}));
  rep = check("AUX1.cdx");
  ASSERT_TRUE(rep.ok()) << rep.text();
}

}  // namespace

namespace {

// Every key moves from one end of the order to the other: the leaves (and, with long
// keys, whole branch pages) at the front empty out, go to the free list and are reused.
TEST_F(CdxTest, KeysMovingAcrossTheOrderFreeAndReusePages) {
  for (int len : {6, 240}) {
    SCOPED_TRACE(len);
    engine::DBCLOSEALL();
    makeTable("t" + std::to_string(len), {{"K", "C", len, 0}});
    const int n = len == 6 ? 1500 : 300;
    char buf[16];
    for (int i = 0; i < n; ++i) {
      std::snprintf(buf, sizeof buf, "A%04d", i);
      add({std::string(buf)});
    }
    buildOn(1);
    for (int i = 0; i < n; ++i) {
      engine::DBGOTO(uint32_t(i + 1));
      std::snprintf(buf, sizeof buf, "Z%04d", n - i);
      engine::FIELDPUT(1, std::string(buf));
      engine::DBGOTO(1);
      if (i % (n / 4) == 0 || i == n - 1) {
        auto rep = check("AUX1.cdx");
        ASSERT_TRUE(rep.ok()) << "after " << i << "\n" << rep.text();
      }
    }
    std::vector<uint32_t> want;
    for (int i = n; i >= 1; --i) want.push_back(uint32_t(i));
    EXPECT_EQ(walk(), want);
    EXPECT_EQ(engine::ORDKEYCOUNT(), uint32_t(n));
    engine::DBGOTO(uint32_t(n));
    EXPECT_EQ(engine::ORDKEYNO(), 1u);
  }
}

}  // namespace

namespace {

// A free-page list that loops is dropped when the file is opened, never followed into
// handing out a page twice.
TEST_F(CdxTest, LoopingFreeListIsDropped) {
  makeTable("t", {{"K", "C", 8, 0}});
  for (int i = 0; i < 400; ++i) add({std::string("K") + std::to_string(i)});
  buildOn(1);
  engine::__DBZAP();
  engine::DBCLOSEALL();
  std::string f = enginetest::readFile(path("AUX1.cdx"));
  const uint32_t head = enginetest::le32(f, 4);
  ASSERT_NE(head, 0u);
  const uint32_t second = enginetest::le32(f, head);
  ASSERT_NE(second, 0u);
  for (int i = 0; i < 4; ++i) f[second + size_t(i)] = char(head >> (8 * i));  // second -> head
  enginetest::writeFile(path("t.cdx"), f);
  ASSERT_TRUE(engine::DBUSEAREA(true, "DBFCDX", path("t")));
  engine::DBSETORDER(1);
  for (int i = 0; i < 300; ++i) add({std::string("N") + std::to_string(i % 50)});
  EXPECT_EQ(walk().size(), 300u);
  engine::DBCLOSEALL();
  cdxcheck::Options o;
  o.ownWriter = false;  // the dropped list's pages belong to nothing now
  auto rep = cdxcheck::checkCdx(path("t.cdx"), o);
  ASSERT_TRUE(rep.ok()) << rep.text();
  EXPECT_EQ(rep.tags.at(0).entries.size(), 300u);
}

}  // namespace
