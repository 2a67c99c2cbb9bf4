// The record grid's page model over the engine alone: no Qt in this test.
#include "kit/record_pager.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine_test_util.h"
#include "kit/record_cells.h"
#include "rt/settings.h"

namespace {

class RecordPagerTest : public enginetest::EngineTest {
 protected:
  // A table "T" of n records CODIGO "R00001" ... and NUM 1 ... n, open and current on
  // record 1.
  void openNumbered(int n) {
    const std::string p = path("t.dbf");
    ASSERT_TRUE(engine::DBCREATE(p, {{"CODIGO", "C", 8, 0}, {"NUM", "N", 6, 0}}));
    ASSERT_TRUE(engine::DBUSEAREA(true, "DBFCDX", p, "T", false, false));
    for (int i = 1; i <= n; ++i) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "R%05d", i);
      engine::DBAPPEND();
      engine::FIELDPUT(1, std::string(buf));
      engine::FIELDPUT(2, static_cast<double>(i));
    }
    engine::DBGOTOP();
  }
  static std::vector<uint32_t> recnos(const kit::RecordPager& pg) {
    std::vector<uint32_t> out;
    for (const auto& r : pg.rows()) out.push_back(r.recno);
    return out;
  }
  static std::vector<uint32_t> span(uint32_t from, uint32_t to, uint32_t step = 1) {
    std::vector<uint32_t> out;
    for (uint32_t r = from; r <= to; r += step) out.push_back(r);
    return out;
  }
};

// Each move's answer, the page it leaves and the record selected; the table's current
// record is never moved by a step.
TEST_F(RecordPagerTest, MovesReadOnlyThePageAndKeepTheCurrentRecord) {
  openNumbered(30);
  kit::RecordPager pg("T", {"CODIGO", "NUM"});
  pg.setRowsPerPage(5);
  pg.open();
  EXPECT_EQ(recnos(pg), span(1, 5));
  EXPECT_EQ(pg.value(), 1u);
  EXPECT_EQ(pg.rows()[2].cells, (std::vector<std::string>{"R00003", "3"}));

  using Step = bool (kit::RecordPager::*)();
  struct Case {
    const char* what;
    Step step;
    bool changed;
    uint32_t first, value;
  } cases[] = {
      {"down", &kit::RecordPager::down, true, 1, 2},
      {"end", &kit::RecordPager::end, true, 26, 30},
      {"down at the last record", &kit::RecordPager::down, false, 26, 30},
      {"up", &kit::RecordPager::up, true, 26, 29},
      {"home", &kit::RecordPager::home, true, 1, 1},
      {"up at the first record", &kit::RecordPager::up, false, 1, 1},
      {"page down to the bottom row", &kit::RecordPager::pageDown, true, 1, 5},
      {"page down from the bottom row", &kit::RecordPager::pageDown, true, 5, 9},
      {"page up to the top row", &kit::RecordPager::pageUp, true, 5, 5},
      {"page up from the top row", &kit::RecordPager::pageUp, true, 1, 1},
      {"page up on the first page", &kit::RecordPager::pageUp, false, 1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ((pg.*c.step)(), c.changed) << c.what;
    EXPECT_EQ(pg.rows().size(), 5u) << c.what;
    EXPECT_EQ(pg.rows().front().recno, c.first) << c.what;
    EXPECT_EQ(pg.value(), c.value) << c.what;
    EXPECT_EQ(engine::RECNO(), 1u) << c.what;
  }
  for (int i = 0; i < 4; ++i) pg.down();
  EXPECT_TRUE(pg.down());  // past the bottom row: the page moves by one record
  EXPECT_EQ(recnos(pg), span(2, 6));
  EXPECT_EQ(pg.value(), 6u);
  EXPECT_TRUE(pg.click(0));
  EXPECT_EQ(pg.value(), 2u);
  EXPECT_FALSE(pg.click(0));  // already selected
  EXPECT_FALSE(pg.click(5));  // no such row
}

// "Value" writes and the thumb, with and without a filter; the table goes to the record
// written, and back when the filter rejects it.
TEST_F(RecordPagerTest, ValueWritesAndTheThumbFollowTheFilter) {
  openNumbered(30);
  kit::RecordPager pg("T", {"CODIGO"});
  pg.setRowsPerPage(5);
  pg.open();
  EXPECT_TRUE(pg.setValue(15));
  EXPECT_EQ(recnos(pg), span(14, 18));  // r/2 - 1 records before it
  EXPECT_EQ(pg.value(), 15u);
  EXPECT_EQ(engine::RECNO(), 15u);
  const kit::RecordPager::Thumb th = pg.thumb();
  EXPECT_EQ(th.maximum, 30);
  EXPECT_EQ(th.position, 15);
  EXPECT_FALSE(pg.setValue(32));  // beyond the count plus one: nothing
  EXPECT_EQ(pg.value(), 15u);
  EXPECT_TRUE(pg.thumbReleased(10, 30));
  EXPECT_EQ(pg.value(), 10u);
  EXPECT_TRUE(pg.setValue(31));  // count plus one: no rows
  EXPECT_TRUE(pg.rows().empty());
  EXPECT_EQ(pg.value(), 0u);

  engine::DBSETFILTER([] { return engine::RECNO() % 2 == 0; }, "even");
  engine::DBGOTOP();
  pg.open();
  EXPECT_EQ(recnos(pg), span(2, 10, 2));
  engine::DBGOTO(3);
  EXPECT_FALSE(pg.setValue(7));  // rejected: the table goes back
  EXPECT_EQ(engine::RECNO(), 3u);
  EXPECT_EQ(pg.value(), 2u);
  EXPECT_TRUE(pg.setValue(8));
  EXPECT_EQ(recnos(pg), span(6, 14, 2));
  EXPECT_EQ(pg.value(), 8u);
  EXPECT_TRUE(pg.end());
  EXPECT_EQ(recnos(pg), span(22, 30, 2));
  EXPECT_EQ(pg.value(), 30u);
}

// Every operation selects the grid's own area and gives the earlier selection back;
// record sync moves the grid's table only while the setting is on.
TEST_F(RecordPagerTest, WorksOnItsOwnAreaAndSyncsOnlyWhenAsked) {
  openNumbered(12);
  const std::string other = path("o.dbf");
  ASSERT_TRUE(engine::DBCREATE(other, {{"X", "C", 1, 0}}));
  ASSERT_TRUE(engine::DBUSEAREA(true, "DBFCDX", other, "O", false, false));
  kit::RecordPager pg("T", {"NUM"});
  pg.setRowsPerPage(4);
  pg.open();
  EXPECT_TRUE(pg.end());
  EXPECT_EQ(engine::ALIAS(), "O");
  EXPECT_EQ(pg.value(), 12u);
  const bool was = rt::settings().gridSync;
  rt::settings().gridSync = false;
  pg.sync();
  engine::DBSELECTAREA("T");
  EXPECT_EQ(engine::RECNO(), 1u);
  rt::settings().gridSync = true;
  engine::DBSELECTAREA("O");
  pg.sync();
  EXPECT_EQ(engine::ALIAS(), "O");
  engine::DBSELECTAREA("T");
  EXPECT_EQ(engine::RECNO(), 12u);
  rt::settings().gridSync = was;
  EXPECT_EQ(pg.fieldType(0), "N");
  EXPECT_EQ(pg.fieldPos(0), 2);
  EXPECT_EQ(pg.rows().back().cells.front(), kit::recordCellText("N", 0, 12.0));
}

}  // namespace
