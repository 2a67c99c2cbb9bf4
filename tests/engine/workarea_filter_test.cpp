// The work area's answers under a filter it knows (the editor's "text occurs in field"
// condition): the set of passing records it keeps is compared with a plain evaluation
// of the condition on every record, across edits, appends, deletes, recalls, transfers
// and zap; undelete-all against the record-by-record walk it replaces; and the key
// position jump against a walk of the order.
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <utility>

#include "engine/db.h"
#include "engine/workarea.h"
#include "engine_test_util.h"
#include "rt/settings.h"
#include "rt/vars.h"

using namespace engine;
using namespace enginetest;

namespace {

struct Rng {
  uint64_t s;
  uint32_t next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return uint32_t(s >> 33);
  }
  uint32_t upTo(uint32_t n) { return next() % n; }
};

class FilterSetTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    char cwd[PATH_MAX];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    cwd_ = cwd;
    ASSERT_EQ(::chdir(dir_.c_str()), 0);  // the work index goes to the current directory
    rt::settings().softSeek = true;
    if (!rt::varExists("CFILTRO")) rt::publicVar("CFILTRO");
  }
  void TearDown() override {
    rt::settings().softSeek = false;
    EngineTest::TearDown();
    if (::chdir(cwd_.c_str()) != 0) ADD_FAILURE() << "chdir back failed";
  }

  std::string cwd_;

  // A name of up to 8 letters from a small alphabet, so that filters pass some records.
  static std::string name(Rng& g) {
    std::string s(1 + g.upTo(8), ' ');
    for (char& c : s) c = "ABC "[g.upTo(4)];
    return s;
  }
  // NAME C(8) and N N(5); every seventh record flagged.
  std::string table(const std::string& file, int n, uint64_t seed) {
    const std::string p = path(file);
    EXPECT_TRUE(DBCREATE(p, {{"NAME", "C", 8, 0}, {"N", "N", 5, 0}}));
    EXPECT_TRUE(DBUSEAREA(true, "", p));
    Rng g{seed};
    for (int i = 0; i < n; ++i) {
      DBAPPEND();
      FIELDPUT(1, name(g));
      FIELDPUT(2, double(i + 1));
      if (i % 7 == 3) DBDELETE();
    }
    DBCLOSEAREA();
    return p;
  }

  // The condition evaluated plainly: the field's value holds CFILTRO.
  static bool plain(uint32_t r) {
    DBGOTO(r);
    const rt::Value v = FIELDGET(1);
    return std::get<std::string>(v).find(rt::getText("CFILTRO")) != std::string::npos;
  }
  // Record numbers in the order (by NAME then record number when indexed).
  static std::vector<uint32_t> ordered(bool indexed) {
    std::vector<std::pair<std::string, uint32_t>> keys;
    for (uint32_t r = 1; r <= RECCOUNT(); ++r) {
      DBGOTO(r);
      keys.emplace_back(indexed ? std::get<std::string>(FIELDGET(1)) : std::string(), r);
    }
    std::sort(keys.begin(), keys.end());
    std::vector<uint32_t> out;
    for (auto& k : keys) out.push_back(k.second);
    return out;
  }

  // Everything the work area answers under the filter agrees with the plain evaluation.
  void expectInStep(bool indexed, const std::string& after) {
    SCOPED_TRACE(after);
    // The walk first, while a change may still be pending in the record buffer.
    std::vector<uint32_t> fwd, back;
    for (DBGOTOP(); !EOF_(); DBSKIP(1)) fwd.push_back(RECNO());
    std::vector<uint32_t> want;
    for (uint32_t r : ordered(indexed))
      if (plain(r)) want.push_back(r);
    WorkArea* a = Areas::instance().current();
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(a->preparePassing());
    EXPECT_EQ(a->passingCount(), want.size());
    for (uint32_t r = 1; r <= RECCOUNT(); ++r) {
      const bool p = plain(r);
      EXPECT_EQ(a->passesRecord(r), p) << "record " << r;
    }
    EXPECT_EQ(fwd, want);
    DBGOBOTTOM();
    while (!EOF_()) {
      back.push_back(RECNO());
      const uint32_t here = RECNO();
      DBSKIP(-1);
      if (BOF() || RECNO() == here) break;
    }
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(back, want);
    // Two steps at a time land where two single steps do.
    if (want.size() >= 3) {
      DBGOTOP();
      DBSKIP(2);
      EXPECT_EQ(RECNO(), want[2]);
      DBSKIP(-2);
      EXPECT_EQ(RECNO(), want[0]);
    }
    if (indexed) {
      // A seek lands on the first passing record at or after the key sought.
      for (const char* k : {"", "B", "CA"}) {
        uint32_t expect = RECCOUNT() + 1;
        for (uint32_t r : want) {
          DBGOTO(r);
          if (std::get<std::string>(FIELDGET(1)) >= std::string(k)) {
            expect = r;
            break;
          }
        }
        DBSEEK(std::string(k));
        EXPECT_EQ(RECNO(), expect) << "seek '" << k << "'";
      }
    }
  }
};

TEST_F(FilterSetTest, PassingRecordsStayInStepWithEveryChange) {
  for (const bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "work index" : "natural order");
    const std::string p = table(indexed ? "ix.dbf" : "nat.dbf", 300, 7);
    const std::string extra = table(indexed ? "ix_extra.dbf" : "nat_extra.dbf", 40, 11);
    ASSERT_TRUE(DBUSEAREA(true, "", p));
    if (indexed) {
      ASSERT_TRUE(DBCREATEINDEX("AUX1", IndexKey{"NAME", 1}));
    }
    rt::setVar("CFILTRO", std::string("AB"));
    DBSETFILTER(fieldContainsVar(1, "CFILTRO"), "CFILTRO $ NAME");
    expectInStep(indexed, "the filter set");
    Rng g{99};
    struct Op {
      const char* name;
      std::function<void()> run;
    };
    const std::vector<Op> ops = {
        {"edits", [&] {
           for (int i = 0; i < 40; ++i) {
             DBGOTO(1 + g.upTo(RECCOUNT()));
             FIELDPUT(1, name(g));
           }
         }},
        {"an edit into the filter, still pending", [] {
           DBGOTO(5);
           FIELDPUT(1, std::string("CCABCC"));
         }},
        {"an edit out of the filter, still pending", [] {
           DBGOTOP();
           FIELDPUT(1, std::string("CCCC"));
         }},
        {"a blank append", [] { DBAPPEND(); }},
        {"appends filled in", [&] {
           for (int i = 0; i < 5; ++i) {
             DBAPPEND();
             FIELDPUT(1, i % 2 ? std::string("XABX") : name(g));
           }
         }},
        {"deletes", [] {
           for (uint32_t r = 2; r <= RECCOUNT(); r += 9) {
             DBGOTO(r);
             DBDELETE();
           }
         }},
        {"recalls", [] {
           for (uint32_t r = 4; r <= RECCOUNT(); r += 5) {
             DBGOTO(r);
             DBRECALL();
           }
         }},
        {"undelete all", [] { recallAll(); }},
        {"a transfer of records", [&] { ASSERT_TRUE(__DBAPP(extra)); }},
        {"another sought text", [] { rt::setVar("CFILTRO", std::string("C A")); }},
        {"zap", [] { __DBZAP(); }},
        {"appends after zap", [&] {
           for (int i = 0; i < 30; ++i) {
             DBAPPEND();
             FIELDPUT(1, name(g));
           }
         }},
    };
    for (const Op& op : ops) {
      op.run();
      expectInStep(indexed, op.name);
    }
    DBCLOSEALL();
  }
}

TEST_F(FilterSetTest, NothingPassingGivesTheEndOfFileEverywhere) {
  ASSERT_TRUE(DBUSEAREA(true, "", table("none.dbf", 50, 3)));
  ASSERT_TRUE(DBCREATEINDEX("AUX1", IndexKey{"NAME", 1}));
  rt::setVar("CFILTRO", std::string("ZZ"));
  DBSETFILTER(fieldContainsVar(1, "CFILTRO"), "CFILTRO $ NAME");
  const std::vector<std::pair<const char*, std::function<void()>>> moves = {
      {"top", [] { DBGOTOP(); }},
      {"bottom", [] { DBGOBOTTOM(); }},
      {"step forward", [] { DBGOTO(10), DBSKIP(1); }},
      {"step back", [] { DBGOTO(10), DBSKIP(-1); }},
      {"seek", [] { DBSEEK(std::string("B")); }},
  };
  for (const auto& [what, move] : moves) {
    move();
    EXPECT_TRUE(EOF_()) << what;
    EXPECT_EQ(RECNO(), RECCOUNT() + 1) << what;
  }
}

TEST_F(FilterSetTest, RecordPassesFilterTestsTheCurrentRecordAsItStands) {
  ASSERT_TRUE(DBUSEAREA(true, "", table("one.dbf", 5, 5)));
  DBGOTO(2);
  EXPECT_TRUE(recordPassesFilter());  // no filter
  rt::setVar("CFILTRO", std::string("QQ"));
  DBSETFILTER(fieldContainsVar(1, "CFILTRO"), "CFILTRO $ NAME");
  EXPECT_FALSE(recordPassesFilter());
  FIELDPUT(1, std::string("AQQ"));  // the change not yet written counts
  EXPECT_TRUE(recordPassesFilter());
  DBGOTO(0);
  EXPECT_TRUE(recordPassesFilter());  // the end-of-file position
  DBSETFILTER([] { return RECNO() == 3; }, "RECNO() == 3");
  DBGOTO(3);
  EXPECT_TRUE(recordPassesFilter());
  DBGOTO(4);
  EXPECT_FALSE(recordPassesFilter());
}

// recallAll clears exactly the flags that the walk DBGOTOP, then DBRECALL and DBSKIP(1)
// to the end of file clears, and ends where it ends.
TEST_F(FilterSetTest, UndeleteAllClearsWhatTheWalkClears) {
  struct Case {
    const char* name;
    bool indexed;
    int filter;  // 0 none, 1 known ("AB"), 2 code the engine does not know, 3 none pass
  };
  const Case cases[] = {{"natural, no filter", false, 0}, {"index, no filter", true, 0},
                        {"natural, known", false, 1},     {"index, known", true, 1},
                        {"index, other code", true, 2},   {"index, nothing passes", true, 3}};
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> flags;
    for (const bool bulk : {false, true}) {
      const std::string file = "u" + std::to_string(k) + (bulk ? "b" : "w") + ".dbf";
      ASSERT_TRUE(DBUSEAREA(true, "", table(file, 200, 21)));
      if (c.indexed) {
        ASSERT_TRUE(DBCREATEINDEX("AUX1", IndexKey{"NAME", 1}));
      }
      rt::setVar("CFILTRO", std::string(c.filter == 3 ? "ZZ" : "AB"));
      if (c.filter == 1 || c.filter == 3)
        DBSETFILTER(fieldContainsVar(1, "CFILTRO"), "CFILTRO $ NAME");
      if (c.filter == 2)
        DBSETFILTER([] { return int(std::get<double>(FIELDGET(2))) % 3 != 0; }, "N % 3 != 0");
      DBGOTO(17);
      FIELDPUT(1, std::string("ABABAB"));  // a pending change the pass must see
      DBDELETE();
      DBGOTOP();
      if (bulk) {
        recallAll();
      } else {
        while (!EOF_()) {
          DBRECALL();
          DBSKIP(1);
        }
      }
      EXPECT_TRUE(EOF_());
      DBCLEARFILTER();
      std::string f;
      for (uint32_t r = 1; r <= RECCOUNT(); ++r) {
        DBGOTO(r);
        f += DELETED() ? '*' : ' ';
      }
      flags.push_back(f);
      DBCLOSEALL();
      ASSERT_TRUE(DBUSEAREA(true, "", path(file)));  // the flags as stored
      std::string stored;
      for (uint32_t r = 1; r <= RECCOUNT(); ++r) {
        DBGOTO(r);
        stored += DELETED() ? '*' : ' ';
      }
      EXPECT_EQ(stored, f);
      DBCLOSEALL();
    }
    EXPECT_EQ(flags[1], flags[0]);
    if (c.filter == 0) {
      EXPECT_EQ(flags[1].find('*'), std::string::npos);
    }
    ++k;
  }
}

// The key at position n, found through the page counts, is the n-th record of a walk,
// on a tree of several levels, before and after changes that split and merge pages.
TEST_F(FilterSetTest, KeyPositionJumpMatchesAWalkOfTheOrder) {
  ASSERT_TRUE(DBUSEAREA(true, "", table("pos.dbf", 4000, 13)));
  for (const bool indexed : {false, true}) {
    if (indexed) {
      ASSERT_TRUE(DBCREATEINDEX("AUX1", IndexKey{"NAME", 1}));
    }
    Rng g{5};
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(std::string(indexed ? "index" : "natural") + (round ? ", changed" : ""));
      std::vector<uint32_t> walk;
      for (DBGOTOP(); !EOF_(); DBSKIP(1)) walk.push_back(RECNO());
      ASSERT_EQ(walk.size(), ORDKEYCOUNT());
      for (uint32_t n = 1; n <= walk.size(); n += 1 + g.upTo(37)) {
        EXPECT_TRUE(ORDKEYGOTO(n));
        EXPECT_EQ(RECNO(), walk[n - 1]) << "position " << n;
        EXPECT_EQ(ORDKEYNO(), n);
      }
      EXPECT_TRUE(ORDKEYGOTO(uint32_t(walk.size())));
      EXPECT_EQ(RECNO(), walk.back());
      EXPECT_FALSE(ORDKEYGOTO(0));
      EXPECT_TRUE(EOF_());
      EXPECT_FALSE(ORDKEYGOTO(uint32_t(walk.size()) + 1));
      EXPECT_TRUE(EOF_());
      for (int i = 0; i < 600; ++i) {
        if (i % 3 == 0) {
          DBAPPEND();
        } else {
          DBGOTO(1 + g.upTo(RECCOUNT()));
        }
        FIELDPUT(1, name(g));
      }
    }
  }
}

}  // namespace
