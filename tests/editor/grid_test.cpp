// The record grid on its own: cell texts, and the "Value" and "Refresh" rules over a
// table opened by the test, in a plain window (no editor handlers).
#include <gtest/gtest.h>

#include <QApplication>

#include "editor_fixture.h"
#include "kit/app.h"
#include "kit/controls.h"
#include "kit/error_box.h"
#include "kit/record_grid.h"
#include "rt/dates.h"
#include "rt/vars.h"

using namespace edtest;

TEST(RecordCellText, PerValueType) {
  struct Case {
    const char* type;
    int dec;
    rt::Value v;
    const char* text;
  };
  const Case cases[] = {
      {"C", 0, std::string("Ana   "), "Ana"},
      {"C", 0, std::string("     "), ""},
      {"C", 0, std::string("  lead"), "  lead"},
      {"N", 2, 3.5, "3.50"},
      {"N", 0, -42.0, "-42"},
      {"N", 2, -0.0, "0.00"},
      {"N", 3, 1234.5678, "1234.568"},
      {"F", 1, 2.25, "2.2"},
      {"D", 0, rt::Date{rt::julianDay(2024, 3, 5)}, "05-03-2024"},
      {"D", 0, rt::Date{}, "  -  -    "},
      {"L", 0, true, ".T."},
      {"L", 0, false, ".F."},
      {"M", 0, std::string("any memo text"), "<Memo>"},
      {"G", 0, std::string("\x01\x02"), "<Memo>"},
      {"T", 0, rt::Value{}, "Nil"},
      // Currency has four implied decimals whatever the descriptor's decimal count.
      {"Y", 0, 12.3456, "12.3456"},
      {"Y", 4, -7.5, "-7.5000"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(kit::recordCellText(c.type, c.dec, c.v), c.text) << c.type << " " << c.text;
}

TEST(RecordCellText, NumberMaskAndEditableTypes) {
  EXPECT_EQ(kit::numberMask(10, 2), "9999999.99");
  EXPECT_EQ(kit::numberMask(4, 2), "9.99");
  for (const char* t : {"C", "N", "F", "D", "L", "M"})
    EXPECT_TRUE(kit::recordFieldEditable(t)) << t;
  for (const char* t : {"G", "P", "W", "T", "I", "Y", "B", "V", "Q", "X"})
    EXPECT_FALSE(kit::recordFieldEditable(t)) << t;
}

namespace {

// A window with a grid "G" over the table `path` (one C field "CODIGO" in record order,
// work index built so that the order is CODIGO), shown so that it reads its first page.
class GridWindow {
 public:
  GridWindow(const std::string& path) {
    EXPECT_TRUE(engine::DBUSEAREA(true, "DBFCDX", path, "", false, false));
    EXPECT_TRUE(engine::DBCREATEINDEX("AUX1", engine::IndexKey{"CODIGO", 1}));
    kit::WindowSpec w;
    w.name = "Win_G";
    w.width = 600;
    w.height = 400;
    w.kind = kit::WindowKind::Standard;
    kit::defineWindow(w);
    kit::RecordGridSpec g;
    g.name = "G";
    g.x = 0;
    g.y = 0;
    g.width = 500;
    g.height = 200;
    g.workArea = engine::ALIAS();
    g.fields = {"CODIGO"};
    g.headers = {"CODIGO"};
    g.widths = {100};
    g.justify = {0};
    kit::defineRecordGrid("Win_G", g);
    kit::doMethod("Win_G", "", "Show");
  }
  ~GridWindow() {
    kit::releaseWindow("Win_G");
    engine::DBCLOSEALL();
  }
  int value() const { return kit::getProperty("Win_G", "G", "Value").integer(); }
  int row() const { return kit::getProperty("Win_G", "G", "SelectedRow").integer(); }
  int rows() const { return kit::getProperty("Win_G", "G", "RowsPerPage").integer(); }
  std::vector<int> recnos() const {
    std::vector<int> out;
    const int n = kit::getProperty("Win_G", "G", "ItemCount").integer();
    for (int r = 1; r <= n; ++r)
      out.push_back(kit::getProperty("Win_G", "G", "Recno", {r}).integer());
    return out;
  }
  void write(double n) { kit::setProperty("Win_G", "G", "Value", n); }
  void refresh() { kit::doMethod("Win_G", "G", "Refresh"); }
};

}  // namespace

TEST(RecordGrid, ValueWriteRules) {
  TempDir dir;
  makeNumbered(dir.file("g.dbf"), 30);
  GridWindow g(dir.file("g.dbf"));
  const int r = g.rows();
  ASSERT_GT(r, 4);
  ASSERT_LT(r, 30);
  EXPECT_EQ(g.value(), 1);
  EXPECT_EQ(g.row(), 1);

  struct Case {
    double n;
    int value;  // expected selection afterwards
    int row;
    int recno;  // table afterwards
  };
  const int mid = r / 2;
  const Case cases[] = {
      {15, 15, mid, 15},  // middle row of a page read r/2 - 1 records before
      {2, 2, 2, 2},       // fewer records precede: nearer the top
      {0, 2, 2, 2},       // 0 or less: nothing
      {-3, 2, 2, 2},
      {32, 2, 2, 2},      // beyond the count plus one: nothing
      {30, 30, mid, 30},  // last record: rows below it empty
      {31, 0, 0, 31},     // count plus one: every row removed, end-of-file position
      {7.9, 7, mid < 7 ? mid : 7, 7},
  };
  for (const Case& c : cases) {
    g.write(c.n);
    EXPECT_EQ(g.value(), c.value) << "n=" << c.n;
    EXPECT_EQ(g.row(), c.row) << "n=" << c.n;
    EXPECT_EQ(engine::RECNO(), static_cast<uint32_t>(c.recno)) << "n=" << c.n;
  }
  g.write(30);
  EXPECT_EQ(static_cast<int>(g.recnos().size()), mid);
  g.write(31);
  EXPECT_TRUE(g.recnos().empty());
  EXPECT_TRUE(engine::EOF_());
}

TEST(RecordGrid, ValueOfARejectedRecordLeavesEverything) {
  TempDir dir;
  makeNumbered(dir.file("g.dbf"), 10);
  GridWindow g(dir.file("g.dbf"));
  g.write(4);
  engine::DBSETFILTER([] { return engine::RECNO() % 2 == 0; }, "even");
  const std::vector<int> before = g.recnos();
  g.write(5);  // rejected
  EXPECT_EQ(g.value(), 4);
  EXPECT_EQ(g.recnos(), before);
  EXPECT_EQ(engine::RECNO(), 4u);  // the table went back
  g.write(6);
  EXPECT_EQ(g.value(), 6);
  EXPECT_EQ(g.recnos().front(), 2);
}

TEST(RecordGrid, RefreshKeepsTheScreenRowAndTheCurrentRecord) {
  TempDir dir;
  makeNumbered(dir.file("g.dbf"), 40);
  GridWindow g(dir.file("g.dbf"));
  g.write(20);
  const int row = g.row();
  engine::DBGOTO(3);  // the table's current record is not moved by a refresh
  g.refresh();
  EXPECT_EQ(g.value(), 20);
  EXPECT_EQ(g.row(), row);
  EXPECT_EQ(engine::RECNO(), 3u);
  EXPECT_EQ(g.recnos().front(), 20 - row + 1);
}

TEST(RecordGrid, RefreshFromTheTopRowPassesToTheNextRecordThatPasses) {
  TempDir dir;
  makeNumbered(dir.file("g.dbf"), 10);
  GridWindow g(dir.file("g.dbf"));
  // Top row selected (record 1), which the filter rejects.
  engine::DBSETFILTER([] { return engine::RECNO() > 3; }, "RECNO() > 3");
  g.refresh();
  EXPECT_EQ(g.recnos().front(), 4);
  EXPECT_EQ(g.value(), 0);  // record 1 is not among the rows
  EXPECT_EQ(engine::RECNO(), 1u);
  // At the end-of-file position with no row selected: from the first record, none selected.
  g.write(11);
  g.refresh();
  EXPECT_EQ(g.recnos().front(), 4);
  EXPECT_EQ(g.value(), 0);
  EXPECT_TRUE(engine::EOF_());
  // Nothing passes: every row removed.
  engine::DBSETFILTER([] { return false; }, ".F.");
  g.refresh();
  EXPECT_TRUE(g.recnos().empty());
}

TEST(RecordGrid, TypeErrorsAreUsageErrors) {
  TempDir dir;
  makeNumbered(dir.file("g.dbf"), 3);
  GridWindow g(dir.file("g.dbf"));
  EXPECT_THROW(kit::setProperty("Win_G", "G", "Value", std::string("1")), kit::UsageError);
  EXPECT_THROW(kit::setProperty("Win_G", "G", "AllowEdit", 1), kit::UsageError);
  EXPECT_THROW(kit::getProperty("Win_G", "G", "NoSuchProperty"), kit::UsageError);
  EXPECT_EQ(g.value(), 1);
}
