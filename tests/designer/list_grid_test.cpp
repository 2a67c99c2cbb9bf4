// The list grid control: rows of texts by name, selection rules, column layout.
#include "kit/list_grid.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QTableWidget>
#include <QTest>

#include "kit/error_box.h"
#include "kit/window.h"

namespace {

using kit::Var;

// Each test gets a fresh 600x400 window W_LG holding the four-column grid GRID; TearDown releases
// it, so no rows or selection carry over between tests.
class ListGridTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kit::WindowSpec w;
    w.name = "W_LG";
    w.width = 600;
    w.height = 400;
    kit::defineWindow(w);
    // The third member of each column is true only for Longitud and Decimales, and
    // ColumnsAndLayout expects exactly those cells (c >= 2) to be right-aligned. The grid is
    // defined with value 1 while it has no rows.
    kit::defineListGrid("W_LG", {.name = "GRID",
                                 .x = 10,
                                 .y = 10,
                                 .width = 520,
                                 .height = 300,
                                 .columns = {{"Nombre", 260, false},
                                             {"Tipo", 80, false},
                                             {"Longitud", 80, true},
                                             {"Decimales", 80, true}},
                                 .value = 1});
    // table_ stays null if the control's widget is not a QTableWidget, which is why
    // ColumnsAndLayout asserts on it before using it.
    table_ = qobject_cast<QTableWidget*>(kit::control("W_LG", "GRID")->widget());
  }
  void TearDown() override { kit::releaseWindow("W_LG"); }

  static void add(std::vector<std::string> row) {
    kit::doMethod("W_LG", "grid", "AddItem", {Var(std::move(row))});
  }
  // Value is a 1-based row number, and 0 means no row is selected.
  static int value() { return kit::getProperty("W_LG", "GRID", "Value").integer(); }
  // Item takes a 1-based row and returns one text per column; rows outside the grid, such as 0 or
  // 7, give four empty strings.
  static std::vector<std::string> item(int row) {
    return kit::getProperty("W_LG", "GRID", "Item", {row}).list();
  }

  QTableWidget* table_ = nullptr;
};

TEST_F(ListGridTest, ColumnsAndLayout) {
  ASSERT_NE(table_, nullptr);
  ASSERT_EQ(table_->columnCount(), 4);
  const char* headers[] = {"Nombre", "Tipo", "Longitud", "Decimales"};
  const int widths[] = {260, 80, 80, 80};
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(table_->horizontalHeaderItem(c)->text().toStdString(), headers[c]);
    EXPECT_EQ(table_->columnWidth(c), widths[c]);
  }
  EXPECT_EQ(table_->geometry(), QRect(10, 10, 520, 300));
  EXPECT_EQ(table_->editTriggers(), QAbstractItemView::NoEditTriggers);
  EXPECT_EQ(table_->selectionBehavior(), QAbstractItemView::SelectRows);
  EXPECT_EQ(table_->selectionMode(), QAbstractItemView::SingleSelection);
  EXPECT_TRUE(table_->showGrid());
  EXPECT_FALSE(table_->tabKeyNavigation());
  EXPECT_FALSE(table_->horizontalHeader()->sectionsClickable());
  const QPalette& p = table_->palette();
  // The inactive highlight matches the active one, so the selected row looks the same after the
  // grid loses focus.
  EXPECT_EQ(p.color(QPalette::Inactive, QPalette::Highlight),
            p.color(QPalette::Active, QPalette::Highlight));

  add({"NOMBRE", "C", " 30", " 0"});
  for (int c = 0; c < 4; ++c) {
    const QTableWidgetItem* it = table_->item(0, c);
    EXPECT_FALSE(it->flags() & Qt::ItemIsEditable);
    EXPECT_EQ(bool(it->textAlignment() & Qt::AlignRight), c >= 2) << c;
  }
}

// An empty grid defined with value 1 selects nothing; adding keeps the selection.
TEST_F(ListGridTest, SelectionRules) {
  // The value 1 given at definition does not select anything, because the grid had no rows then.
  EXPECT_EQ(value(), 0);
  add({"A", "C", "10", "0"});
  add({"B", "N", "8", "2"});
  EXPECT_EQ(value(), 0);
  kit::setProperty("W_LG", "GRID", "Value", 2);
  EXPECT_EQ(value(), 2);
  add({"C", "D", "8", "0"});
  EXPECT_EQ(value(), 2);
  EXPECT_EQ(kit::getProperty("W_LG", "GRID", "ItemCount").integer(), 3);

  kit::doMethod("W_LG", "GRID", "DeleteItem", {0});  // row 0 removes nothing
  EXPECT_EQ(kit::getProperty("W_LG", "GRID", "ItemCount").integer(), 3);
  // With rows A, B, C and row 2 selected, deleting row 2 leaves A and C, C now sits in row 2, and
  // nothing is selected.
  kit::doMethod("W_LG", "GRID", "DeleteItem", {2});  // the selected row
  EXPECT_EQ(value(), 0);
  EXPECT_EQ(item(2), (std::vector<std::string>{"C", "D", "8", "0"}));

  kit::setProperty("W_LG", "GRID", "Value", 2);
  // Row 2 (C) is selected and row 1 (A) is removed, so C moves up to row 1 and the selection moves
  // with it.
  kit::doMethod("W_LG", "GRID", "DeleteItem", {1});  // another row: the selection follows it
  EXPECT_EQ(value(), 1);
  EXPECT_EQ(item(1)[0], "C");
  kit::setProperty("W_LG", "GRID", "Value", 0);
  EXPECT_EQ(value(), 0);
  kit::doMethod("W_LG", "GRID", "DeleteAllItems");
  EXPECT_EQ(kit::getProperty("W_LG", "GRID", "ItemCount").integer(), 0);
  EXPECT_EQ(value(), 0);
}

TEST_F(ListGridTest, ItemsAndCellsOutsideTheGridAreEmptyAndUnchanged) {
  // The literal is split because "\xD1AME" would read A and E as more hex digits of the escape.
  add(
      {"\xD1"
       "AME",
       "C", "  6", " 2"});  // Windows-1252 bytes come back unchanged
  EXPECT_EQ(item(1), (std::vector<std::string>{"\xD1"
                                               "AME",
                                               "C", "  6", " 2"}));
  // The widget shows the Windows-1252 byte decoded, while Item returns the raw byte.
  EXPECT_EQ(table_->item(0, 0)->text(), QString::fromUtf8("ÑAME"));
  EXPECT_EQ(item(0), (std::vector<std::string>(4)));
  EXPECT_EQ(item(7), (std::vector<std::string>(4)));
  // Cell takes {row, column}, both 1-based; {0, 3} and {1, 9} fall outside the grid and change
  // nothing.
  kit::setPropertyAt("W_LG", "GRID", "Cell", {1, 3}, Var(" 30"));
  kit::setPropertyAt("W_LG", "GRID", "Cell", {0, 3}, Var("x"));
  kit::setPropertyAt("W_LG", "GRID", "Cell", {1, 9}, Var("x"));
  EXPECT_EQ(item(1), (std::vector<std::string>{"\xD1"
                                               "AME",
                                               "C", " 30", " 2"}));
  EXPECT_EQ(kit::getProperty("W_LG", "GRID", "Cell", {1, 4}).text(), " 2");
  // Setting a cell to a number instead of a text throws UsageError.
  EXPECT_THROW(kit::setPropertyAt("W_LG", "GRID", "Cell", {1, 3}, Var(5)), kit::UsageError);
}

TEST_F(ListGridTest, RightClickSelectsTheRowUnderTheMouse) {
  kit::window("W_LG")->show();
  add({"A", "C", "10", "0"});
  add({"B", "N", "8", "2"});
  // The short wait lets the shown grid lay out its rows so visualRect gives a real position.
  QTest::qWait(10);
  const QRect r = table_->visualRect(table_->model()->index(1, 0));
  // Model row 1 is 0-based, so the click should select grid row 2.
  QTest::mouseClick(table_->viewport(), Qt::RightButton, {}, r.center());
  EXPECT_EQ(value(), 2);
}

}  // namespace
