// The CDX checker judges damaged files too (the fuzz targets run it on their inputs):
// a leaf stating any bit widths up to its entry size is reported, never decoded with
// shifts past the width of a number.
#include "cdx_checker.h"

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>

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
    int len;  // the key length the tag is written with
  };
  const std::vector<Case> cases = {
      {"NAME", 'C', 10},        {"AMOUNT", 'N', 8},           {"BORN", 'D', 8},
      {"FLAG", 'L', 1},         {"DTOS(BORN)+NAME", 'C', 18}, {"STR(AMOUNT,12,2)", 'C', 12},
      {"-AMOUNT", 'N', 8},      {"T->AMOUNT", 'N', 8},        {"IIF(FLAG, AMOUNT, 0)", 'N', 8},
      {"YEAR(BORN)", 'N', 8},   {"SUBS(NAME,1,3)", 'C', 3},   {"BORN + 1", 'D', 8},
      {"(AMOUNT * 2)", 'N', 8}, {"AMOUNT > 0", 'L', 1},       {"UNKNOWN(NAME)", 'C', 10},
  };
  std::vector<cdxtest::ForeignTag> tags;
  for (size_t i = 0; i < cases.size(); ++i)
    tags.emplace_back("T" + std::to_string(i), cases[i].expr, "", cases[i].len, cases[i].type);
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

// A text tag's key length is its expression's length on a blank record, cut at 240
// bytes; a header that says otherwise is reported, where the checker can tell the
// length from the table's fields.
TEST_F(CdxCheckerTest, TextKeyLengthsComeFromTheExpressionsOverTheTable) {
  ASSERT_TRUE(engine::DBCREATE(path("t.dbf"), {{"NAME", "C", 25, 0},
                                               {"CITY", "C", 20, 0},
                                               {"BIG", "C", 250, 0},
                                               {"BORN", "D", 8, 0},
                                               {"AMOUNT", "N", 12, 2},
                                               {"FLAG", "L", 1, 0}}));
  struct Case {
    const char* expr;
    int len;  // -1: not told without the record
  };
  const std::vector<Case> cases = {
      {"NAME", 25},
      {"UPPER(NAME)", 25},
      {"NAME+CITY", 45},
      {"NAME - CITY", 45},
      {"'X'+NAME", 26},
      {"LEFT(NAME,4)", 4},
      {"RIGHT(NAME, 40)", 25},
      {"SUBSTR(NAME,3)", 23},
      {"SUBS(NAME,3,5)", 5},
      {"PADR(CITY,30)", 30},
      {"STR(AMOUNT)", 10},
      {"STR(AMOUNT,12,2)", 12},
      {"DTOS(BORN)+UPPER(NAME)", 33},
      {"IIF(FLAG, NAME, SPACE(25))", 25},
      {"REPLICATE('AB',3)+CHR(65)", 7},
      {"BIG", 240},
      {"NAME+BIG", 240},
      {"TRIM(NAME)", -1},
      {"DTOC(BORN)", -1},
      {"IIF(FLAG, NAME, CITY)", -1},
  };
  // Each expression twice: with its length, and with a header five bytes off.
  std::vector<cdxtest::ForeignTag> tags;
  std::vector<std::string> want;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const int right = c.len < 0 ? 9 : c.len, wrong = right == 240 ? 235 : right + 5;
    tags.emplace_back("OK" + std::to_string(i), c.expr, "", right, 'C');
    tags.emplace_back("BAD" + std::to_string(i), c.expr, "", wrong, 'C');
    if (c.len >= 0)
      want.push_back("tag BAD" + std::to_string(i) + ": key length " + std::to_string(wrong) +
                     " but " + c.expr + " gives " + std::to_string(c.len) + " on the table");
  }
  enginetest::writeFile(path("t.cdx"), cdxtest::Foreign().build(tags));
  cdxcheck::Options o;
  o.ownWriter = false;
  auto problems = cdxcheck::checkCdx(path("t.cdx"), o).problems;
  std::sort(problems.begin(), problems.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(problems, want);
  // Without the table only the lengths that take no field's width are known.
  o.table = path("none.dbf");
  EXPECT_EQ(cdxcheck::checkCdx(path("t.cdx"), o).problems,
            (std::vector<std::string>{
                "tag BAD10: key length 15 but STR(AMOUNT) gives 10 on the table",
                "tag BAD11: key length 17 but STR(AMOUNT,12,2) gives 12 on the table",
                "tag BAD14: key length 12 but REPLICATE('AB',3)+CHR(65) gives 7 on the table",
                "tag BAD9: key length 35 but PADR(CITY,30) gives 30 on the table"}));
}

// A structural index written with the key lengths of the fields' old widths, beside a
// table whose NAME was narrowed or widened since: every tag on NAME is reported.
TEST_F(CdxCheckerTest, TagsKeepingTheOldWidthsAreReported) {
  for (const int width : {25, 40}) {
    SCOPED_TRACE(width);
    ASSERT_TRUE(engine::DBCREATE(
        path("t.dbf"), {{"NAME", "C", width, 0}, {"CITY", "C", 20, 0}, {"AMOUNT", "N", 12, 2}}));
    ASSERT_TRUE(engine::DBUSEAREA(true, "DBFCDX", path("t.dbf")));
    for (const char* name : {"GARCIA", "ABAD", "ZAPATA"}) {
      ASSERT_TRUE(engine::DBAPPEND());
      engine::FIELDPUT(1, std::string(name));
      engine::FIELDPUT(2, std::string("LUGO"));
    }
    ASSERT_TRUE(engine::buildStructuralIndex({{"NAME", "NAME", "", false, false, 30},
                                              {"UNAME", "UPPER(NAME)", "", false, false, 30},
                                              {"NAMECITY", "NAME+CITY", "", false, false, 50},
                                              {"CITY", "CITY", "", false, false, 20},
                                              {"AMOUNT", "AMOUNT", "", false, false, 0}}));
    engine::DBCLOSEAREA();
    const std::string w = std::to_string(width);
    // In the directory's order, by tag name.
    const std::vector<std::string> want = {
        "tag NAME: key length 30 but NAME gives " + w + " on the table",
        "tag NAMECITY: key length 50 but NAME+CITY gives " + std::to_string(width + 20) +
            " on the table",
        "tag UNAME: key length 30 but UPPER(NAME) gives " + w + " on the table"};
    EXPECT_EQ(cdxcheck::checkCdx(path("t.cdx")).problems, want);
  }
}

// The choices this engine's writer makes where the format leaves them open are checked
// on its own files, and not on files written elsewhere, which keep their writer's
// choices also after this engine maintained them.
TEST_F(CdxCheckerTest, OwnWriterChoicesAreCheckedOnlyUnderTheSwitch) {
  ASSERT_TRUE(engine::DBCREATE(path("t.dbf"), {{"NAME", "C", 10, 0}}));
  ASSERT_TRUE(engine::DBUSEAREA(true, "DBFCDX", path("t.dbf")));
  for (const char* name : {"GARCIA", "ABAD"}) {
    ASSERT_TRUE(engine::DBAPPEND());
    engine::FIELDPUT(1, std::string(name));
  }
  ASSERT_TRUE(engine::buildStructuralIndex({{"NAME", "NAME", "", false, false, 0}}));
  engine::DBCLOSEAREA();
  const std::string own = enginetest::readFile(path("t.cdx"));
  cdxcheck::Options strict, format;
  format.ownWriter = false;
  const auto good = cdxcheck::checkCdx(path("t.cdx"), strict);
  ASSERT_TRUE(good.ok()) << good.text();
  const size_t tag = good.tag("NAME")->header;
  struct Patch {
    size_t at;
    char byte;
    const char* problem;
  };
  const std::vector<Patch> patches = {
      {8 + 3, 17, "directory header: update counter not 0"},
      {tag + 8 + 3, 17, "tag header NAME: update counter not 0"},
      {tag + 4, 2, "tag header NAME: free list field not 0 in a tag header"},
      {tag + 20, 1, "tag header NAME: reserved bytes not zero"},
      {tag + 14, 0x68, "tag header NAME: FOR bit disagrees with the condition"},
      {14, char(0xE1), "directory header: options not 0xE0"},
  };
  for (const Patch& p : patches) {
    SCOPED_TRACE(p.problem);
    std::string bytes = own;
    bytes[p.at] = p.byte;
    enginetest::writeFile(path("t.cdx"), bytes);
    EXPECT_EQ(cdxcheck::checkCdx(path("t.cdx"), strict).problems,
              std::vector<std::string>{p.problem});
    EXPECT_TRUE(cdxcheck::checkCdx(path("t.cdx"), format).ok());
  }
  // A file laid out as another engine writes it, with its update counter: it passes the
  // format's checks, and only this engine's choices find fault with it.
  cdxtest::ForeignTag t("NAME", "NAME", "", 10, 'C');
  t.entries = {{"ABAD      ", 2}, {"GARCIA    ", 1}};
  enginetest::writeFile(path("t.cdx"), cdxtest::Foreign().build({t}));
  const auto foreign = cdxcheck::checkCdx(path("t.cdx"), format);
  EXPECT_TRUE(foreign.ok()) << foreign.text();
  const auto problems = cdxcheck::checkCdx(path("t.cdx"), strict).problems;
  EXPECT_NE(std::find(problems.begin(), problems.end(), "directory header: update counter not 0"),
            problems.end());
  // The command line checks the same way: strict by default, the format with --foreign.
  const auto run = [&](const std::string& args) {
    std::string out;
    FILE* p = ::popen((std::string(KELVO_CDX_CHECK) + " " + path("t.cdx") + args).c_str(), "r");
    if (!p) return std::make_pair(-1, out);
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int status = ::pclose(p);
    return std::make_pair(WIFEXITED(status) ? WEXITSTATUS(status) : -1, out);
  };
  const auto [strictExit, strictOut] = run("");
  EXPECT_EQ(strictExit, 1);
  EXPECT_NE(strictOut.find("directory header: update counter not 0\n"), std::string::npos);
  const auto [foreignExit, foreignOut] = run(" --foreign");
  EXPECT_EQ(foreignExit, 0) << foreignOut;
  EXPECT_EQ(foreignOut, "NAME NAME: 2 1\n");
}

}  // namespace
