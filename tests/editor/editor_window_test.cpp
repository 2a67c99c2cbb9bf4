// The editor window: entry, caption, navigation, Alt letters, the grid's keys and
// in-place editing, closing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QToolBar>
#include <QToolButton>
#include <QLineEdit>
#include <QScrollBar>
#include <QTableWidget>
#include <QTest>
#include <QWheelEvent>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>

#include "editor/editar.h"
#include "editor_fixture.h"
#include "kit/app.h"
#include "kit/controls.h"
#include "kit/dialogs.h"
#include "kit/window.h"
#include "rt/codepage.h"
#include "rt/dates.h"
#include "rt/settings.h"
#include "rt/vars.h"

using namespace edtest;

namespace {

// A filter that no record passes, set through the filter button.
void rejectAll() {
  // The filter button asks for its text through the input-box hook; holding a reference to the
  // hook lets this function install a reply before the click and remove it afterwards, on the same
  // object the editor reads.
  auto& hook = kit::dialogHooks().inputBox;
  hook = [](const std::string&, const std::string&, const std::string&, bool) {
    return std::optional<std::string>("zzz");
  };
  clickTool("FILTRAR");
  // Clearing the hook right after the click matters because the hooks live for the whole test
  // process; if "zzz" stayed installed, any later input box in the same or a following test would
  // be answered with it.
  hook = nullptr;
}

}  // namespace

// makeTexts writes the texts in record order, so records 1, 2 and 3 hold "C", "A" and "B"; the
// editor shows them sorted on the first field, which puts "A" (record 2) on grid row 1, with grid
// rows and columns counted from 1.
TEST(EditorWindow, OpensOnTheFirstRecordOfTheWorkIndex) {
  TempDir dir;
  makeTexts(dir.file("letras.dbf"), {"C", "A", "B"});
  bool ran = false;
  // runEditor runs the callback while the editor window is open; the flag records that it ran at
  // all, because a failure before the window opens would skip every check inside it without any of
  // them failing.
  runEditor(dir.file("letras.dbf"), [&] {
    ran = true;
    EXPECT_EQ(gridRowCount(), 3);
    EXPECT_EQ(gridSelectedRow(), 1);
    EXPECT_EQ(gridValue(), 2);  // "A" is record 2
    EXPECT_EQ(gridCell(1, 1), "A");
    EXPECT_EQ(gridCell(3, 1), "C");
    // The table's record pointer must agree with the grid's selection, so RECNO gives the same
    // record 2 as gridValue.
    EXPECT_EQ(engine::RECNO(), 2u);
    EXPECT_EQ(QApplication::activeWindow(), kit::findWindow("Win_2"));
    EXPECT_FALSE(kit::findWindow("Win_1")->isEnabled());  // modal over the main window
    // Editing starts switched off; later tests turn it on with a first double click, with Enter in
    // the grid, or by setting AllowEdit directly.
    EXPECT_EQ(kit::getProperty("Win_2", "BR_1", "AllowEdit"), kit::Var(false));
    EXPECT_TRUE(kit::getProperty("Win_2", "BR_1", "Focused").logical());  // the grid has the focus
  });
  EXPECT_TRUE(ran);
  EXPECT_TRUE(errors().empty());
  // Once the window has closed, the main window must be usable again and every table released, or
  // later tests would start with leftover state.
  EXPECT_TRUE(kit::findWindow("Win_1")->isEnabled());
  EXPECT_FALSE(engine::USED());  // the release closed every table
}

TEST(EditorWindow, CaptionIsThePathUpperCased) {
  TempDir dir;
  makeTexts(dir.file("agenda.dbf"), {"X"});
  const std::string path = dir.file("agenda.dbf");
  runEditor(path, [&] {
    // The title is the whole path passed through rt::upper, not only the file name.
    EXPECT_EQ(kit::getProperty("Win_2", "", "Title"), kit::Var(rt::upper(path)));
    // The grid is 40 narrower than the window's 1024 and 130 shorter than 768, which gives the 984
    // x 638 that ControlsAsDefined checks.
    EXPECT_EQ(kit::getProperty("Win_2", "", "Width").integer(), 1024);
    EXPECT_EQ(kit::getProperty("Win_2", "BR_1", "Width").integer(), 1024 - 40);
    EXPECT_EQ(kit::getProperty("Win_2", "BR_1", "Height").integer(), 768 - 130);
  });
}

// Each width in ALONG is ten times the field length: C 30 gives 300, N 10 gives 100, D 8 gives 80,
// L 1 gives 10 and M 10 gives 100. AJUST is 1 only for the numeric field, whose cells are
// right-aligned.
TEST(EditorWindow, ColumnArraysFollowTheStructure) {
  TempDir dir;
  makeTable(dir.file("tipos.dbf"),
            {{"NOMBRE", "C", 30, 0},
             {"IMPORTE", "N", 10, 2},
             {"FECHA", "D", 8, 0},
             {"ACTIVO", "L", 1, 0},
             {"NOTAS", "M", 10, 0}},
            {{std::string("Ana")}});
  // The callback is empty because the arrays are read only after the window has closed; they stay
  // readable until the next run replaces them.
  runEditor(dir.file("tipos.dbf"), [] {});
  const editor::ColumnArrays& a = editor::columnArrays();
  EXPECT_EQ(a.ANOMB, (std::vector<std::string>{"NOMBRE", "IMPORTE", "FECHA", "ACTIVO", "NOTAS"}));
  EXPECT_EQ(a.AHDR, a.ANOMB);
  EXPECT_EQ(a.ALONG, (std::vector<int>{300, 100, 80, 10, 100}));
  EXPECT_EQ(a.AJUST, (std::vector<int>{0, 1, 0, 0, 0}));
  // A second run with fewer fields starts from fresh arrays.
  makeTexts(dir.file("uno.dbf"), {"A"});
  runEditor(dir.file("uno.dbf"), [] {});
  // The arrays are rebuilt, not appended to: after the five-field table, the one-field table
  // leaves exactly one name and one width, 100 for its ten-character field.
  EXPECT_EQ(editor::columnArrays().ANOMB, (std::vector<std::string>{"NOMBRE"}));
  EXPECT_EQ(editor::columnArrays().ALONG, (std::vector<int>{100}));
}

// The second record sets only NOMBRE, to three blanks, so its other fields stay empty. It sorts
// ahead of "Ana" because a blank sorts before a letter.
TEST(EditorWindow, CellTextsPerFieldType) {
  TempDir dir;
  makeTable(
      dir.file("tipos.dbf"),
      {{"NOMBRE", "C", 10, 0},
       {"IMPORTE", "N", 10, 2},
       {"FECHA", "D", 8, 0},
       {"ACTIVO", "L", 1, 0},
       {"NOTAS", "M", 10, 0}},
      {{std::string("Ana"), -3.5, rt::Date{rt::julianDay(2024, 3, 5)}, true, std::string("texto")},
       {std::string("   ")}});
  // Worked values: -3.5 in a field with 2 decimals shows as "-3.50"; the date 2024-03-05 shows day
  // first as "05-03-2024"; an empty date shows only its separators; an empty logical shows ".F.";
  // a memo shows "<Memo>" whatever it holds.
  runEditor(dir.file("tipos.dbf"), [] {
    // Sorted on NOMBRE: the blank record first.
    const std::vector<std::vector<std::string>> want = {
        {"", "0.00", "  -  -    ", ".F.", "<Memo>"},
        {"Ana", "-3.50", "05-03-2024", ".T.", "<Memo>"}};
    // gridCell counts rows and columns from 1; the failure message gives the 0-based r,c of the
    // pair that differs.
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < 5; ++c) EXPECT_EQ(gridCell(r + 1, c + 1), want[r][c]) << r << "," << c;
    QTableWidget* t = gridTable();
    ASSERT_NE(t, nullptr);
    // item() takes 0-based Qt indexes, so (0, 1) is the IMPORTE cell of the first row; only the
    // numeric column, the one with AJUST 1, is right-aligned.
    EXPECT_TRUE(t->item(0, 1)->textAlignment() & Qt::AlignRight);
    EXPECT_FALSE(t->item(0, 0)->textAlignment() & Qt::AlignRight);
    // The width in pixels of the first column is the ALONG value of a ten-character field.
    EXPECT_EQ(t->columnWidth(0), 100);
    EXPECT_EQ(t->horizontalHeaderItem(1)->text(), "IMPORTE");
  });
}

// The window's controls at their places, with their captions, images and tips.
TEST(EditorWindow, ControlsAsDefined) {
  TempDir dir;
  makeTable(dir.file("ctl.dbf"), {{"NOMBRE", "C", 10, 0}, {"EDAD", "N", 3, 0}},
            {{std::string("A"), 1.0}});
  runEditor(dir.file("ctl.dbf"), [] {
    // Returning nullptr for an unknown name lets the ASSERT below report which control is missing
    // instead of crashing.
    auto widget = [](const char* name) {
      kit::Control* c = kit::findControl("Win_2", name);
      return c ? c->widget() : nullptr;
    };
    struct Place {
      const char* name;
      int x, y, width, height;  // -1: not fixed (sized to the text)
    };
    // Col and Row are read through the kit's properties, while width and height come from the Qt
    // widget itself; the grid's 984 x 638 matches the window's size less its margins.
    for (const Place& p : {Place{"LABEL_1", 10, 60, -1, 21}, Place{"Control_1", 70, 60, 250, 24},
                           Place{"LABEL_2", 450, 60, -1, 21}, Place{"Combo_1", 510, 60, 250, -1},
                           Place{"LABEL_3", 880, 60, -1, 21}, Place{"FILTRAR", 940, 51, 38, 38},
                           Place{"BR_1", 10, 90, 984, 638}}) {
      QWidget* w = widget(p.name);
      ASSERT_NE(w, nullptr) << p.name;
      EXPECT_EQ(kit::getProperty("Win_2", p.name, "Col").integer(), p.x) << p.name;
      EXPECT_EQ(kit::getProperty("Win_2", p.name, "Row").integer(), p.y) << p.name;
      // A width of -1 is left unchecked here; the labels' widths are checked against their text in
      // the next loop.
      if (p.width > 0) {
        EXPECT_EQ(w->width(), p.width) << p.name;
      }
      if (p.height > 0) {
        EXPECT_EQ(w->height(), p.height) << p.name;
      }
    }
    for (auto [name, text] : {std::pair{"LABEL_1", "Buscar:"}, std::pair{"LABEL_2", "Ordenar:"},
                              std::pair{"LABEL_3", "Filtrar:"}}) {
      auto* l = qobject_cast<QLabel*>(widget(name));
      ASSERT_NE(l, nullptr) << name;
      EXPECT_EQ(l->text(), text);
      // A label sized to its text must be at least as wide as the text's horizontal advance in its
      // own font, or the caption would be clipped.
      EXPECT_GE(l->width(), l->fontMetrics().horizontalAdvance(l->text())) << name;
    }
    // At most 255 characters can be typed into the search box.
    QTest::keyClicks(widget("Control_1"), QString(260, 'a'));
    EXPECT_EQ(kit::getProperty("Win_2", "Control_1", "Value").text(), std::string(255, 'a'));
    auto* combo = qobject_cast<QComboBox*>(widget("Combo_1"));
    ASSERT_NE(combo, nullptr);
    // The sort list holds the field names in the table's structure order, and the first field, the
    // one the grid opens sorted on, is selected.
    EXPECT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->itemText(0), "NOMBRE");
    EXPECT_EQ(combo->itemText(1), "EDAD");
    EXPECT_EQ(combo->currentIndex(), 0);
    auto* filtrar = qobject_cast<QAbstractButton*>(widget("FILTRAR"));
    ASSERT_NE(filtrar, nullptr);
    // The filter button has no caption, only an image; its tooltip carries the meaning.
    EXPECT_TRUE(filtrar->text().isEmpty());
    EXPECT_FALSE(filtrar->icon().isNull());
    EXPECT_EQ(filtrar->toolTip(), "Seleccionar registros");

    // The toolbar: nine buttons of 59 x 35 or more with 20 x 20 images, captions under them
    // shown whole, no tips,
    // one separator between "ULTIMO" and "NUEVO".
    const char* captions[] = {"Primero", "Anterior", "Siguiente", "Ultimo", "Nuevo",
                              "Borrar",  "ZAP",      "Undelete",  "Cerrar"};
    // Two control names differ from their captions: "DELE" carries "Borrar" and "RECUPERAR"
    // carries "Undelete"; lookups go by control name.
    const char* names[] = {"PRIMERO", "ANTERIOR", "SIGUIENTE", "ULTIMO", "NUEVO",
                           "DELE",    "ZAP",      "RECUPERAR", "CERRAR"};
    for (int i = 0; i < 9; ++i) {
      auto* b = qobject_cast<QToolButton*>(widget(names[i]));
      ASSERT_NE(b, nullptr) << names[i];
      EXPECT_EQ(b->text(), captions[i]);
      // 59 x 35 at least; larger only as far as the image and the caption under it need.
      EXPECT_EQ(b->size(), b->sizeHint().expandedTo(QSize(59, 35))) << names[i];
      EXPECT_EQ(b->iconSize(), QSize(20, 20)) << names[i];
      EXPECT_FALSE(b->icon().isNull()) << names[i];
      EXPECT_EQ(b->toolButtonStyle(), Qt::ToolButtonTextUnderIcon) << names[i];
      EXPECT_TRUE(b->toolTip().isEmpty()) << names[i];
      // No toolbar button takes the focus, which keeps them out of the tab order checked in
      // TabOrderAndResizing, where Tab goes from FILTRAR straight to the grid.
      EXPECT_EQ(b->focusPolicy(), Qt::NoFocus) << names[i];
    }
    // The buttons sit inside a QToolBar, so the separator appears as an action in that toolbar's
    // list rather than as a control.
    auto* bar = qobject_cast<QToolBar*>(widget("ULTIMO")->parentWidget());
    ASSERT_NE(bar, nullptr);
    std::vector<int> separators;
    const QList<QAction*> actions = bar->actions();
    for (int i = 0; i < actions.size(); ++i)
      if (actions[i]->isSeparator()) separators.push_back(i);
    // Index 4 means the separator follows the four movement buttons (indexes 0 to 3) and comes
    // before NUEVO at 5; a single entry also shows there is no other separator.
    EXPECT_EQ(separators, (std::vector<int>{4}));
  });
}

TEST(EditorWindow, TabOrderAndResizing) {
  TempDir dir;
  makeTexts(dir.file("tab.dbf"), {"A", "B"});
  runEditor(dir.file("tab.dbf"), [] {
    focusControl("Control_1");
    // Each Tab must land on the next control, and the fourth Tab wraps from the grid back to the
    // search box.
    for (const char* next : {"Combo_1", "FILTRAR", "BR_1", "Control_1"}) {
      key(Qt::Key_Tab);
      EXPECT_TRUE(kit::getProperty("Win_2", next, "Focused").logical()) << next;
    }
    // A larger window: the toolbar follows its width, the grid keeps its size.
    kit::setProperty("Win_2", "", "Width", 1200);
    // Processing events delivers the resize before the sizes are read; without it the old geometry
    // would still be reported.
    QApplication::processEvents();
    // The grid keeps its 984 x 638 after the window widens to 1200, while the toolbar's width
    // above 1100 shows that it stretches with the window.
    EXPECT_EQ(kit::getProperty("Win_2", "BR_1", "Width").integer(), 984);
    EXPECT_EQ(kit::getProperty("Win_2", "BR_1", "Height").integer(), 638);
    EXPECT_GT(kit::getProperty("Win_2", "ToolBar_1", "Width").integer(), 1100);
  });
}

// ---- navigation buttons --------------------------------------------------------

struct NavCase {
  // Used as the test-name suffix by the name generator below and printed by PrintTo.
  const char* name;
  int records;         // numbered records R00001...
  bool rejectAll;      // a filter that passes nothing
  const char* before;  // button pressed first ("" none)
  const char* button;
  int value;        // expected grid value (0: no row, table at the end-of-file position)
  int selectedRow;  // expected row; -1: the middle row r / 2
};

// GoogleTest finds this overload through argument-dependent lookup and uses it whenever a
// parameter has to be printed, so failure messages show the case name instead of the struct's
// bytes.
void PrintTo(const NavCase& c, std::ostream* os) {
  *os << c.name;
}

// The fixture is empty; TestWithParam only supplies GetParam for the parameterised test.
class Navigation : public ::testing::TestWithParam<NavCase> {};

TEST_P(Navigation, EndsWithTableAndGridInStep) {
  const NavCase& c = GetParam();
  TempDir dir;
  // A count of 0 gives a table with no records, which the Empty cases rely on.
  makeNumbered(dir.file("nav.dbf"), c.records);
  runEditor(dir.file("nav.dbf"), [&] {
    // The order is fixed: the filter first, then the optional earlier button, then the button
    // under test, so each button is pressed on the state the case describes.
    if (c.rejectAll) rejectAll();
    if (*c.before) clickTool(c.before);
    clickTool(c.button);
    EXPECT_EQ(gridValue(), c.value);
    // Value 0 means no row is selected and the pointer is past the end: on an empty table RECCOUNT
    // is 0, so RECNO is 1; with all 5 records filtered out, RECNO is 6.
    if (c.value == 0) {
      EXPECT_EQ(gridRowCount(), 0);
      EXPECT_TRUE(engine::EOF_());
      EXPECT_EQ(engine::RECNO(), engine::RECCOUNT() + 1);
    } else {
      EXPECT_EQ(engine::RECNO(), static_cast<uint32_t>(c.value));
      // -1 stands for the middle row, where ULTIMO places the last record of a table longer than
      // one page.
      const int row = c.selectedRow == -1 ? gridRowsPerPage() / 2 : c.selectedRow;
      EXPECT_EQ(gridSelectedRow(), row);
    }
  });
}

// The first eight cases cover the four movement buttons on an empty table and on a table whose
// records are all filtered out. Then come the edges: ANTERIOR on record 1 stays on 1, SIGUIENTE on
// record 5 of 5 stays on 5, and with five records on one page the selected row equals the record
// number.
INSTANTIATE_TEST_SUITE_P(
    Cases, Navigation,
    ::testing::Values(NavCase{"EmptyPrimero", 0, false, "", "PRIMERO", 0, 0},
                      NavCase{"EmptyAnterior", 0, false, "", "ANTERIOR", 0, 0},
                      NavCase{"EmptySiguiente", 0, false, "", "SIGUIENTE", 0, 0},
                      NavCase{"EmptyUltimo", 0, false, "", "ULTIMO", 0, 0},
                      NavCase{"NothingPassesPrimero", 5, true, "", "PRIMERO", 0, 0},
                      NavCase{"NothingPassesAnterior", 5, true, "", "ANTERIOR", 0, 0},
                      NavCase{"NothingPassesSiguiente", 5, true, "", "SIGUIENTE", 0, 0},
                      NavCase{"NothingPassesUltimo", 5, true, "", "ULTIMO", 0, 0},
                      NavCase{"PrimeroFromLast", 5, false, "ULTIMO", "PRIMERO", 1, 1},
                      NavCase{"AnteriorOnFirst", 5, false, "PRIMERO", "ANTERIOR", 1, 1},
                      NavCase{"SiguienteOnLast", 5, false, "ULTIMO", "SIGUIENTE", 5, 5},
                      NavCase{"SiguienteInTheMiddle", 5, false, "PRIMERO", "SIGUIENTE", 2, 2},
                      NavCase{"UltimoOnALongTable", 200, false, "", "ULTIMO", 200, -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EditorWindow, UltimoLeavesTheRowsBelowTheLastRecordEmpty) {
  TempDir dir;
  makeNumbered(dir.file("nav.dbf"), 200);
  runEditor(dir.file("nav.dbf"), [] {
    clickTool("ULTIMO");
    // r is the number of rows one page of the grid shows; the later checks are expressed in terms
    // of it.
    const int r = gridRowsPerPage();
    ASSERT_GT(r, 4);
    // With 200 records, ULTIMO puts record 200 on the middle row, so there are only r / 2 filled
    // rows and the grid's last record number is 200.
    EXPECT_EQ(gridRowCount(), r / 2);  // the last record on the middle row, nothing below
    EXPECT_EQ(gridRecnos().back(), 200);
    // Thumb lists the range and the position. With 200 records the range stops at 100
    // (ThumbRangeFollowsTheKeyCount shows 10 for 10 records), and on the last record the thumb is
    // at 100. The emptiness check fails on its own if the property is missing.
    EXPECT_FALSE(kit::getProperty("Win_2", "BR_1", "Thumb").list().empty());
    EXPECT_EQ(kit::getProperty("Win_2", "BR_1", "Thumb").list(),
              (std::vector<std::string>{"1", "100", "100"}));
  });
}

// ---- Alt letters ----------------------------------------------------------------

struct AltCase {
  const char* name;
  const char* focus;  // "Control_1" or "BR_1"
  // The Qt key code pressed together with Alt.
  int key;
  int startRecord;  // written to the grid first
  int value;        // expected grid value afterwards
  int count;        // expected record count
};

// Lets GoogleTest print a case by its name in failure messages.
void PrintTo(const AltCase& c, std::ostream* os) {
  *os << c.name;
}

class AltLetters : public ::testing::TestWithParam<AltCase> {};

TEST_P(AltLetters, RunTheirButtonWhicheverControlHasTheFocus) {
  const AltCase& c = GetParam();
  TempDir dir;
  makeNumbered(dir.file("alt.dbf"), 5);
  runEditor(dir.file("alt.dbf"), [&] {
    // Writing Value moves the grid's selection and the record pointer before the focus is placed,
    // so each case starts from a known record.
    kit::setProperty("Win_2", "BR_1", "Value", c.startRecord);
    if (std::string(c.focus) == "BR_1")
      focusGrid();
    else
      focusControl(c.focus);
    // If the focus did not land where the case asks, the Alt key would test a different control,
    // so the test stops here.
    ASSERT_TRUE(kit::getProperty("Win_2", c.focus, "Focused").logical());
    key(c.key, Qt::AltModifier);
    EXPECT_EQ(gridValue(), c.value);
    EXPECT_EQ(static_cast<int>(engine::RECCOUNT()), c.count);
    // Value 0 means no record is selected, and then the pointer is one past the count. After ZAP
    // the count is 0, so RECNO is 1.
    EXPECT_EQ(static_cast<int>(engine::RECNO()), c.value ? c.value : c.count + 1);
  });
}

// S, A, P, U, N and Z run SIGUIENTE, ANTERIOR, PRIMERO, ULTIMO, NUEVO and ZAP. For example, N from
// the grid appends record 6 and selects it, raising the count to 6, while A from record 3 in the
// grid only steps back to 2 and adds no record.
INSTANTIATE_TEST_SUITE_P(
    Cases, AltLetters,
    ::testing::Values(AltCase{"SiguienteFromSearchBox", "Control_1", Qt::Key_S, 2, 3, 5},
                      AltCase{"AnteriorFromSearchBox", "Control_1", Qt::Key_A, 2, 1, 5},
                      AltCase{"PrimeroFromGrid", "BR_1", Qt::Key_P, 4, 1, 5},
                      AltCase{"AnteriorFromGridAppendsNothing", "BR_1", Qt::Key_A, 3, 2, 5},
                      AltCase{"UltimoIsAltU", "BR_1", Qt::Key_U, 1, 5, 5},
                      AltCase{"NuevoFromGrid", "BR_1", Qt::Key_N, 1, 6, 6},
                      AltCase{"ZapFromSearchBox", "Control_1", Qt::Key_Z, 1, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- keys and mouse in the grid -------------------------------------------------

TEST(EditorGrid, DeleteKeyChangesNothing) {
  TempDir dir;
  makeNumbered(dir.file("del.dbf"), 5);
  runEditor(dir.file("del.dbf"), [] {
    kit::setProperty("Win_2", "BR_1", "Value", 3);
    focusGrid();
    // Delete in the grid neither marks the selected record nor removes it; the selection, the
    // count and the deleted flag are all unchanged.
    key(Qt::Key_Delete);
    EXPECT_EQ(gridValue(), 3);
    EXPECT_EQ(engine::RECCOUNT(), 5u);
    EXPECT_FALSE(engine::DELETED());
  });
  // Reading the file back after the window has closed checks the disk as well: no deletion flag
  // was written for any of the five records.
  const FileTable t = readBack(dir.file("del.dbf"));
  // readBack's error text is printed if it could not read the five records back.
  ASSERT_EQ(t.count, 5) << t.error;
  for (const auto& r : t.records) EXPECT_FALSE(r.deleted);
}

struct KeyCase {
  const char* name;
  // A record number written to Value before any key is pressed (0 leaves the grid as it opened).
  int start;              // record written to "Value" first (0: as opened)
  std::vector<int> keys;  // keys pressed in the grid
  int value;              // expected selection
  // The record expected on the top row.
  int firstRow;           // expected record on the top row (0: r-dependent, see below)
};

// Prints the case by its name in failure messages.
void PrintTo(const KeyCase& c, std::ostream* os) {
  *os << c.name;
}

class GridKeys : public ::testing::TestWithParam<KeyCase> {};

// 100 records in record order; the page geometry is checked against r.
TEST_P(GridKeys, MoveSelectionAndPage) {
  const KeyCase& c = GetParam();
  TempDir dir;
  makeNumbered(dir.file("keys.dbf"), 100);
  runEditor(dir.file("keys.dbf"), [&] {
    const int r = gridRowsPerPage();
    // Needs a page of more than four rows so that the page-relative values below are distinct
    // record numbers.
    ASSERT_GT(r, 4);
    if (c.start) kit::setProperty("Win_2", "BR_1", "Value", c.start);
    focusGrid();
    for (int k : c.keys) key(k);
    // Values below 0 are counted from r: -1 = r, -2 = r + 1, -3 = 2r - 1.
    auto resolve = [r](int v) {
      // -4 is 100 - r + 1, the record on the top row when record 100 sits on the bottom row; with
      // r = 20 that is 81, so records 81 to 100 fill the page.
      return v == -1 ? r : v == -2 ? r + 1 : v == -3 ? 2 * r - 1 : v == -4 ? 100 - r + 1 : v;
    };
    EXPECT_EQ(gridValue(), resolve(c.value));
    EXPECT_EQ(static_cast<int>(engine::RECNO()), resolve(c.value));
    // A firstRow of 0 skips the top-row check for that case.
    if (c.firstRow) {
      EXPECT_EQ(gridRecnos().front(), resolve(c.firstRow));
    }
  });
}

// Traced with r = 20: PageDown selects record 20 on the bottom row; a further Down selects 21 and
// scrolls one row, so 2 is on top; a second PageDown selects 39 (2r - 1) with 20 on top, the old
// bottom row becoming the new top. End puts record 100 on the bottom row, unlike ULTIMO, which
// puts the last record on the middle row.
INSTANTIATE_TEST_SUITE_P(
    Cases, GridKeys,
    ::testing::Values(
        KeyCase{"DownSelectsNextRow", 0, {Qt::Key_Down}, 2, 1},
        KeyCase{"DownOnTheBottomRowMovesThePage", 0, {Qt::Key_PageDown, Qt::Key_Down}, -2, 2},
        KeyCase{"UpOnTheTopRowMovesThePageBack",
                0,
                {Qt::Key_PageDown, Qt::Key_Down, Qt::Key_PageUp, Qt::Key_Up},
                1,
                1},
        KeyCase{"UpOnTheFirstRecordStays", 0, {Qt::Key_Up}, 1, 1},
        KeyCase{"PageDownSelectsTheBottomRow", 0, {Qt::Key_PageDown}, -1, 1},
        KeyCase{
            "SecondPageDownReadsFromTheBottomRow", 0, {Qt::Key_PageDown, Qt::Key_PageDown}, -3, -1},
        KeyCase{"PageUpOnTheTopRowGoesBackRMinusOne",
                0,
                {Qt::Key_PageDown, Qt::Key_PageDown, Qt::Key_PageUp, Qt::Key_PageUp},
                1,
                1},
        KeyCase{"PageUpNearTheTopStopsAtTheFirstRecord",
                10,
                {Qt::Key_PageUp, Qt::Key_PageUp, Qt::Key_PageUp},
                1,
                1},
        KeyCase{"EndSelectsTheLastRecord", 0, {Qt::Key_End}, 100, -4},
        KeyCase{"DownOnTheLastRecordStays", 0, {Qt::Key_End, Qt::Key_Down}, 100, -4},
        KeyCase{"HomeGoesToTheFirstRecord", 50, {Qt::Key_Home}, 1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EditorGrid, WheelClickAndScrollBar) {
  TempDir dir;
  makeNumbered(dir.file("wheel.dbf"), 250);
  runEditor(dir.file("wheel.dbf"), [] {
    focusGrid();
    QTableWidget* t = gridTable();
    ASSERT_NE(t, nullptr);
    // Each wheel message is one Down (towards the user) or one Up.
    QWheelEvent down(QPointF(50, 50), t->viewport()->mapToGlobal(QPointF(50, 50)), QPoint(),
                     QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    // The event goes straight to the viewport and is handled before sendEvent returns. An angle
    // delta of -120 is one notch towards the user, so two of them move from record 1 to 3.
    QApplication::sendEvent(t->viewport(), &down);
    QApplication::sendEvent(t->viewport(), &down);
    EXPECT_EQ(gridValue(), 3);
    QWheelEvent up(QPointF(50, 50), t->viewport()->mapToGlobal(QPointF(50, 50)), QPoint(),
                   QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(t->viewport(), &up);
    EXPECT_EQ(gridValue(), 2);
    // The records are shown in record order, so grid row 5 holds record 5; the click moves the
    // record pointer as well.
    clickRow(5);
    EXPECT_EQ(gridValue(), 5);
    EXPECT_EQ(engine::RECNO(), 5u);
    {
      QTableWidget* tw = gridTable();
      // Qt's row index 3 is grid row 4, which holds record 4.
      const QPoint p = tw->visualRect(tw->model()->index(3, 0)).center();
      QTest::mouseClick(tw->viewport(), Qt::RightButton, Qt::NoModifier, p);
      EXPECT_EQ(gridValue(), 4);  // a right click selects too
      // Selection goes back to record 5, so the scroll bar checks below start from a known record.
      clickRow(5);
    }

    // The bar: arrows and page areas act as keys; the thumb maps 1..100 onto the keys.
    QScrollBar* bar = kit::control("Win_2", "BR_1")
                          ->widget()
                          ->findChild<QScrollBar*>(QString(), Qt::FindDirectChildrenOnly);
    // The bar is looked up as a direct child of the grid control's widget, not inside the table.
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->minimum(), 1);
    EXPECT_EQ(bar->maximum(), 100);
    // The thumb position is record × 100 / count in integer arithmetic, and never below 1: 5 × 100
    // / 250 = 2.
    EXPECT_EQ(bar->value(), 5 * 100 / 250 < 1 ? 1 : 5 * 100 / 250);
    // One step down on the bar acts like the Down key: record 5 becomes 6.
    bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(gridValue(), 6);
    struct ThumbCase {
      int position;
      int record;
    };
    // t = position * 250 / 100: the record at place t from the top in the upper half,
    // c - t places before the last one in the lower half.
    for (ThumbCase tc : {ThumbCase{1, 2}, ThumbCase{40, 100}, ThumbCase{50, 125},
                         ThumbCase{51, 127}, ThumbCase{100, 250}}) {
      // Marking the slider down, moving it and then releasing it acts like dragging the thumb; the
      // grid is checked only after the release. Worked: position 40 gives t = 100, record 100;
      // position 51 gives t = 127, and 250 - 127 = 123 places before the last record is record
      // 127.
      bar->setSliderDown(true);
      bar->setSliderPosition(tc.position);
      bar->setSliderDown(false);
      EXPECT_EQ(gridValue(), tc.record) << "thumb " << tc.position;
      EXPECT_EQ(engine::RECNO(), static_cast<uint32_t>(tc.record));
    }
  });
}

TEST(EditorGrid, ThumbRangeFollowsTheKeyCount) {
  TempDir dir;
  makeNumbered(dir.file("small.dbf"), 10);
  runEditor(dir.file("small.dbf"), [] {
    // With 10 records the thumb range is 1 to 10, one step per record, so Value 7 puts the thumb
    // at 7.
    kit::setProperty("Win_2", "BR_1", "Value", 7);
    EXPECT_EQ(kit::getProperty("Win_2", "BR_1", "Thumb").list(),
              (std::vector<std::string>{"1", "10", "7"}));
    QScrollBar* bar = kit::control("Win_2", "BR_1")
                          ->widget()
                          ->findChild<QScrollBar*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(bar, nullptr);
    // The positions map one to one onto records here, including both ends of the range.
    for (int pos : {1, 3, 5, 6, 10}) {
      bar->setSliderDown(true);
      bar->setSliderPosition(pos);
      bar->setSliderDown(false);
      EXPECT_EQ(gridValue(), pos) << "thumb " << pos;
    }
  });
}

// ---- in-place editing ------------------------------------------------------------

TEST(EditorGrid, FirstDoubleClickSwitchesEditingOnSecondEdits) {
  TempDir dir;
  makeTexts(dir.file("dbl.dbf"), {"ANA", "LUIS"});
  runEditor(dir.file("dbl.dbf"), [] {
    // On a grid that is not in editing mode, the first double click only selects the row and
    // switches editing on; no editing window opens.
    doubleClickCell(2, 1);
    EXPECT_EQ(gridValue(), 2);
    EXPECT_TRUE(kit::getProperty("Win_2", "BR_1", "AllowEdit").logical());
    EXPECT_FALSE(kit::isWindowDefined("_InPlaceEdit"));
    bool opened = false;
    // The callback is registered before the double click that opens the modal editing window; the
    // check that follows the click shows it has run by the time doubleClickCell returns.
    whenWindow("_InPlaceEdit", [&] {
      opened = true;
      auto* le = qobject_cast<QLineEdit*>(QApplication::focusWidget());
      ASSERT_NE(le, nullptr);
      EXPECT_EQ(le->text(), "LUIS");
      // The line edit accepts at most the field's length, 10 characters, as in the ALONG value of
      // 100 for a makeTexts field.
      EXPECT_EQ(le->maxLength(), 10);
      // The editing window is modal over the editor window.
      EXPECT_FALSE(kit::findWindow("Win_2")->isEnabled());
      key(Qt::Key_Escape);
    });
    doubleClickCell(2, 1);
    EXPECT_TRUE(opened);
    EXPECT_FALSE(kit::isWindowDefined("_InPlaceEdit"));
    EXPECT_EQ(gridCell(2, 1), "LUIS");  // Esc keeps the value
    QApplication::processEvents();      // the window's activation arrives as an event
    EXPECT_TRUE(kit::getProperty("Win_2", "BR_1", "Focused").logical());
  });
  // The file is read after the window has closed; the cancelled edit wrote nothing, so record 2
  // still holds "LUIS".
  const FileTable t = readBack(dir.file("dbl.dbf"));
  ASSERT_EQ(t.records.size(), 2u) << t.error;
  EXPECT_EQ(t.records[1].values[0], "LUIS");
}

TEST(EditorGrid, EnterRunsAcrossTheColumnsAndWritesAtOnce) {
  TempDir dir;
  makeTable(dir.file("run.dbf"),
            {{"NOMBRE", "C", 10, 0},
             {"EDAD", "N", 3, 0},
             {"SALDO", "N", 8, 2},
             {"ALTA", "D", 8, 0},
             {"ACTIVO", "L", 1, 0}},
            {{std::string("ANA"), 30.0, 1.5, rt::Date{rt::julianDay(2020, 1, 2)}, false}});
  runEditor(dir.file("run.dbf"), [&] {
    focusGrid();
    key(Qt::Key_Return);  // switches editing on
    EXPECT_TRUE(kit::getProperty("Win_2", "BR_1", "AllowEdit").logical());
    EXPECT_FALSE(kit::isWindowDefined("_InPlaceEdit"));
    int edited = 0;
    // Each editor in turn: type the new value and confirm with Enter (Ctrl+W once).
    std::function<void()> next;
    // Selecting all first makes the typed text replace the old value instead of being added to it.
    auto text = [&](const QString& v, bool ctrlW) {
      auto* le = qobject_cast<QLineEdit*>(QApplication::focusWidget());
      ASSERT_NE(le, nullptr);
      le->selectAll();
      typeText(v);
      ++edited;
      // The next step is registered before confirming, because confirming one column opens the
      // next column's editing window straight away.
      whenWindow("_InPlaceEdit", next);
      if (ctrlW)
        key(Qt::Key_W, Qt::ControlModifier);
      else
        key(Qt::Key_Return);
    };
    // One step per column. The numeric editor shows SALDO formatted with its 2 decimals ("1.50"),
    // the date column uses a date editor, and the logical column a combo box whose ".F." becomes
    // ".T." at index 0. The last step registers nothing more, so the run ends after the fifth
    // column.
    std::vector<std::function<void()>> steps = {
        [&] { text("BEATRIZ", false); }, [&] { text("41", true); },
        [&] {
          auto* le = qobject_cast<QLineEdit*>(QApplication::focusWidget());
          ASSERT_NE(le, nullptr);
          EXPECT_EQ(le->text(), "1.50");
          text("-12.25", false);
        },
        [&] {
          auto* de = qobject_cast<QDateEdit*>(QApplication::focusWidget());
          ASSERT_NE(de, nullptr);
          EXPECT_EQ(de->date(), QDate(2020, 1, 2));
          de->setDate(QDate(2021, 12, 31));
          ++edited;
          whenWindow("_InPlaceEdit", next);
          key(Qt::Key_Return);
        },
        [&] {
          auto* cb = qobject_cast<QComboBox*>(QApplication::focusWidget());
          ASSERT_NE(cb, nullptr);
          EXPECT_EQ(cb->currentText(), ".F.");
          cb->setCurrentIndex(0);
          ++edited;
          key(Qt::Key_Return);
        }};
    // Counts the steps run; next ignores any call past the last step.
    size_t step = 0;
    next = [&] {
      if (step < steps.size()) steps[step++]();
    };
    // With editing on, Enter in the grid opens the first column's editor, and each confirmed
    // column moves on to the next within that single key press.
    whenWindow("_InPlaceEdit", next);
    key(Qt::Key_Return);
    // Five edits means every column was visited, including the one confirmed with Ctrl+W.
    EXPECT_EQ(edited, 5);
    EXPECT_EQ(gridCell(1, 1), "BEATRIZ");
    EXPECT_EQ(gridCell(1, 2), "41");
    EXPECT_EQ(gridCell(1, 3), "-12.25");
    EXPECT_EQ(gridCell(1, 4), "31-12-2021");
    EXPECT_EQ(gridCell(1, 5), ".T.");
    // Written at once: the file holds the values while the window is still open.
    const FileTable t = readBack(dir.file("run.dbf"));
    ASSERT_EQ(t.records.size(), 1u) << t.error;
    // On disk the date is kept as year, month and day without separators, and the logical as "T",
    // unlike the forms the grid shows.
    EXPECT_EQ(t.records[0].values,
              (std::vector<std::string>{"BEATRIZ", "41", "-12.25", "20211231", "T"}));
  });
}

TEST(EditorGrid, CancelledCellEndsTheRunAndTheNextEnterStartsThere) {
  TempDir dir;
  makeTable(dir.file("run.dbf"), {{"A", "C", 5, 0}, {"B", "C", 5, 0}, {"C", "C", 5, 0}},
            {{std::string("a1"), std::string("b1"), std::string("c1")}});
  runEditor(dir.file("run.dbf"), [&] {
    // Editing is switched on directly, so the very first Enter already opens an editor.
    kit::setProperty("Win_2", "BR_1", "AllowEdit", true);
    focusGrid();
    std::vector<std::string> seen;
    // Each callback records the text it found, then arms the next callback if one is given, and
    // only then presses Enter or Esc, so the next window's callback is registered before that
    // window opens.
    auto look = [&](bool confirm, std::function<void()> then) {
      return [&seen, confirm, then] {
        auto* le = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        ASSERT_NE(le, nullptr);
        seen.push_back(le->text().toStdString());
        if (then) then();
        key(confirm ? Qt::Key_Return : Qt::Key_Escape);
      };
    };
    // Run 1: A confirmed, B cancelled. Run 2 starts at B: B confirmed, C confirmed.
    // Run 3 starts at A again.
    whenWindow("_InPlaceEdit",
               look(true, [&] { whenWindow("_InPlaceEdit", look(false, nullptr)); }));
    key(Qt::Key_Return);
    whenWindow("_InPlaceEdit",
               look(true, [&] { whenWindow("_InPlaceEdit", look(true, nullptr)); }));
    key(Qt::Key_Return);
    whenWindow("_InPlaceEdit", look(false, nullptr));
    key(Qt::Key_Return);
    // Run 1 saw a1 then b1 (cancelled); run 2 resumed at B and saw b1 and c1; after the last
    // column run 3 begins again at A.
    EXPECT_EQ(seen, (std::vector<std::string>{"a1", "b1", "b1", "c1", "a1"}));
  });
}

TEST(EditorGrid, MemoCellEditsThroughTheInputBox) {
  TempDir dir;
  makeTable(dir.file("memo.dbf"), {{"NOMBRE", "C", 10, 0}, {"NOTAS", "M", 10, 0}},
            {{std::string("ANA"), std::string("primera")}});
  auto& hook = kit::dialogHooks().inputBox;
  std::string title, value;
  bool multi = false;
  // The answer has a CR LF line break and is changed to nullopt later in the test, so the hook
  // returns whatever answer holds when it is called.
  std::optional<std::string> answer = std::string("segunda\r\nlinea");
  hook = [&](const std::string&, const std::string& t, const std::string& v, bool m) {
    title = t;
    value = v;
    multi = m;
    return answer;
  };
  runEditor(dir.file("memo.dbf"), [&] {
    kit::setProperty("Win_2", "BR_1", "AllowEdit", true);
    // With editing on, a double click on the memo column asks through the input box, passing the
    // field name as the title, the current memo and a true multi-line flag.
    doubleClickCell(1, 2);
    EXPECT_EQ(title, "NOTAS");
    EXPECT_EQ(value, "primera");
    EXPECT_TRUE(multi);
    // The cell still shows "<Memo>" after the memo has changed.
    EXPECT_EQ(gridCell(1, 2), "<Memo>");
    answer = std::nullopt;  // cancelled: unchanged
    doubleClickCell(1, 2);
    // The second input box is given the text saved by the first answer, which shows that the first
    // edit was stored.
    EXPECT_EQ(value, "segunda\r\nlinea");
  });
  hook = nullptr;
  const FileTable t = readBack(dir.file("memo.dbf"));
  ASSERT_EQ(t.records.size(), 1u) << t.error;
  // readBack reports the memo with its line break as a backslash followed by n, not as the CR LF
  // pair the input box returned.
  EXPECT_EQ(t.records[0].values[1], "segunda\\nlinea");
}

TEST(EditorGrid, MemoCellOfADbtMemoFileIsShownButNotEdited) {
  // A dBase III table with its memos in a .dbt file, written by python3-dbf.
  TempDir dir;
  const std::string made = "/usr/bin/python3 -c \"import dbf; t = dbf.Table('" +
                           dir.file("viejo") +
                           "', 'nombre C(10); notas M', dbf_type='db3'); t.open(dbf.READ_WRITE); "
                           "t.append(('ANA', 'primera')); t.close()\"";
  // The table is built by an outside program; if it fails, nothing below is meaningful, so the
  // test stops.
  ASSERT_EQ(std::system(made.c_str()), 0);
  auto bytes = [&](const char* name) {
    std::ifstream in(dir.file(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string dbfBefore = bytes("viejo.dbf"), dbtBefore = bytes("viejo.dbt");
  // A non-empty .dbt file confirms the memo lives in the separate memo file.
  ASSERT_FALSE(dbtBefore.empty());
  int asked = 0;
  kit::dialogHooks().inputBox = [&](const std::string&, const std::string&, const std::string&,
                                    bool) {
    ++asked;
    return std::optional<std::string>("otra");
  };
  runEditor(dir.file("viejo.dbf"), [&] {
    kit::setProperty("Win_2", "BR_1", "AllowEdit", true);
    EXPECT_EQ(gridCell(1, 2), "<Memo>");
    doubleClickCell(1, 2);
    doubleClickCell(1, 2);
    EXPECT_EQ(gridCell(1, 2), "<Memo>");
    // The window is still open, so neither double click ended the run.
    EXPECT_TRUE(windowOpen("Win_2"));
  });
  kit::dialogHooks().inputBox = nullptr;
  // The input box was never shown: the memo cell of this table is not edited.
  EXPECT_EQ(asked, 0);
  EXPECT_TRUE(errors().empty());
  // Both files keep every byte, so neither the table nor its memo file was written to.
  EXPECT_EQ(bytes("viejo.dbf"), dbfBefore);
  EXPECT_EQ(bytes("viejo.dbt"), dbtBefore);
}

TEST(EditorGrid, EditingTheSortKeyMovesTheRecordAndKeepsItSelected) {
  TempDir dir;
  // Record i + 1 holds "N" followed by i as two digits, so records 1 to 60 hold N00 to N59 and
  // record 20 holds "N19".
  std::vector<std::string> names;
  for (int i = 0; i < 60; ++i)
    names.push_back(std::string("N") + static_cast<char>('0' + i / 10) +
                    static_cast<char>('0' + i % 10));
  makeTexts(dir.file("orden.dbf"), names);
  runEditor(dir.file("orden.dbf"), [&] {
    const int r = gridRowsPerPage();
    kit::setProperty("Win_2", "BR_1", "Value", 20);  // "N19", on the middle row
    const int row = gridSelectedRow();
    EXPECT_EQ(row, r / 2);
    kit::setProperty("Win_2", "BR_1", "AllowEdit", true);
    whenWindow("_InPlaceEdit", [] {
      auto* le = qobject_cast<QLineEdit*>(QApplication::focusWidget());
      ASSERT_NE(le, nullptr);
      le->setText("N455");  // sorts between N45 and N46
      key(Qt::Key_Return);
    });
    // With editing already on, a double click opens the cell's editor directly.
    doubleClickCell(row, 1);
    // After the record moves to its new place in the sort, it stays selected (record 20) on the
    // same screen row, between N45 (record 46) and N46 (record 47).
    EXPECT_EQ(gridValue(), 20);
    EXPECT_EQ(gridSelectedRow(), row);  // same screen row at its new place
    EXPECT_EQ(gridCell(row, 1), "N455");
    EXPECT_EQ(gridCell(row - 1, 1), "N45");
    EXPECT_EQ(gridCell(row + 1, 1), "N46");
    EXPECT_EQ(engine::RECNO(), 20u);
  });
}

TEST(EditorGrid, EditingARecordOutOfTheFilterDeselectsIt) {
  TempDir dir;
  // Sorted on NOMBRE, filtered on CIUDAD (set while CIUDAD was the sort field).
  makeTable(dir.file("filtro.dbf"), {{"NOMBRE", "C", 10, 0}, {"CIUDAD", "C", 10, 0}},
            {{std::string("A"), std::string("AX1")},
             {std::string("B"), std::string("AX2")},
             {std::string("C"), std::string("AX3")},
             {std::string("D"), std::string("BB4")}});
  // The reply "ax" becomes the filter text; it lets the three CIUDAD values starting with AX
  // through and not BB4.
  auto& hook = kit::dialogHooks().inputBox;
  hook = [](const std::string&, const std::string&, const std::string&, bool) {
    return std::optional<std::string>("ax");
  };
  runEditor(dir.file("filtro.dbf"), [&] {
    // Sort on CIUDAD, set the filter, then sort back on NOMBRE; the filter stays in force, so only
    // records 1 to 3 are listed.
    chooseSortField(2);
    clickTool("FILTRAR");
    chooseSortField(1);
    ASSERT_EQ(gridRecnos(), (std::vector<int>{1, 2, 3}));
    kit::setProperty("Win_2", "BR_1", "Value", 2);
    ASSERT_EQ(gridSelectedRow(), 2);
    kit::setProperty("Win_2", "BR_1", "AllowEdit", true);
    whenWindow("_InPlaceEdit", [] {
      auto* le = qobject_cast<QLineEdit*>(QApplication::focusWidget());
      ASSERT_NE(le, nullptr);
      le->setText("CC2");
      key(Qt::Key_Return);
    });
    // Changing record 2's CIUDAD to CC2 takes it out of the filter: the grid drops it and selects
    // nothing, while the record pointer stays on record 2.
    doubleClickCell(2, 2);
    EXPECT_EQ(gridRecnos(), (std::vector<int>{1, 3}));
    EXPECT_EQ(gridSelectedRow(), 0);
    EXPECT_EQ(gridValue(), 0);
    EXPECT_EQ(engine::RECNO(), 2u);
  });
  hook = nullptr;
  const FileTable t = readBack(dir.file("filtro.dbf"));
  ASSERT_EQ(t.records.size(), 4u) << t.error;
  // The edit reached the file even though the record left the grid.
  EXPECT_EQ(t.records[1].values[1], "CC2");
}

// ---- entry and closing -------------------------------------------------------------

TEST(EditorEntry, CerrarEmptiesTheCurrentPathCloseBoxKeepsIt) {
  TempDir dir;
  makeTexts(dir.file("cierre.dbf"), {"A"});
  const std::string path = dir.file("cierre.dbf");
  runEditor(path, [] {});  // closed by the close box
  // Closing through the close box leaves CARCHIVO holding the path.
  EXPECT_EQ(rt::getText("CARCHIVO"), path);
  EXPECT_FALSE(engine::USED());
  // The CERRAR button empties CARCHIVO and releases the window definition.
  runEditor(path, [] { clickTool("CERRAR"); });
  EXPECT_EQ(rt::getText("CARCHIVO"), "");
  EXPECT_FALSE(engine::USED());
  EXPECT_FALSE(kit::isWindowDefined("Win_2"));
  // Alt+C closes as "&Cerrar" does.
  runEditor(path, [] {
    focusGrid();
    // Alt+C from the grid closes the window the same way the CERRAR button does.
    key(Qt::Key_C, Qt::AltModifier);
  });
  EXPECT_EQ(rt::getText("CARCHIVO"), "");
}

TEST(EditorEntry, AsksForATableOnlyWhenThePathIsEmpty) {
  TempDir dir;
  makeTexts(dir.file("elegida.dbf"), {"A"});
  // The getFile hook stands in for the open-file dialog and records the filters, title and
  // starting folder it is given.
  auto& hook = kit::dialogHooks().getFile;
  int asked = 0;
  std::vector<kit::FileFilter> filters;
  std::string title, folder, answer;
  hook = [&](const std::vector<kit::FileFilter>& f, const std::string& t, const std::string& s) {
    ++asked;
    filters = f;
    title = t;
    folder = s;
    return answer;
  };
  // Soft seek is turned off first, so the check below shows that the editor turns it on even when
  // the dialog is cancelled.
  rt::settings().softSeek = false;
  // Cancelled: no window, nothing open, soft seek on anyway.
  rt::setVar("CARCHIVO", std::string());
  // Called directly because no window opens: with CARCHIVO empty the editor asks for a table, gets
  // the empty answer and ends.
  editor::EDITARDBF();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(title, "Abrir base de datos");
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(filters[0].description, "DBFs");
  EXPECT_EQ(filters[0].patterns, "*.DBF");
  // The dialog starts in the temporary directory, which is the current directory here, as the
  // relative-path test also relies on.
  EXPECT_EQ(folder, dir.path());
  EXPECT_TRUE(rt::settings().softSeek);
  EXPECT_FALSE(engine::USED());
  EXPECT_FALSE(rt::varExists("CRUTA"));  // the run's own variables ended with it
  // Picked: opened and remembered.
  answer = dir.file("elegida.dbf");
  // An empty path brings up the dialog again; the alias is the chosen file's name in upper case
  // without its extension.
  runEditor("", [&] { EXPECT_EQ(engine::ALIAS(), "ELEGIDA"); });
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(rt::getText("CARCHIVO"), dir.file("elegida.dbf"));
  // With a path: no dialog.
  runEditor(dir.file("elegida.dbf"), [] {});
  // A non-empty path opens without the dialog, so the count stays at 2.
  EXPECT_EQ(asked, 2);
  hook = nullptr;
}

TEST(EditorEntry, RelativePathWithoutExtensionOpensFromTheCurrentDirectory) {
  TempDir dir;
  makeTexts(dir.file("rel.dbf"), {"A"});
  bool ran = false;
  // A relative name without an extension is looked up in the current directory with .dbf added.
  runEditor("rel", [&] {
    ran = true;
    EXPECT_EQ(engine::ALIAS(), "REL");
    // CBASE holds the upper-cased base name, and CRUTA is empty because the name contained no
    // folder.
    EXPECT_EQ(rt::getText("CBASE"), "REL");
    EXPECT_EQ(rt::getText("CRUTA"), "");
  });
  EXPECT_TRUE(ran);
  // Opening creates the work index file in the current directory; the failure cases check that it
  // does not exist.
  EXPECT_TRUE(std::filesystem::exists(dir.file("AUX1.cdx")));
}

// The table file a failure case starts from.
enum class FailFile { None, Texts, MemoFirst, Raw };

struct FailCase {
  const char* name;
  const char* file;  // table file to create ("" none)
  FailFile kind;
  // The generic code expected on the last error recorded.
  int genCode;
  // For FailFile::Raw: the bytes of the file.
  std::string (*bytes)() = nullptr;
  // Holds the file with an exclusive lock of another open, as another process would.
  bool held = false;
};

// A table header of one field with the given version byte, field type and length,
// and no records.
std::string rawTable(unsigned char version, char type, unsigned char len) {
  // A 32-byte header in which only the version byte, header length and record length are set; the
  // record count stays zero.
  std::string h(32, '\0');
  h[0] = static_cast<char>(version);
  h[8] = 65;  // header length: 32 + one descriptor + terminator
  // The record length is the field length plus one byte for the deletion flag, so a length of 10
  // gives 11 and a length of 0 gives 1.
  h[10] = static_cast<char>(len + 1);
  std::string f(32, '\0');
  // The descriptor's name field is zero-padded; the type byte sits at offset 11 and the length at
  // offset 16.
  std::memcpy(f.data(), "NOMBRE", 6);
  f[11] = type;
  f[16] = static_cast<char>(len);
  // The carriage return ends the field descriptors and 0x1A marks the end of the file, with no
  // records between them.
  return h + f + "\r" + "\x1a";
}
// A file that cannot be opened yields an empty string, so the missing-file case compares empty
// with empty.
std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
std::string unknownVersion() {
  return rawTable(0x02, 'C', 10);  // an early format this engine does not read
}
std::string shorterThanAHeader() {
  // Four bytes, shorter than the 32-byte header that rawTable builds.
  return std::string("\x03\x7c\x0c\x0f", 4);
}
std::string zeroLengthFirstField() {
  return rawTable(0x03, 'C', 0);
}

// Prints the case by its name in failure messages.
void PrintTo(const FailCase& c, std::ostream* os) {
  *os << c.name;
}

class EntryFailures : public ::testing::TestWithParam<FailCase> {};

TEST_P(EntryFailures, EndBeforeAnyWindow) {
  const FailCase& c = GetParam();
  TempDir dir;
  // Builds the table file the case describes; FailFile::None creates nothing.
  switch (c.kind) {
    case FailFile::None:
      break;
    case FailFile::Texts:
      makeTexts(dir.file(c.file), {"A"});
      break;
    case FailFile::MemoFirst:
      makeTable(dir.file(c.file), {{"NOTAS", "M", 10, 0}, {"N", "C", 5, 0}}, {{std::string("x")}});
      break;
    case FailFile::Raw: {
      std::ofstream out(dir.file(c.file), std::ios::binary);
      out << c.bytes();
      break;
    }
  }
  // Cases without a file name use "falta.dbf", which is never created.
  const std::string table = dir.file(*c.file ? c.file : "falta.dbf");
  const std::string before = fileBytes(table);
  int holder = -1;
  // An exclusive non-blocking flock taken through a second descriptor conflicts with the editor's
  // own open, since flock locks belong to each open file description, even within one process.
  if (c.held) {
    holder = ::open(table.c_str(), O_RDWR);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  }
  // Earlier errors are cleared, so the counts below cover only this run.
  clearErrors();
  bool ran = false;
  runEditor(table, [&] { ran = true; });
  // The lock is released only after the run, and before any assertion can return early.
  if (holder >= 0) ::close(holder);
  EXPECT_FALSE(ran);
  ASSERT_FALSE(errors().empty());
  // The error that ended the run (a held file is first refused without a message).
  EXPECT_EQ(errors().back().genCode, c.genCode) << errors().back().description.value_or("");
  // A held file produces two errors: the refused open without a message, then EG_NOTABLE when the
  // work index finds no table.
  EXPECT_EQ(errors().size(), c.held ? 2u : 1u);
  // Nothing was written before the failure, and no table stays open.
  EXPECT_EQ(fileBytes(table), before);
  // No work index file means the run ended before the index was built.
  EXPECT_FALSE(std::filesystem::exists(dir.file("AUX1.cdx")));
  EXPECT_FALSE(engine::USED());
  // Clears the errors again so that later tests start from an empty error list.
  clearErrors();
}

// The alias is taken from the file name, so a name beginning with a digit or containing a blank
// fails with EG_BADALIAS before anything else is read.
INSTANTIATE_TEST_SUITE_P(
    Cases, EntryFailures,
    ::testing::Values(
        FailCase{"MissingFile", "", FailFile::None, rt::EG_OPEN},
        FailCase{"AliasBeginsWithADigit", "2014.dbf", FailFile::Texts, rt::EG_BADALIAS},
        FailCase{"AliasWithABlank", "mis datos.dbf", FailFile::Texts, rt::EG_BADALIAS},
        FailCase{"MemoFirstField", "notas.dbf", FailFile::MemoFirst, rt::EG_DATAWIDTH},
        FailCase{"ZeroLengthFirstField", "cero.dbf", FailFile::Raw, rt::EG_DATAWIDTH,
                 zeroLengthFirstField},
        FailCase{"UnknownVersionByte", "version.dbf", FailFile::Raw, rt::EG_CORRUPTION,
                 unknownVersion},
        FailCase{"ShorterThanAHeader", "corto.dbf", FailFile::Raw, rt::EG_READ,
                 shorterThanAHeader},
        // The open fails without a message; building the work index then finds no table.
        FailCase{"HeldByAnotherProcess", "ocupado.dbf", FailFile::Texts, rt::EG_NOTABLE,
                 nullptr, true}),
    [](const auto& info) { return std::string(info.param.name); });
