// The CDX checker judges damaged files too (the fuzz targets run it on their inputs):
// a leaf stating any bit widths up to its entry size is reported, never decoded with
// shifts past the width of a number.
#include "cdx_checker.h"

#include "cdx_foreign_writer.h"
#include "engine_test_util.h"

namespace {

class CdxCheckerTest : public enginetest::EngineTest {};

TEST_F(CdxCheckerTest, LeafWidthsOfAnySizeAreReported) {
  cdxtest::ForeignTag tag("NAME", "NAME", "", 10, 'C');
  for (uint32_t r = 1; r <= 5; ++r) tag.entries.emplace_back(std::string(10, char('A' + r)), r);
  const std::string good = cdxtest::Foreign().build({tag});
  cdxcheck::Options o;
  o.ownWriter = false;
  enginetest::writeFile(path("t.cdx"), good);
  auto rep = cdxcheck::checkCdx(path("t.cdx"), o);
  ASSERT_TRUE(rep.ok()) << rep.text();
  const uint32_t leaf = enginetest::le32(good, rep.tags[0].header);
  struct Widths {
    int rec, dup, trail;
  };
  // Eight-byte entries whose fields reach bit 64: record bits 32 with 32 duplicate bits,
  // all bits for the trailing count, and all for the duplicate count.
  for (const Widths w :
       {Widths{32, 32, 0}, Widths{0, 0, 64}, Widths{0, 64, 0}, Widths{16, 24, 24}}) {
    SCOPED_TRACE(std::to_string(w.rec) + "/" + std::to_string(w.dup) + "/" +
                 std::to_string(w.trail));
    std::string bad = good;
    bad[leaf + 20] = char(w.rec);
    bad[leaf + 21] = char(w.dup);
    bad[leaf + 22] = char(w.trail);
    bad[leaf + 23] = char(8);
    enginetest::writeFile(path("t.cdx"), bad);
    EXPECT_FALSE(cdxcheck::checkCdx(path("t.cdx"), o).ok());
  }
}

// Each tag is checked with the type of its key expression over the table beside the
// file; a key length that type cannot have is a fault.
TEST_F(CdxCheckerTest, KeyTypesComeFromTheExpressionsOverTheTable) {
  ASSERT_TRUE(engine::DBCREATE(
      path("t.dbf"),
      {{"NAME", "C", 10, 0}, {"AMOUNT", "N", 12, 2}, {"BORN", "D", 8, 0}, {"FLAG", "L", 1, 0}}));
  struct Case {
    const char* expr;
    char type;
  };
  const std::vector<Case> cases = {
      {"NAME", 'C'},         {"AMOUNT", 'N'},          {"BORN", 'D'},
      {"FLAG", 'L'},         {"DTOS(BORN)+NAME", 'C'}, {"STR(AMOUNT,12,2)", 'C'},
      {"-AMOUNT", 'N'},      {"T->AMOUNT", 'N'},       {"IIF(FLAG, AMOUNT, 0)", 'N'},
      {"YEAR(BORN)", 'N'},   {"SUBS(NAME,1,3)", 'C'},  {"BORN + 1", 'D'},
      {"(AMOUNT * 2)", 'N'}, {"AMOUNT > 0", 'L'},      {"UNKNOWN(NAME)", 'C'},
  };
  std::vector<cdxtest::ForeignTag> tags;
  for (size_t i = 0; i < cases.size(); ++i) {
    const char t = cases[i].type;
    tags.emplace_back("T" + std::to_string(i), cases[i].expr, "",
                      t == 'C'   ? 10
                      : t == 'L' ? 1
                                 : 8,
                      t);
  }
  // A numeric key of the wrong length.
  tags.emplace_back("WIDE", "AMOUNT", "", 10, 'N');
  enginetest::writeFile(path("t.cdx"), cdxtest::Foreign().build(tags));
  cdxcheck::Options o;
  o.ownWriter = false;
  const auto rep = cdxcheck::checkCdx(path("t.cdx"), o);
  for (size_t i = 0; i < cases.size(); ++i) {
    const cdxcheck::Tag* t = rep.tag("T" + std::to_string(i));
    ASSERT_NE(t, nullptr) << cases[i].expr;
    EXPECT_EQ(t->keyType, cases[i].type) << cases[i].expr;
  }
  ASSERT_EQ(rep.problems.size(), 1u) << rep.text();
  EXPECT_EQ(rep.problems[0], "tag WIDE: key length 10 for key type N");
  // A table named by the caller, and a type given by the caller, win over the one beside.
  o.keyTypes["WIDE"] = 'C';
  EXPECT_TRUE(cdxcheck::checkCdx(path("t.cdx"), o).ok());
  o.table = path("none.dbf");
  EXPECT_EQ(cdxcheck::checkCdx(path("t.cdx"), o).tag("T1")->keyType, 'C');
}

}  // namespace
