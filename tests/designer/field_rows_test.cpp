// The field-row text forms and how rows read back as a structure.
#include "designer/field_rows.h"

#include <gtest/gtest.h>

namespace designer {
namespace {

TEST(FieldRows, NumberTextsOfLoadedAndEnteredRows) {
  struct Case {
    long n;
    int width;
    const char* entered;
    const char* loaded;
  } cases[] = {
      {6, 3, "  6", "6"},      {30, 3, " 30", "30"}, {0, 3, "  0", "0"}, {999, 3, "999", "999"},
      {1000, 3, "***", "***"}, {2, 2, " 2", "2"},    {0, 2, " 0", "0"},  {100, 2, "**", "**"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(numberText(c.n, c.width), c.entered) << c.n;
    EXPECT_EQ(loadedNumberText(c.n, c.width), c.loaded) << c.n;
  }
}

TEST(FieldRows, TextReadsAsNumber) {
  struct Case {
    const char* text;
    long n;
  } cases[] = {{" 30", 30},  {"30", 30}, {"  6", 6}, {"", 0},   {"abc", 0},
               {"12x4", 12}, {"***", 0}, {" -5", 0}, {"007", 7}};
  for (const Case& c : cases) EXPECT_EQ(readNumber(c.text), c.n) << '"' << c.text << '"';
}

TEST(FieldRows, BothFormsReadBackAlike) {
  engine::FieldDesc f{"PRECIO", "N", 6, 2};
  FieldRow loaded = loadedRow(f);
  FieldRow entered = enteredRow("PRECIO", "N", 6, 2);
  EXPECT_EQ(loaded, (FieldRow{"PRECIO", "N", "6", "2"}));
  EXPECT_EQ(entered, (FieldRow{"PRECIO", "N", "  6", " 2"}));
  engine::Structure s = structureFromRows({loaded, entered}, {});
  ASSERT_EQ(s.size(), 2u);
  for (const auto& d : s) {
    EXPECT_EQ(d.len, 6);
    EXPECT_EQ(d.dec, 2);
  }
}

// A size shown as asterisks reads back as the loaded field's size, found by its name;
// a row whose size cannot be told is reported, never read as 0.
TEST(FieldRows, AsterisksReadBackAsTheLoadedSize) {
  engine::Structure loaded = {{"NOTA", "C", 1500, 0}, {"CORTO", "C", 5, 0}, {"RARO", "N", 20, 120}};
  engine::Structure wide = wideFields(loaded);
  ASSERT_EQ(wide.size(), 2u);
  std::vector<FieldRow> rows;
  for (const auto& f : loaded) rows.push_back(loadedRow(f));
  EXPECT_EQ(rows[0][2], "***");
  EXPECT_EQ(rows[2][3], "**");
  int unknown = -1;
  engine::Structure s = structureFromRows(rows, wide, &unknown);
  EXPECT_EQ(unknown, 0);
  EXPECT_EQ(s[0].len, 1500);
  EXPECT_EQ(s[1].len, 5);
  EXPECT_EQ(s[2].len, 20);
  EXPECT_EQ(s[2].dec, 120);

  // Names compare as the engine stores them; a row under a name with no wide field
  // cannot be told.
  rows[0][0] = "  nota";
  EXPECT_EQ(structureFromRows(rows, wide, &unknown)[0].len, 1500);
  EXPECT_EQ(unknown, 0);
  rows[1] = {"CORTO", "C", "***", "0"};
  structureFromRows(rows, wide, &unknown);
  EXPECT_EQ(unknown, 2);
}

TEST(FieldRows, FieldNamesCleanedAsTheEngineStoresThem) {
  EXPECT_EQ(cleanFieldName(" \tnombre  "), "NOMBRE");
  EXPECT_EQ(cleanFieldName("abcdefghijkl"), "ABCDEFGHIJ");
  EXPECT_EQ(cleanFieldName("a b"), "A B");
  EXPECT_EQ(cleanFieldName("   "), "");
  EXPECT_EQ(cleanFieldName("\xF1o"), "\xF1O");  // only a to z change case
}

}  // namespace
}  // namespace designer
