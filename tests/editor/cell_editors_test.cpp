// What the grid's cell editors take and keep (numbers that fit their field, every date,
// memo line breaks), the editor window as the window system's owned dialog, the keyboard
// after the filter box, and the procedure lines of an error raised with the editor open.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCalendarWidget>
#include <QDateEdit>
#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "editor/editar.h"
#include "editor_fixture.h"
#include "engine/db.h"
#include "kit/app.h"
#include "kit/controls.h"
#include "kit/dialogs.h"
#include "kit/window.h"
#include "rt/dates.h"
#include "rt/errors.h"
#include "rt/proc.h"
#include "rt/vars.h"

using namespace edtest;

namespace {

// Edits cell (1, column) with `edit` run inside the cell's editor window.
void editFirstRow(int column, std::function<void()> edit) {
  // Editing is switched on and the wait for "_InPlaceEdit" is armed before the double click,
  // because the click may enter the cell editor's own loop and not return until it closes, so
  // `edit` must already be polling.
  kit::setProperty("Win_2", "BR_1", "AllowEdit", true);
  whenWindow("_InPlaceEdit", std::move(edit));
  doubleClickCell(1, column);
}

// Runs `f` on the kit's input box once it is open (from inside its modal loop).
void whenInputBox(std::function<void(QDialog*)> f) {
  // The timer belongs to qApp and fires every 5 ms; after 600 tries, about three seconds, it stops
  // itself and fails the test. The lambda captures by copy and is not mutable, so the counter
  // lives behind a shared_ptr to keep growing across calls.
  auto* timer = new QTimer(qApp);
  auto tries = std::make_shared<int>(0);
  QObject::connect(timer, &QTimer::timeout, qApp, [=] {
    auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    // The modal widget counts as the input box only when it is a visible dialog with a child named
    // "InputText", so another modal window is not taken for it.
    if (!d || !d->isVisible() || !d->findChild<QWidget*>("InputText")) {
      if (++*tries > 600) {
        timer->stop();
        timer->deleteLater();
        ADD_FAILURE() << "the input box never opened";
      }
      return;
    }
    // The timer is stopped before `f` runs, since `f` may start a nested loop in which the timer
    // would otherwise fire again and call `f` a second time.
    timer->stop();
    timer->deleteLater();
    f(d);
  });
  timer->start(5);
}

// The bytes of one field of record `recno` as they stand in the table file.
std::string fileField(const std::string& path, int recno, int offset, int len) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 12) return "?";
  // The header size sits in bytes 8-9 and the record length in bytes 10-11, both little-endian.
  // With a 97-byte header, 15-byte records, recno 1 and offset 6, the field starts at byte 97 + 0
  // + 6 = 103.
  const int header = static_cast<unsigned char>(bytes[8]) | static_cast<unsigned char>(bytes[9]) << 8;
  const int record = static_cast<unsigned char>(bytes[10]) | static_cast<unsigned char>(bytes[11]) << 8;
  const size_t at = static_cast<size_t>(header + (recno - 1) * record + offset);
  // A field that would run past the end of the file gives "?" rather than a short slice.
  return at + len <= bytes.size() ? bytes.substr(at, static_cast<size_t>(len)) : "?";
}

// Field 2 of record 1 read back through the engine (the memo text itself).
std::string memoOf(const std::string& path) {
  engine::DBUSEAREA(true, "DBFCDX", path, {}, false, true);
  const rt::Value v = engine::FIELDGET(2);
  engine::DBCLOSEAREA();
  // Any value that is not text gives "?", so a comparison with the expected memo fails visibly.
  return rt::isText(v) ? std::get<std::string>(v) : std::string("?");
}

// The 1-based number of the first line of a source file that holds `text`.
int sourceLine(const std::string& file, const std::string& text) {
  // The file is looked up under KELVO_SOURCE_DIR, and lines are counted from 1.
  std::ifstream in(std::string(KELVO_SOURCE_DIR) + "/" + file);
  std::string line;
  for (int n = 1; std::getline(in, line); ++n)
    if (line.find(text) != std::string::npos) return n;
  // On a miss the test fails here and -1 goes into the expected "Called from" line, so that
  // comparison fails as well.
  ADD_FAILURE() << "no line with " << text << " in " << file;
  return -1;
}

}  // namespace

// The sign takes one of the field's places: in N(12,2), "-99999999.99" is 1 sign + 8 digits +
// point + 2 decimals = 12, while the positive value keeps 9 integer digits. Likewise N(5,0) holds
// "-9999" but "99999". The keys past those limits must be refused.
TEST(CellEditors, NumbersTakeOnlyValuesTheirFieldHoldsSignCounted) {
  struct Case {
    const char* type;
    int len, dec;
    const char* typed;  // typed key by key over the selected old value
    const char* kept;   // what the editor took, the grid shows and the file holds
  } cases[] = {
      {"N", 12, 2, "-9999999999.999", "-99999999.99"},
      {"N", 12, 2, "9999999999.999", "999999999.99"},
      {"F", 12, 2, "-9999999999.999", "-99999999.99"},
      {"F", 10, 4, "-99999.99999", "-9999.9999"},
      {"N", 5, 0, "-999999", "-9999"},
      {"N", 5, 0, "999999", "99999"},
      {"N", 6, 2, "-12.345", "-12.34"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + std::to_string(c.len) + "," + std::to_string(c.dec) +
                 " typed " + c.typed);
    // Each case gets its own TempDir, and with it a fresh current directory and table.
    TempDir dir;
    makeTable(dir.file("importe.dbf"), {{"NOMBRE", "C", 5, 0}, {"IMPORTE", c.type, c.len, c.dec}},
              {{std::string("A"), 1.0}});
    // took is read before Return confirms, so it records what the line edit accepted key by key,
    // apart from what the grid then shows and the file then holds.
    std::string took;
    runEditor(dir.file("importe.dbf"), [&] {
      editFirstRow(2, [&] {
        auto* le = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        ASSERT_NE(le, nullptr);
        le->selectAll();
        typeText(QString::fromLatin1(c.typed));
        took = le->text().toStdString();
        key(Qt::Key_Return);
      });
      EXPECT_FALSE(kit::isWindowDefined("_InPlaceEdit"));
      EXPECT_EQ(gridCell(1, 2), c.kept);
    });
    EXPECT_EQ(took, c.kept);
    // The first recorded error's description is printed only when there is one, so the message
    // never reads an empty list.
    EXPECT_TRUE(errors().empty()) << (errors().empty() ? "" : *errors().front().description);
    clearErrors();
    // The Python reader checks the file on its own, without the engine; values[1] is the IMPORTE
    // field.
    const FileTable t = readBack(dir.file("importe.dbf"));
    ASSERT_EQ(t.records.size(), 1u) << t.error;
    EXPECT_EQ(t.records[0].values[1], c.kept);
  }
}

TEST(CellEditors, DatePickerHoldsEveryDateAndAnUnchangedConfirmKeepsIt) {
  struct Case {
    int year, month, day;  // 0: the empty date
    const char* shown;
  } cases[] = {
      {1700, 5, 5, "05-05-1700"},
      {1, 1, 1, "01-01-0001"},
      {9999, 12, 31, "31-12-9999"},
      {1752, 9, 13, "13-09-1752"},
      {0, 0, 0, "  -  -    "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    TempDir dir;
    // Year 0 in a case stands for the empty date, stored as Julian day 0.
    const rt::Date date{c.year ? rt::julianDay(c.year, c.month, c.day) : 0};
    makeTable(dir.file("fechas.dbf"), {{"NOMBRE", "C", 5, 0}, {"ALTA", "D", 8, 0}},
              {{std::string("A"), date}});
    // Offset 6 is the deletion-flag byte plus the 5 bytes of NOMBRE, and 8 is the width of the D
    // field. The raw bytes are kept so that confirming an unchanged date can be shown to rewrite
    // nothing.
    const std::string before = fileField(dir.file("fechas.dbf"), 1, 6, 8);
    runEditor(dir.file("fechas.dbf"), [&] {
      EXPECT_EQ(gridCell(1, 2), c.shown);
      // The same cell is confirmed twice, first with Return and then with Ctrl+W, and after each
      // the grid must show the same text.
      for (bool ctrlW : {false, true}) {
        editFirstRow(2, [&] {
          auto* de = qobject_cast<QDateEdit*>(QApplication::focusWidget());
          ASSERT_NE(de, nullptr);
          // The empty date has no QDate to compare, so only the picker's range is checked for it.
          if (c.year) {
            EXPECT_EQ(de->date(), QDate(c.year, c.month, c.day));
          }
          EXPECT_EQ(de->minimumDate(), QDate(1, 1, 1));
          EXPECT_EQ(de->maximumDate(), QDate(9999, 12, 31));
          key(ctrlW ? Qt::Key_W : Qt::Key_Return, ctrlW ? Qt::ControlModifier : Qt::NoModifier);
        });
        EXPECT_EQ(gridCell(1, 2), c.shown);
      }
    });
    EXPECT_TRUE(errors().empty());
    clearErrors();
    EXPECT_EQ(fileField(dir.file("fechas.dbf"), 1, 6, 8), before);
  }
}

TEST(CellEditors, CalendarSpeaksTheKitsSpanish) {
  TempDir dir;
  makeTable(dir.file("fechas.dbf"), {{"ALTA", "D", 8, 0}},
            {{rt::Date{rt::julianDay(2024, 3, 15)}}});
  runEditor(dir.file("fechas.dbf"), [&] {
    editFirstRow(1, [&] {
      auto* de = qobject_cast<QDateEdit*>(QApplication::focusWidget());
      ASSERT_NE(de, nullptr);
      ASSERT_NE(de->calendarWidget(), nullptr);
      // The locale is asked for month 3, which must come back as "marzo".
      EXPECT_EQ(de->calendarWidget()->locale().language(), QLocale::Spanish);
      EXPECT_EQ(de->calendarWidget()->locale().monthName(3), QString("marzo"));
      key(Qt::Key_Escape);
    });
  });
}

TEST(CellEditors, MemoKeepsItsCrLfLineBreaks) {
  struct Case {
    const char* stored;
    const char* typedAtEnd;  // nullptr: confirmed unchanged
    const char* expected;
  } cases[] = {
      {"primera linea\r\nsegunda\r\n", nullptr, "primera linea\r\nsegunda\r\n"},
      {"uno\ndos", nullptr, "uno\ndos"},  // a text from elsewhere, left as it was
      {"uno\r\ndos", "\ntres", "uno\r\ndos\r\ntres"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    TempDir dir;
    makeTable(dir.file("notas.dbf"), {{"NOMBRE", "C", 5, 0}, {"NOTAS", "M", 10, 0}},
              {{std::string("A"), std::string(c.stored)}});
    bool opened = false;
    runEditor(dir.file("notas.dbf"), [&] {
      // A memo cell opens the kit's input box instead of "_InPlaceEdit", so whenInputBox is armed
      // before the double click, and Ctrl+W confirms the box.
      kit::setProperty("Win_2", "BR_1", "AllowEdit", true);
      whenInputBox([&](QDialog* d) {
        opened = true;
        auto* memo = d->findChild<QPlainTextEdit*>("InputText");
        ASSERT_NE(memo, nullptr);
        memo->setFocus();
        if (c.typedAtEnd) {
          memo->moveCursor(QTextCursor::End);
          // A '\n' is sent as the Return key so the box inserts its own line break. In the third
          // case, "uno\r\ndos" plus Return and "tres" must be stored as "uno\r\ndos\r\ntres".
          for (const char* p = c.typedAtEnd; *p; ++p)
            if (*p == '\n')
              QTest::keyClick(memo, Qt::Key_Return);
            else
              QTest::keyClicks(memo, QString(QChar(*p)));
        }
        QTest::keyClick(memo, Qt::Key_W, Qt::ControlModifier);
      });
      doubleClickCell(1, 2);
    });
    // Without this check, the unchanged cases could pass even if the box never opened.
    EXPECT_TRUE(opened);
    EXPECT_EQ(memoOf(dir.file("notas.dbf")), c.expected);
  }
}

TEST(EditorWindowSystem, TheEditorIsADialogOwnedByTheMainWindow) {
  TempDir dir;
  makeTexts(dir.file("dueno.dbf"), {"A"});
  runEditor(dir.file("dueno.dbf"), [] {
    kit::Window* w = kit::findWindow("Win_2");
    kit::Window* main = kit::findWindow("Win_1");
    ASSERT_TRUE(w && main);
    // Qt gives dialog-type windows WM_TRANSIENT_FOR, naming the transient parent.
    EXPECT_EQ(w->windowType(), Qt::Dialog);
    ASSERT_NE(w->windowHandle(), nullptr);
    EXPECT_EQ(w->windowHandle()->transientParent(), main->windowHandle());
  });
}

TEST(EditorKeyboard, AfterTheFilterBoxTheAltKeysActWithoutTheMouse) {
  TempDir dir;
  makeTexts(dir.file("teclas.dbf"), {"A", "B"});
  const std::string path = dir.file("teclas.dbf");
  // The whole scenario runs twice, closing the filter box with Return and then with Escape; both
  // ways must hand the keyboard back to Win_2.
  for (int closeKey : {Qt::Key_Return, Qt::Key_Escape}) {
    runEditor(path, [&] {
      whenInputBox([&](QDialog* d) {
        QTest::keyClick(d->findChild<QWidget*>("InputText"), static_cast<Qt::Key>(closeKey));
      });
      // The input-box wait is armed before the click because the click may block in the box's
      // modal loop until the box closes.
      clickTool("FILTRAR");
      kit::Window* w = kit::findWindow("Win_2");
      // Activation may arrive late, so the test waits up to 2000 ms for Win_2 to become the active
      // window.
      EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == w; }, 2000));
      ASSERT_NE(QApplication::focusWidget(), nullptr) << "the keyboard went to no window";
      EXPECT_EQ(QApplication::focusWidget()->window(), w);
      EXPECT_TRUE(kit::getProperty("Win_2", "BR_1", "Focused").logical());
      // Alt+C as a user presses it: to the widget that has the keyboard.
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_C, Qt::AltModifier);
      EXPECT_FALSE(kit::isWindowDefined("Win_2"));
    });
    EXPECT_EQ(rt::getText("CARCHIVO"), "");  // closed by "&Cerrar", not by the close box
  }
}

TEST(ProcedureLines, AnErrorWithTheEditorOpenNamesTheCallsBeingExecuted) {
  TempDir dir;
  // Sorting on a memo field cannot build the work index: "Error de anchura de datos".
  makeTable(dir.file("lineas.dbf"), {{"NOMBRE", "C", 10, 0}, {"NOTAS", "M", 10, 0}},
            {{std::string("A"), std::string("x")}, {std::string("B"), std::string("y")}});
  std::vector<std::string> lines;
  // The handler keeps only the first error's call lines and returns a default Answer.
  const rt::ErrorHandler previous = rt::setErrorHandler([&](const rt::ErrorRecord&) {
    if (lines.empty()) lines = rt::calledFromLines();
    return rt::Answer{};
  });
  runEditor(dir.file("lineas.dbf"), [] {
    // Events handled in the window's loop before the error: keys, a repaint, a resize,
    // and a cell editor opened and cancelled.
    focusGrid();
    key(Qt::Key_Down);
    key(Qt::Key_Up);
    gridTable()->viewport()->repaint();
    kit::findWindow("Win_2")->resize(900, 700);
    QApplication::processEvents();
    editFirstRow(1, [] { key(Qt::Key_Escape); });
    // Field 2 is the memo NOTAS, so picking it as the sort field raises the error whose call lines
    // are checked.
    chooseSortField(2);
  });
  // The previous handler is restored before any assertion, so a failing ASSERT cannot leave this
  // handler installed.
  rt::setErrorHandler(previous);
  // The test takes the first line that starts with "Called from ORDENAR(" and compares everything
  // from there to the end, so frames above ORDENAR, such as the handler's own, are ignored.
  auto from = std::find_if(lines.begin(), lines.end(),
                           [](const std::string& l) { return l.rfind("Called from ORDENAR(", 0) == 0; });
  ASSERT_NE(from, lines.end()) << "no ORDENAR frame among " << lines.size() << " lines";
  // Line numbers are found by searching the sources for text, so edits that shift lines keep the
  // test valid. The expected frames run innermost first, down to EDITARDBF.
  const std::vector<std::string> expected = {
      "Called from ORDENAR(" +
          std::to_string(sourceLine("editor/editar.cpp", "engine::DBCREATEINDEX(\"Aux1\"")) + ")",
      "Called from (b)CREABR(" +
          std::to_string(sourceLine("editor/editar.cpp", ".onChange = block(ORDENAR)")) + ")",
      "Called from _ACTIVATEWINDOW(" + std::to_string(sourceLine("kit/app.cpp", "runLoop(loop);")) +
          ")",
      "Called from CREABR(" +
          std::to_string(sourceLine("editor/editar.cpp", "kit::activateWindow(kWin);")) + ")",
      "Called from EDITARDBF(" + std::to_string(sourceLine("editor/editar.cpp", "  CREABR();")) +
          ")",
  };
  EXPECT_EQ(std::vector<std::string>(from, lines.end()), expected);
}
