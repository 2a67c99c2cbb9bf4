// CDX files made elsewhere, opened as a table's structural index: every tag in header
// order, key expressions, FOR conditions, descending and unique tags, narrow and mixed
// entry widths, several branch levels; maintained and reopened. Corrupted files end in
// "Se detectó corrupción", never a hang.
#include <functional>
#include <random>

#include "cdx_foreign_writer.h"
#include "cdx_test_util.h"
#include "engine/cdx_format.h"
#include "rt/dates.h"
#include "rt/vars.h"

using namespace cdxtest;

namespace {

struct Rec {
  std::string name;  // C 10
  double n;
};

// What each tag should list, from the records.
struct Model {
  std::string name;
  std::function<std::string(const Rec&)> key;
  std::function<bool(const Rec&)> cond;
  bool desc = false, unique = false;
  std::vector<uint32_t> order(const std::vector<Rec>& recs) const {
    std::vector<std::pair<std::string, uint32_t>> es;
    for (uint32_t r = 1; r <= recs.size(); ++r)
      if (!cond || cond(recs[r - 1])) es.emplace_back(key(recs[r - 1]), r);
    std::sort(es.begin(), es.end());
    if (unique) {
      std::vector<std::pair<std::string, uint32_t>> u;
      for (auto& e : es)
        if (u.empty() || u.back().first != e.first) u.push_back(e);
      es = u;
    }
    std::vector<uint32_t> out;
    for (auto& e : es) out.push_back(e.second);
    if (desc) std::reverse(out.begin(), out.end());
    return out;
  }
};

std::string pad(std::string s, size_t n) {
  s.resize(n, ' ');
  return s;
}

class CdxForeignTest : public CdxTest {
 protected:
  std::vector<Rec> recs;
  std::vector<Model> models;
  std::vector<ForeignTag> tags;

  void SetUp() override {
    CdxTest::SetUp();
    std::mt19937 rng(99);
    for (int i = 0; i < 120; ++i) {
      std::string s;
      for (int j = 0, n = 1 + int(rng() % 8); j < n; ++j) s += char('A' + rng() % 5);
      recs.push_back({pad(s, 10), double(int(rng() % 11) - 3)});
    }
    models = {
        {"ZETA", [](const Rec& r) { return r.name; }, [](const Rec& r) { return r.n > 2; }},
        {"ALPHA", [](const Rec& r) { return engine::cdx::numberKey(r.n); }, nullptr, true},
        {"MID", [](const Rec& r) { return r.name.substr(0, 4); }, nullptr, false, true},
        {"DEEP", [](const Rec& r) { return pad(r.name, 200); }, nullptr},
    };
    const std::vector<std::pair<std::string, std::string>> texts = {
        {"UPPER(NAME)", "N > 2"}, {"N", ""}, {"LEFT(NAME,4)", ""}, {"PADR(NAME,200)", ""}};
    const int lens[] = {10, 8, 4, 200};
    for (size_t t = 0; t < models.size(); ++t) {
      ForeignTag g{models[t].name, texts[t].first, texts[t].second, lens[t], t == 1 ? 'N' : 'C'};
      g.desc = models[t].desc;
      g.unique = models[t].unique;
      if (t == 0) g.leafMax = 7;  // many small leaves
      if (t == 3) g.leafMax = 3, g.branchMax = 2;  // several branch levels
      tags.push_back(g);
    }
    makeTable("t", {{"NAME", "C", 10, 0}, {"N", "N", 6, 0}});
    for (const Rec& r : recs) add({r.name, r.n});
    writeIndex();
    engine::DBCLOSEALL();
    ASSERT_TRUE(engine::DBUSEAREA(true, "DBFCDX", path("t")));
  }

  void writeIndex() {
    for (size_t t = 0; t < tags.size(); ++t) {
      tags[t].entries.clear();
      Model asc = models[t];
      asc.desc = false;
      for (uint32_t r : asc.order(recs)) tags[t].entries.emplace_back(asc.key(recs[r - 1]), r);
    }
    enginetest::writeFile(path("t.cdx"), Foreign().build(tags));
  }

  void expectOrders(const std::string& when) {
    SCOPED_TRACE(when);
    ASSERT_EQ(engine::ORDCOUNT(), int(models.size()));
    for (size_t t = 0; t < models.size(); ++t) {
      SCOPED_TRACE(models[t].name);
      engine::DBSETORDER(int(t) + 1);
      const auto want = models[t].order(recs);
      EXPECT_EQ(walk(), want);
      auto back = walkBack();
      std::reverse(back.begin(), back.end());
      EXPECT_EQ(back, want);
      EXPECT_EQ(engine::ORDKEYCOUNT(), uint32_t(want.size()));
      if (!want.empty()) {
        engine::DBGOTO(want[want.size() / 2]);
        EXPECT_EQ(engine::ORDKEYNO(), uint32_t(want.size() / 2 + 1));
      }
    }
  }
};

TEST_F(CdxForeignTest, TagsInHeaderOrderWithConditionsDescendingUnique) {
  for (int t = 1; t <= 4; ++t) EXPECT_EQ(engine::ORDKEY(t), tags[size_t(t) - 1].keyText);
  expectOrders("as written elsewhere");
  // Seek in the descending numeric tag: the first key at or below, highest record first.
  engine::DBSETORDER(2);
  engine::DBSEEK(2.0);
  const auto desc = models[1].order(recs);
  auto firstTwo = std::find_if(desc.begin(), desc.end(), [&](uint32_t r) { return recs[r - 1].n <= 2; });
  ASSERT_NE(firstTwo, desc.end());
  EXPECT_EQ(engine::RECNO(), *firstTwo);
  EXPECT_TRUE(engine::FOUND());
  // The work index comes after the structural tags.
  ASSERT_TRUE(engine::DBCREATEINDEX("AUX1", engine::IndexKey{"NAME", 1}));
  EXPECT_EQ(engine::ORDCOUNT(), 5);
  EXPECT_EQ(engine::INDEXORD(), 5);
}

// Every tag (a condition, descending, unique, several levels) under a filter the engine
// knows: walks list its records that pass, each key position reaches the record at that
// place, and undelete-all clears the flags of exactly the records the tag holds and the
// filter passes.
TEST_F(CdxForeignTest, KnownFilterKeyPositionsAndUndeleteFollowEveryTag) {
  if (!rt::varExists("CFILTRO")) rt::publicVar("CFILTRO");
  rt::setVar("CFILTRO", std::string("AB"));
  auto passes = [](const Rec& r) { return r.name.find("AB") != std::string::npos; };
  for (size_t t = 0; t < models.size(); ++t) {
    SCOPED_TRACE(models[t].name);
    engine::DBSETORDER(int(t) + 1);
    const auto all = models[t].order(recs);
    for (uint32_t n = 1; n <= all.size(); ++n) {
      EXPECT_TRUE(engine::ORDKEYGOTO(n));
      EXPECT_EQ(engine::RECNO(), all[n - 1]) << "position " << n;
    }
    EXPECT_FALSE(engine::ORDKEYGOTO(uint32_t(all.size()) + 1));
    std::vector<uint32_t> want;
    std::string cleared(recs.size(), '*');
    for (uint32_t r : all)
      if (passes(recs[r - 1])) want.push_back(r), cleared[r - 1] = ' ';
    engine::DBSETFILTER(engine::fieldContainsVar(1, "CFILTRO"), "CFILTRO $ NAME");
    EXPECT_EQ(walk(), want);
    auto back = walkBack();
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(back, want);
    for (uint32_t r = 1; r <= recs.size(); ++r) {
      engine::DBGOTO(r);
      engine::DBDELETE();
    }
    engine::recallAll();
    EXPECT_TRUE(engine::EOF_());
    std::string flags;
    for (uint32_t r = 1; r <= recs.size(); ++r) {
      engine::DBGOTO(r);
      flags += engine::DELETED() ? '*' : ' ';
    }
    EXPECT_EQ(flags, cleared);
    engine::DBCLEARFILTER();
  }
}

// The fixture counts shared prefixes into pad runs on purpose. The checker, learning
// each tag's key type from the table beside the file, reports those entries and nothing
// else; the engine still finds every record by a seek of its key.
TEST_F(CdxForeignTest, CountsIntoPadRunsAreReportedYetEveryKeyIsFound) {
  cdxcheck::Options o;
  o.ownWriter = false;
  auto strict = cdxcheck::checkCdx(path("t.cdx"), o);
  EXPECT_FALSE(strict.ok());
  for (const std::string& p : strict.problems)
    EXPECT_NE(p.find("duplicate count"), std::string::npos) << p;
  o.acceptPadCounts = true;
  auto tolerant = cdxcheck::checkCdx(path("t.cdx"), o);
  ASSERT_TRUE(tolerant.ok()) << tolerant.text();
  EXPECT_GT(tolerant.padCounts, 0u);
  ASSERT_NE(tolerant.tag("ALPHA"), nullptr);
  EXPECT_EQ(tolerant.tag("ALPHA")->keyType, 'N');
  EXPECT_EQ(tolerant.tag("DEEP")->keyType, 'C');
  for (uint32_t r = 1; r <= recs.size(); ++r) {
    SCOPED_TRACE("record " + std::to_string(r));
    engine::DBSETORDER(2);  // N, descending
    engine::DBSEEK(recs[r - 1].n);
    EXPECT_TRUE(engine::FOUND());
    EXPECT_EQ(engine::FIELDGET(2), rt::Value(recs[r - 1].n));
    engine::DBSETORDER(4);  // PADR(NAME,200)
    engine::DBSEEK(pad(recs[r - 1].name, 200));
    EXPECT_TRUE(engine::FOUND());
    EXPECT_EQ(engine::FIELDGET(1), rt::Value(recs[r - 1].name));
  }
}

TEST_F(CdxForeignTest, MaintainedAndReopenedWithSameOrders) {
  std::mt19937 rng(5);
  for (int step = 0; step < 300; ++step) {
    if (step % 3 == 0) {
      ASSERT_TRUE(engine::DBAPPEND());
      recs.push_back({pad("", 10), 0});
    }
    const uint32_t r = 1 + rng() % uint32_t(recs.size());
    engine::DBGOTO(r);
    std::string s;
    for (int j = 0, n = 1 + int(rng() % 8); j < n; ++j) s += char('A' + rng() % 5);
    recs[r - 1] = {pad(s, 10), double(int(rng() % 11) - 3)};
    engine::FIELDPUT(1, s);
    engine::FIELDPUT(2, recs[r - 1].n);
    engine::DBGOTO(1);
  }
  expectOrders("after changes");
  engine::DBCOMMIT();
  cdxcheck::Options o;
  o.ownWriter = false;
  o.acceptPadCounts = true;  // leaves the engine did not rewrite keep the fixture's counts
  o.keyTypes["ALPHA"] = 'N';
  auto rep = cdxcheck::checkCdx(path("t.cdx"), o);
  ASSERT_TRUE(rep.ok()) << rep.text();
  ASSERT_EQ(rep.tags.size(), 4u);
  EXPECT_GE(rep.tag("DEEP")->depth, 4);
  engine::DBCLOSEALL();
  ASSERT_TRUE(engine::DBUSEAREA(true, "DBFCDX", path("t")));
  expectOrders("reopened");
}

// Corruptions of a good file: each ends in "Se detectó corrupción" (or is read as a
// smaller valid tree), and never hangs.
TEST_F(CdxForeignTest, CorruptLinksAndCountsAreReported) {
  engine::DBCLOSEALL();
  const std::string good = enginetest::readFile(path("t.cdx"));
  cdxcheck::Options o;
  o.ownWriter = false;
  o.acceptPadCounts = true;  // the fixture's counts reach into pad runs
  o.keyTypes["ALPHA"] = 'N';
  auto rep = cdxcheck::checkCdx(path("t.cdx"), o);
  ASSERT_TRUE(rep.ok()) << rep.text();
  const uint32_t deepHdr = rep.tag("DEEP")->header;
  const uint32_t deepRoot = enginetest::le32(good, deepHdr);
  const uint32_t zetaHdr = rep.tag("ZETA")->header;
  const uint32_t zetaRoot = enginetest::le32(good, zetaHdr);
  // First child of ZETA's root, and its right sibling.
  const uint32_t child = enginetest::be32(good, zetaRoot + 12 + 10 + 4);
  struct Mut {
    const char* what;
    std::function<void(std::string&)> apply;
  };
  const std::vector<Mut> muts = {
      {"sibling loop", [&](std::string& f) { put32(f, child + 8, child); }},
      {"child loop", [&](std::string& f) { putB32(f, deepRoot + 12 + 200 + 4, deepRoot); }},
      {"count too large", [&](std::string& f) { put16(f, zetaRoot + 2, 60000); }},
      {"root outside file", [&](std::string& f) { put32(f, zetaHdr, 0x7FFFFE00); }},
      {"leaf widths", [&](std::string& f) { f[child + 23] = char(9); }},
  };
  for (const Mut& m : muts) {
    SCOPED_TRACE(m.what);
    std::string bad = good;
    m.apply(bad);
    enginetest::writeFile(path("t.cdx"), bad);
    errors_.clear();
    bool raised = false;
    try {
      if (engine::DBUSEAREA(true, "DBFCDX", path("t"))) {
        for (int t = 1; t <= engine::ORDCOUNT(); ++t) {
          engine::DBSETORDER(t);
          walk();
          engine::ORDKEYCOUNT();
          engine::DBSEEK(std::string("B"));
        }
      }
    } catch (const rt::RaisedError& e) {
      raised = true;
      EXPECT_EQ(e.record.genCode, rt::EG_CORRUPTION);
    }
    EXPECT_TRUE(raised);
    engine::DBCLOSEALL();
  }
}

}  // namespace

namespace {

// Key expressions other programs commonly write: DTOS(D)+NAME and STR(N,8,2).
TEST_F(CdxTest, ForeignKeysOfDateAndNumberText) {
  makeTable("k", {{"NAME", "C", 6, 0}, {"N", "N", 8, 2}, {"D", "D", 8, 0}});
  struct R { const char* name; double n; int y, m, d; };
  const std::vector<R> rs = {{"BEA", -3.5, 2001, 5, 2}, {"ANA", 12.25, 1999, 1, 1}, {"ZOE", 0, 0, 0, 0},
                             {"ANA", -10, 2001, 5, 2}, {"LUIS", 7, 1999, 1, 1}};
  std::vector<std::string> dn, sn;
  char buf[32];
  for (const R& r : rs) {
    rt::Date d{r.y ? rt::julianDay(r.y, r.m, r.d) : 0};
    add({std::string(r.name), r.n, d});
    std::snprintf(buf, sizeof buf, "%8.2f", r.n);
    sn.push_back(buf);
    dn.push_back((r.y ? rt::dtos(d) : std::string(8, ' ')) + pad(r.name, 6));
  }
  std::vector<ForeignTag> tags = {{"DN", "DTOS(D)+NAME", "", 14, 'C'}, {"SN", "STR(N,8,2)", "", 8, 'C'}};
  const std::vector<std::string>* keys[] = {&dn, &sn};
  std::vector<std::vector<uint32_t>> want;
  for (size_t t = 0; t < tags.size(); ++t) {
    for (uint32_t r = 1; r <= rs.size(); ++r) tags[t].entries.emplace_back((*keys[t])[r - 1], r);
    std::sort(tags[t].entries.begin(), tags[t].entries.end());
    want.emplace_back();
    for (auto& e : tags[t].entries) want.back().push_back(e.second);
  }
  engine::DBCLOSEALL();
  enginetest::writeFile(path("k.cdx"), Foreign().build(tags));
  ASSERT_TRUE(engine::DBUSEAREA(true, "DBFCDX", path("k")));
  ASSERT_EQ(engine::ORDCOUNT(), 2);
  for (int o = 1; o <= 2; ++o) {
    engine::DBSETORDER(o);
    EXPECT_EQ(walk(), want[size_t(o) - 1]) << o;
  }
  engine::DBSETORDER(1);
  engine::DBSEEK(std::string("20010502ANA"));
  EXPECT_EQ(engine::RECNO(), 4u);
  engine::DBSETORDER(2);
  engine::DBSEEK(std::string("    7"));
  EXPECT_EQ(engine::RECNO(), 5u);
}

}  // namespace
