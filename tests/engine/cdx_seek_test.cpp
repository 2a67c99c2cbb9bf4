// Soft seek in the work index: the character rules (prefix match, cut to the key
// length, trailing blanks count, empty text matches all, next greater key, else end
// of file) and the rule for a text sought in number, date and logical keys.
#include "cdx_test_util.h"
#include "rt/dates.h"

using namespace cdxtest;

namespace {

struct SeekCase {
  rt::Value sought;
  uint32_t recno;  // 0: end of file
  bool found;
};

void runSeeks(const std::vector<SeekCase>& cases) {
  for (const SeekCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.recno));
    engine::DBSEEK(c.sought);
    if (c.recno == 0) {
      EXPECT_TRUE(engine::EOF_());
      EXPECT_EQ(engine::RECNO(), engine::RECCOUNT() + 1);
    } else {
      EXPECT_FALSE(engine::EOF_());
      EXPECT_EQ(engine::RECNO(), c.recno);
    }
    EXPECT_EQ(engine::FOUND(), c.found);
  }
}

}  // namespace

TEST_F(CdxTest, CharacterSeekRules) {
  makeTable("t", {{"K", "C", 4, 0}});
  add({std::string("ABD")});   // 1
  add({std::string("ABCD")});  // 2
  add({std::string("ABA")});   // 3
  add({std::string("abc")});   // 4
  add({std::string("ABCD")});  // 5
  buildOn(1);
  runSeeks({
      {std::string("ABC"), 2, true},      // first of the matching keys, record order
      {std::string("ABB"), 2, false},     // next greater key
      {std::string("ABE"), 4, false},     // lower case sorts after every upper case
      {std::string("abd"), 0, false},     // nothing greater: end of file
      {std::string(""), 3, true},         // empty text matches the first key
      {std::string("ABC "), 2, false},    // the trailing blank counts: "ABCD" only follows
      {std::string("ABCDEFG"), 2, true},  // cut to the key length
      {std::string("ABA "), 3, true},     // stored keys are blank padded
      {std::string("a"), 4, true},
  });
}

TEST_F(CdxTest, SeekInNumberDateAndLogicalKeys) {
  {
    makeTable("n", {{"N", "N", 8, 2}});
    for (double v : {5.0, -3.5, 12.25, 0.0}) add({v});
    buildOn(1);
    runSeeks({
        {5.0, 1, true},
        {4.0, 1, false},
        {std::string("12.25"), 3, true},  // text: the number it begins with
        {std::string(" -3.5 kg"), 2, true},
        {std::string("   "), 2, true},     // blank text: first key
        {std::string("99"), 0, false},
        {std::string("abc"), 4, true},     // no number: 0
    });
  }
  engine::DBCLOSEALL();
  {
    makeTable("d", {{"D", "D", 8, 0}});
    add({rt::Date{rt::julianDay(2021, 5, 3)}});
    add({rt::Date{rt::julianDay(1990, 1, 1)}});
    buildOn(1);
    runSeeks({
        {rt::Date{rt::julianDay(2021, 5, 3)}, 1, true},
        {std::string("03-05-2021"), 1, true},
        {std::string("19900101"), 2, true},
        {std::string("02-01-1990"), 1, false},
        {std::string(""), 2, true},
    });
  }
  engine::DBCLOSEALL();
  {
    makeTable("l", {{"L", "L", 1, 0}});
    add({true});
    add({false});
    buildOn(1);
    runSeeks({
        {true, 1, true},
        {std::string("s"), 1, true},
        {std::string(".F."), 2, true},  // not a letter first: first key
        {std::string("No"), 2, true},
    });
  }
}

TEST_F(CdxTest, SeekUnderFilterPassesToNextRecordThatPasses) {
  makeTable("t", {{"K", "C", 3, 0}});
  for (const char* s : {"AAA", "BBB", "BBC", "CCC"}) add({std::string(s)});
  buildOn(1);
  engine::DBSETFILTER([] { return engine::RECNO() != 2 && engine::RECNO() != 3; }, "x");
  engine::DBSEEK(std::string("BB"));
  EXPECT_EQ(engine::RECNO(), 4u);
}
