/*
 * Implements the record editor's test helpers: each test works in a TempDir that is also the
 * current directory, builds its tables through the engine, then calls runEditor, which starts
 * editor::EDITARDBF and posts the script with a zero-interval timer so it runs inside the editor
 * window's event loop. Nested windows and boxes are reached by whenWindow polls kept in g_waits;
 * once the editor returns, runEditor fails and stops any poll still waiting and closes every
 * table. Input goes to the focused widget as QTest events, grid state is read through kit
 * properties of "Win_2"/"BR_1", and readBack parses the output of read_dbf.py.
 */
#include "editor_fixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QPointer>
#include <QProcess>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "editor/editar.h"
#include "kit/app.h"
#include "kit/controls.h"
#include "kit/window.h"
#include "rt/vars.h"

namespace edtest {

// The previous current directory is saved for the destructor, and relative file names used by the
// editor resolve inside the new folder while the object lives.
TempDir::TempDir() {
  char tmpl[] = "/tmp/kelvo-editor-XXXXXX";
  const char* made = ::mkdtemp(tmpl);
  path_ = made ? made : "/tmp";
  old_ = std::filesystem::current_path().string();
  std::filesystem::current_path(path_);
}

// The error_code overloads keep the destructor from throwing when the old directory or the folder
// cannot be handled.
TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::current_path(old_, ec);
  std::filesystem::remove_all(path_, ec);
}

void makeTable(const std::string& path, const engine::Structure& s,
               const std::vector<std::vector<rt::Value>>& rows, const std::vector<int>& deleted) {
  ASSERT_TRUE(engine::DBCREATE(path, s));
  // The table is opened with the DBFCDX driver under alias FIXTURE and closed again once the rows
  // are appended.
  ASSERT_TRUE(engine::DBUSEAREA(true, "DBFCDX", path, "FIXTURE", false, false));
  for (size_t i = 0; i < rows.size(); ++i) {
    engine::DBAPPEND();
    for (size_t f = 0; f < rows[i].size(); ++f)
      if (!rt::isNil(rows[i][f])) engine::FIELDPUT(static_cast<int>(f) + 1, rows[i][f]);
    // The entries in `deleted` are 0-based row indices, so {0, 2} flags the first and third
    // records.
    for (int d : deleted)
      if (d == static_cast<int>(i)) engine::DBDELETE();
  }
  engine::DBCLOSEAREA();
}

void makeTexts(const std::string& path, const std::vector<std::string>& texts) {
  std::vector<std::vector<rt::Value>> rows;
  for (const auto& t : texts) rows.push_back({t});
  makeTable(path, {{"NOMBRE", "C", 10, 0}}, rows);
}

void makeNumbered(const std::string& path, int n) {
  std::vector<std::vector<rt::Value>> rows;
  for (int i = 1; i <= n; ++i) {
    char buf[16];
    // The "R%05d" format gives six characters, for example 42 becomes "R00042", which fits CODIGO
    // C(8); NUM gets the same number.
    std::snprintf(buf, sizeof buf, "R%05d", i);
    rows.push_back({std::string(buf), static_cast<double>(i)});
  }
  makeTable(path, {{"CODIGO", "C", 8, 0}, {"NUM", "N", 6, 0}}, rows);
}

FileTable readBack(const std::string& path) {
  FileTable t;
  QProcess p;
  p.start("/usr/bin/python3",
          {QStringLiteral(KELVO_EDITOR_TEST_DIR "/read_dbf.py"), QString::fromStdString(path)});
  // The reader gets 20 seconds. On a timeout or a nonzero exit, error takes its stderr, count
  // stays -1 and records stays empty.
  if (!p.waitForFinished(20000) || p.exitCode() != 0) {
    t.error = p.readAllStandardError().toStdString();
    return t;
  }
  const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split('\n');
  for (const QString& line : lines) {
    if (line.startsWith("count=")) {
      t.count = line.mid(6).toInt();
    } else if (!line.isEmpty()) {
      FileRecord r;
      r.deleted = line[0] == '*';
      for (const QString& v : line.mid(1).split('|')) r.values.push_back(v.toStdString());
      t.records.push_back(r);
    }
  }
  return t;
}

namespace {
std::vector<rt::ErrorRecord> g_errors;
// QPointer makes a timer already removed through deleteLater read as null.
std::vector<QPointer<QTimer>> g_waits;  // whenWindow polls not yet done

void cancelWaits() {
  // A timer still active here means its window never opened before the editor returned. It is
  // reported and stopped; finished polls stopped themselves earlier.
  for (auto& t : g_waits)
    if (t && t->isActive()) {
      ADD_FAILURE() << "an awaited window never opened";
      t->stop();
      t->deleteLater();
    }
  g_waits.clear();
}

// The innermost open kit window (an in-place editor over the editor window).
kit::Window* innermostWindow() {
  // The last visible, unreleased window in the order of kit::windowNames() is the one returned.
  kit::Window* found = nullptr;
  for (const std::string& n : kit::windowNames())
    if (kit::Window* w = kit::findWindow(n))
      if (!w->released && w->isVisible()) found = w;
  return found;
}
}  // namespace

std::vector<rt::ErrorRecord>& errors() {
  return g_errors;
}
void clearErrors() {
  g_errors.clear();
}

namespace {

// Script exceptions become test failures here instead of unwinding through Qt's event loop; other
// exception types are not caught.
void guarded(const std::function<void()>& f) {
  try {
    f();
  } catch (const rt::RaisedError& e) {
    ADD_FAILURE() << "run-time error in the script: " << e.what();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "exception in the script: " << e.what();
  }
}

}  // namespace

void runEditor(const std::string& path, const std::function<void()>& script) {
  // EDITARDBF takes the table from CARCHIVO. The single-shot zero-interval timer fires once the
  // editor's window loop starts handling events.
  rt::setVar("CARCHIVO", path);
  QTimer timer;
  timer.setSingleShot(true);
  timer.setInterval(0);
  QObject::connect(&timer, &QTimer::timeout, qApp, [&] {
    kit::Window* w = kit::findWindow("Win_2");
    if (!w) return;  // the entry ended before its window
    QApplication::setActiveWindow(w);
    QApplication::processEvents();
    guarded(script);
    // The script may already have closed Win_2, so the window is looked up again before close() is
    // called.
    if (kit::Window* still = kit::findWindow("Win_2")) still->close();
  });
  timer.start();
  try {
    editor::EDITARDBF();
  } catch (const rt::RaisedError&) {
    // recorded by the handler; the test looks at errors()
  }
  // Once the editor has returned, leftover polls are failed and every table is closed, so the next
  // test starts with no open areas.
  timer.stop();
  cancelWaits();
  engine::DBCLOSEALL();
}

bool windowOpen(const std::string& name) {
  kit::Window* w = kit::findWindow(name);
  // A window counts as open only while its loop runs, so callbacks in whenWindow run inside that
  // loop.
  return w && !w->released && w->loop && w->isVisible();
}

void whenWindow(const std::string& name, std::function<void()> f) {
  auto* timer = new QTimer(qApp);
  g_waits.push_back(timer);
  auto tries = std::make_shared<int>(0);
  QObject::connect(timer, &QTimer::timeout, qApp, [=] {
    // Polls every 5 ms like whenInputBox, giving up after 600 tries.
    if (!windowOpen(name)) {
      if (++*tries > 600) {
        timer->stop();
        timer->deleteLater();
        ADD_FAILURE() << "window " << name << " never opened";
      }
      return;
    }
    timer->stop();
    timer->deleteLater();
    // The window is held by QPointer because `f` may destroy it; the check after `f` then sees
    // null.
    QPointer<kit::Window> w = kit::findWindow(name);
    QApplication::setActiveWindow(w);
    QApplication::processEvents();
    guarded(f);
    // A window the script left open would block the test: cancel it.
    if (w && !w->released) {
      ADD_FAILURE() << "window " << name << " left open by the script";
      kit::releaseWindow(name);
    }
  });
  timer->start(5);
}

QTableWidget* gridTable() {
  kit::Control* c = kit::findControl("Win_2", "BR_1");
  return c ? c->widget()->findChild<QTableWidget*>() : nullptr;
}

void key(int qtKey, int modifiers) {
  // Events are processed once to let the focus settle. If no widget has the focus after that, the
  // innermost kit window is activated, and the active window is the last fallback.
  if (!QApplication::focusWidget()) QApplication::processEvents();
  if (!QApplication::focusWidget())
    if (kit::Window* w = innermostWindow()) QApplication::setActiveWindow(w);
  QWidget* target = QApplication::focusWidget();
  if (!target) target = QApplication::activeWindow();
  ASSERT_NE(target, nullptr) << "no widget has the focus";
  QTest::keyClick(target, static_cast<Qt::Key>(qtKey),
                  static_cast<Qt::KeyboardModifiers>(modifiers));
}

void typeText(const QString& text) {
  if (!QApplication::focusWidget()) QApplication::processEvents();
  QWidget* target = QApplication::focusWidget();
  ASSERT_NE(target, nullptr);
  QTest::keyClicks(target, text);
}

void focusGrid() {
  kit::doMethod("Win_2", "BR_1", "SetFocus");
  QApplication::processEvents();
}

void focusControl(const char* name) {
  kit::doMethod("Win_2", name, "SetFocus");
  QApplication::processEvents();
}

namespace {
QPoint cellCentre(QTableWidget* t, int row, int column) {
  // The fixture counts rows and columns from 1, while the Qt model counts them from 0.
  const QRect r = t->visualRect(t->model()->index(row - 1, column - 1));
  return r.center();
}
}  // namespace

void doubleClickCell(int row, int column) {
  QTableWidget* t = gridTable();
  ASSERT_NE(t, nullptr);
  const QPoint p = cellCentre(t, row, column);
  // Press and release come first so the view gets a first click before the double click, as from a
  // user.
  QTest::mousePress(t->viewport(), Qt::LeftButton, Qt::NoModifier, p);
  QTest::mouseRelease(t->viewport(), Qt::LeftButton, Qt::NoModifier, p);
  QTest::mouseDClick(t->viewport(), Qt::LeftButton, Qt::NoModifier, p);
}

void clickRow(int row) {
  QTableWidget* t = gridTable();
  ASSERT_NE(t, nullptr);
  QTest::mouseClick(t->viewport(), Qt::LeftButton, Qt::NoModifier, cellCentre(t, row, 1));
}

int gridValue() {
  return kit::getProperty("Win_2", "BR_1", "Value").integer();
}
int gridRowCount() {
  return kit::getProperty("Win_2", "BR_1", "ItemCount").integer();
}
int gridSelectedRow() {
  return kit::getProperty("Win_2", "BR_1", "SelectedRow").integer();
}
int gridRowsPerPage() {
  return kit::getProperty("Win_2", "BR_1", "RowsPerPage").integer();
}
std::string gridCell(int row, int column) {
  const kit::Var v = kit::getProperty("Win_2", "BR_1", "Cell", {row, column});
  // Any value that is not text gives "?".
  return v.isText() ? v.text() : std::string("?");
}
std::vector<int> gridRecnos() {
  std::vector<int> out;
  for (int r = 1; r <= gridRowCount(); ++r)
    out.push_back(kit::getProperty("Win_2", "BR_1", "Recno", {r}).integer());
  return out;
}
void clickTool(const char* button) {
  kit::doMethod("Win_2", button, "Click");
}

void chooseSortField(int n) {
  // A pick from the dropped list: one change of the selected item.
  kit::Control* c = kit::findControl("Win_2", "Combo_1");
  auto* combo = c ? qobject_cast<QComboBox*>(c->widget()) : nullptr;
  ASSERT_NE(combo, nullptr);
  combo->setFocus();
  // Item n is combo index n - 1, and the kit's Value counts from 1, so it must read back n.
  combo->setCurrentIndex(n - 1);
  EXPECT_EQ(kit::getProperty("Win_2", "Combo_1", "Value").integer(), n);
}

}  // namespace edtest
