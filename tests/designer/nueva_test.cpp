// The designer window driven as a user would: toolbar and Alt letters, the entry row,
// Enter and Tab, the context menu, and saving through the window.
#include "designer/nueva.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <memory>

#include "designer/restructure.h"
#include "foxpro_bytes.h"
#include "kit/app.h"
#include "kit/dialogs.h"
#include "kit/error_box.h"
#include "kit/window.h"
#include "rt/vars.h"
#include "small_disk.h"
#include "table_fixture.h"

namespace designer {
namespace {

using namespace designer::testing;
using enginetest::SmallDisk;
using kit::Var;

constexpr const char* W = "Win_2";
const char* const kSix[] = {"NOMBRE",      "NOMBRE_CAMPO",    "TIPO_CAMPO",
                            "LARGO_CAMPO", "DECIMALES_CAMPO", "ESTRUCTURA"};

// Runs the designer with `script` inside its event loop and closes it afterwards.
void withDesigner(const std::function<void()>& script) {
  bool ran = false;
  QTimer::singleShot(0, [&] {
    ran = true;
    EXPECT_TRUE(QTest::qWaitForWindowActive(kit::window(W)));
    try {
      script();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "exception: " << e.what();
    }
    if (kit::isWindowDefined(W)) kit::releaseWindow(W);
  });
  NUEVADBF();
  EXPECT_TRUE(ran);
}

QWidget* widgetOf(const char* control) {
  return kit::control(W, control)->widget();
}
QWidget* keyTarget() {
  QWidget* f = QApplication::focusWidget();
  return f ? f : kit::window(W);
}
void alt(Qt::Key key) {
  QTest::keyClick(keyTarget(), key, Qt::AltModifier);
}
void key(Qt::Key k, Qt::KeyboardModifiers m = {}) {
  QTest::keyClick(keyTarget(), k, m);
}
std::string focused() {
  kit::Control* c = kit::focusedControl();
  return c ? c->name() : std::string();
}
bool enabled(const char* c) {
  return kit::getProperty(W, c, "ENABLED").logical();
}
bool rowMode() {
  return std::get<bool>(rt::getVar("NUEVO").value());
}
std::string text(const char* c) {
  return kit::getProperty(W, c, "Value").text();
}
double number(const char* c) {
  return kit::getProperty(W, c, "Value").number();
}
int pick() {
  return kit::getProperty(W, "TIPO_CAMPO", "Value").integer();
}
int rows() {
  return kit::getProperty(W, "ESTRUCTURA", "ItemCount").integer();
}
int selected() {
  return kit::getProperty(W, "ESTRUCTURA", "Value").integer();
}
void select(int row) {
  kit::setProperty(W, "ESTRUCTURA", "Value", row);
}
std::vector<std::string> row(int n) {
  return kit::getProperty(W, "ESTRUCTURA", "Item", {n}).list();
}
void menu(int item) {
  kit::doMethod(W, "ContextMenu", "RUN", {item});
}

// Types a field into the entry row and presses Enter in the decimals box.
void enterField(const std::string& name, int type, const std::string& len, const std::string& dec) {
  kit::doMethod(W, "NOMBRE_CAMPO", "SetFocus");
  QTest::keyClicks(widgetOf("NOMBRE_CAMPO"), QString::fromStdString(name));
  kit::setProperty(W, "TIPO_CAMPO", "Value", type);
  kit::doMethod(W, "LARGO_CAMPO", "SetFocus");
  QTest::keyClicks(widgetOf("LARGO_CAMPO"), QString::fromStdString(len));
  kit::doMethod(W, "DECIMALES_CAMPO", "SetFocus");
  QTest::keyClicks(widgetOf("DECIMALES_CAMPO"), QString::fromStdString(dec));
  key(Qt::Key_Return);
}

// Types text that the test's key clicks cannot (letters beyond Latin-1) into a box.
void typeUnicode(const char* control, const QString& text) {
  auto* edit = qobject_cast<QLineEdit*>(widgetOf(control));
  if (!edit) edit = widgetOf(control)->findChild<QLineEdit*>();
  ASSERT_NE(edit, nullptr);
  edit->setFocus();
  edit->insert(text);
}

class DesignerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = makeTempDir();
    errors_ = std::make_unique<RecordErrors>();
    rt::setVar("CARCHIVO", std::string());
    kit::dialogHooks() = {};
    kit::dialogHooks().message = [this](const std::string& t, const std::string& title,
                                        kit::MsgIcon) {
      messages_.push_back(t);
      titles_.push_back(title);
    };
    kit::dialogHooks().getFile = [this](auto&&...) {
      ++fileDialogs_;
      return std::string();
    };
    kit::dialogHooks().getFolder = [this](auto&&...) {
      ++folderDialogs_;
      return folder_;
    };
  }
  void TearDown() override {
    kit::dialogHooks() = {};
    rt::setVar("CARCHIVO", std::string());
    engine::DBCLOSEALL();
    errors_.reset();
    fs::remove_all(dir_);
  }

  std::string path(const char* name) const { return (dir_ / name).string(); }

  fs::path dir_;
  std::unique_ptr<RecordErrors> errors_;
  std::vector<std::string> messages_, titles_;
  int fileDialogs_ = 0, folderDialogs_ = 0;
  std::string folder_;
};

TEST_F(DesignerTest, OpensWithItsInputsDisabledAndCentred) {
  withDesigner([] {
    kit::Window* w = kit::window(W);
    EXPECT_EQ(kit::getProperty(W, "", "TITLE").text(), "Crear o modificar una base de datos");
    for (const char* c : kSix) EXPECT_FALSE(enabled(c)) << c;
    EXPECT_EQ(pick(), 1);
    EXPECT_EQ(kit::getProperty(W, "TIPO_CAMPO", "Item", {pick()}).text(), "C");
    EXPECT_EQ(number("LARGO_CAMPO"), 0);
    EXPECT_EQ(number("DECIMALES_CAMPO"), 0);
    EXPECT_EQ(text("NOMBRE"), "");
    EXPECT_EQ(text("NOMBRE_CAMPO"), "");
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(selected(), 0);
    EXPECT_EQ(focused(), "");
    EXPECT_TRUE(rowMode());
    EXPECT_EQ(w->outerWidth(), 800);
    EXPECT_EQ(w->outerHeight(), 600);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const kit::Point p = kit::centredPosition(screen.width(), screen.height(), 800, 600);
    EXPECT_EQ(kit::getProperty(W, "", "COL").integer(), p.x);
    EXPECT_EQ(kit::getProperty(W, "", "ROW").integer(), p.y);
  });
}

// The window's state table: every transition from every state it names.
enum class S { Disabled, Composing, Rewriting, Pending };
enum class Ev { Nuevo, EditarLoaded, EditarCancelled, Modificar, Enter, Eliminar, Guardar };

TEST_F(DesignerTest, StatesAndTransitions) {
  makeTable(path("t.dbf"), {{"NAME", "C", 10, 0}, {"QTY", "N", 6, 2}}, {{{std::string("A"), 1.0}}});
  struct Case {
    S from;
    Ev event;
    S to;
  } cases[] = {
      {S::Disabled, Ev::Nuevo, S::Composing},
      {S::Pending, Ev::Nuevo, S::Rewriting},
      {S::Composing, Ev::Nuevo, S::Composing},
      {S::Rewriting, Ev::Nuevo, S::Rewriting},
      {S::Disabled, Ev::EditarLoaded, S::Composing},
      {S::Composing, Ev::EditarLoaded, S::Composing},
      {S::Pending, Ev::EditarLoaded, S::Rewriting},
      {S::Rewriting, Ev::EditarLoaded, S::Rewriting},
      {S::Disabled, Ev::EditarCancelled, S::Disabled},
      {S::Pending, Ev::EditarCancelled, S::Pending},
      {S::Composing, Ev::EditarCancelled, S::Composing},
      {S::Disabled, Ev::Modificar, S::Pending},
      {S::Pending, Ev::Modificar, S::Pending},
      {S::Composing, Ev::Modificar, S::Rewriting},
      {S::Rewriting, Ev::Modificar, S::Rewriting},
      {S::Composing, Ev::Enter, S::Composing},
      {S::Rewriting, Ev::Enter, S::Composing},
      {S::Disabled, Ev::Eliminar, S::Disabled},
      {S::Pending, Ev::Eliminar, S::Pending},
      {S::Composing, Ev::Eliminar, S::Composing},
      {S::Rewriting, Ev::Eliminar, S::Rewriting},
      {S::Composing, Ev::Guardar, S::Disabled},
      {S::Rewriting, Ev::Guardar, S::Pending},
      {S::Disabled, Ev::Guardar, S::Disabled},
      {S::Pending, Ev::Guardar, S::Pending},
  };
  auto stateNow = [] {
    bool on = enabled("NOMBRE");
    for (const char* c : kSix) EXPECT_EQ(enabled(c), on) << c;
    if (on) return rowMode() ? S::Composing : S::Rewriting;
    return rowMode() ? S::Disabled : S::Pending;
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("case " + std::to_string(n++));
    rt::setVar("CARCHIVO", std::string());
    withDesigner([&] {
      if (c.from == S::Composing || c.from == S::Rewriting) alt(Qt::Key_N);
      if (c.from == S::Rewriting || c.from == S::Pending) menu(1);
      ASSERT_EQ(stateNow(), c.from);
      switch (c.event) {
        case Ev::Nuevo:
          alt(Qt::Key_N);
          break;
        case Ev::EditarLoaded:
          rt::setVar("CARCHIVO", path("t.dbf"));
          alt(Qt::Key_E);
          EXPECT_EQ(rows(), 2);
          break;
        case Ev::EditarCancelled:
          alt(Qt::Key_E);
          break;
        case Ev::Modificar:
          menu(1);
          break;
        case Ev::Enter:
          kit::doMethod(W, "DECIMALES_CAMPO", "SetFocus");
          key(Qt::Key_Return);
          EXPECT_EQ(focused(), "NOMBRE_CAMPO");
          break;
        case Ev::Eliminar:
          menu(2);
          break;
        case Ev::Guardar:
          alt(Qt::Key_G);
          break;
      }
      EXPECT_EQ(stateNow(), c.to);
    });
  }
  // The saves above all met the empty table name.
  for (const auto& m : messages_) EXPECT_EQ(m, "Error, se olvido de darle un nombre al archivo...");
}

TEST_F(DesignerTest, ToolbarCaptionsAndContextMenuItems) {
  withDesigner([] {
    QMenu* m = kit::window(W)->contextMenu();
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->actions().size(), 2);
    EXPECT_EQ(m->actions()[0]->text().toStdString(), "Modificar Linea");
    EXPECT_EQ(m->actions()[1]->text().toStdString(), "Eliminar Linea ");
    for (const char* b : {"NUEVO", "EDITAR", "GUARDAR", "CERRAR"})
      EXPECT_NE(kit::findControl(W, b), nullptr) << b;
  });
}

// A right click on a disabled control, a label or the background opens the window's
// menu; "Modificar Linea" then fills the disabled entry row.
TEST_F(DesignerTest, ContextMenuOnDisabledControls) {
  withDesigner([] {
    kit::doMethod(W, "ESTRUCTURA", "AddItem",
                  {Var(std::vector<std::string>{"PRECIO", "N", "8", "2"})});
    select(1);
    for (const char* target : {"NOMBRE_CAMPO", "ESTRUCTURA", "TIPO_CAMPO", "BASE", ""}) {
      SCOPED_TRACE(target);
      QWidget* w = *target ? widgetOf(target) : kit::window(W);
      if (*target && std::string(target) != "BASE") {
        ASSERT_FALSE(w->isEnabled());
      }
      bool opened = false;
      QTimer::singleShot(20, [&] {
        if (QWidget* popup = QApplication::activePopupWidget()) {
          opened = qobject_cast<QMenu*>(popup) == kit::window(W)->contextMenu();
          popup->close();
        }
      });
      const QPoint at = w->rect().center();
      QContextMenuEvent ev(QContextMenuEvent::Mouse, at, w->mapToGlobal(at));
      QApplication::sendEvent(w, &ev);
      EXPECT_TRUE(opened);
    }
    menu(1);
    EXPECT_EQ(text("NOMBRE_CAMPO"), "PRECIO");
    EXPECT_EQ(pick(), 2);
    EXPECT_EQ(number("LARGO_CAMPO"), 8);
    EXPECT_EQ(number("DECIMALES_CAMPO"), 2);
    EXPECT_FALSE(enabled("NOMBRE_CAMPO"));
    EXPECT_FALSE(rowMode());
  });
}

// The Alt letters act only while the designer is the active window.
TEST_F(DesignerTest, AltLettersActOnlyWhileTheDesignerIsActive) {
  withDesigner([] {
    kit::WindowSpec other;
    other.name = "W_OTHER";
    other.width = 200;
    other.height = 100;
    kit::Window* o = kit::defineWindow(other);
    o->show();
    o->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(o));
    QTest::keyClick(o, Qt::Key_N, Qt::AltModifier);
    EXPECT_FALSE(enabled("NOMBRE"));
    kit::releaseWindow("W_OTHER");
    kit::window(W)->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(kit::window(W)));
    alt(Qt::Key_N);
    EXPECT_TRUE(enabled("NOMBRE"));
  });
}

TEST_F(DesignerTest, CerrarEmptiesTheTablePathAndTheCloseBoxKeepsIt) {
  rt::setVar("CARCHIVO", path("x.dbf"));
  withDesigner([] { alt(Qt::Key_C); });
  EXPECT_FALSE(kit::isWindowDefined(W));
  EXPECT_EQ(rt::getText("CARCHIVO"), "");
  rt::setVar("CARCHIVO", path("x.dbf"));
  withDesigner([] { kit::window(W)->close(); });
  EXPECT_EQ(rt::getText("CARCHIVO"), path("x.dbf"));
}

TEST_F(DesignerTest, TypingLimitsTabOrderAndEnter) {
  withDesigner([] {
    alt(Qt::Key_N);
    kit::doMethod(W, "NOMBRE", "SetFocus");
    QTest::keyClicks(widgetOf("NOMBRE"), "ABCDEFGHIJ");
    EXPECT_EQ(text("NOMBRE"), "ABCDEFGH");
    key(Qt::Key_Return);
    EXPECT_EQ(focused(), "NOMBRE_CAMPO");
    QTest::keyClicks(widgetOf("NOMBRE_CAMPO"), "abcdefghijkl");
    EXPECT_EQ(text("NOMBRE_CAMPO"), "abcdefghij");
    key(Qt::Key_Return);
    EXPECT_EQ(focused(), "TIPO_CAMPO");
    key(Qt::Key_Return);
    EXPECT_EQ(focused(), "LARGO_CAMPO");
    QTest::keyClicks(widgetOf("LARGO_CAMPO"), "1234");
    EXPECT_EQ(number("LARGO_CAMPO"), 123);
    key(Qt::Key_Return);
    EXPECT_EQ(focused(), "DECIMALES_CAMPO");
    QTest::keyClicks(widgetOf("DECIMALES_CAMPO"), "567");
    EXPECT_EQ(number("DECIMALES_CAMPO"), 56);
    key(Qt::Key_Tab);
    EXPECT_EQ(focused(), "ESTRUCTURA");
    key(Qt::Key_Return);  // nothing in the grid
    EXPECT_EQ(focused(), "ESTRUCTURA");
    key(Qt::Key_Tab);
    EXPECT_EQ(focused(), "NOMBRE");
    key(Qt::Key_Backtab);
    EXPECT_EQ(focused(), "ESTRUCTURA");
  });
}

// The row handlers' edge cases.
TEST_F(DesignerTest, EnterAddsRowsInTheEnteredForm) {
  withDesigner([] {
    alt(Qt::Key_N);
    enterField("PRECIO", 2, "6", "2");
    ASSERT_EQ(rows(), 1);
    EXPECT_EQ(row(1), (std::vector<std::string>{"PRECIO", "N", "  6", " 2"}));
    EXPECT_EQ(focused(), "NOMBRE_CAMPO");
    EXPECT_EQ(text("NOMBRE_CAMPO"), "");
    EXPECT_EQ(pick(), 1);
    // The length box stays blank; the decimals box, which lost the focus, shows 0 again.
    EXPECT_EQ(kit::getProperty(W, "LARGO_CAMPO", "DisplayValue").text(), "");
    EXPECT_EQ(kit::getProperty(W, "DECIMALES_CAMPO", "DisplayValue").text(), "0");
    EXPECT_TRUE(rowMode());
    // An empty row and a second row of one name are taken as they are.
    kit::doMethod(W, "DECIMALES_CAMPO", "SetFocus");
    key(Qt::Key_Return);
    enterField("PRECIO", 1, "10", "");
    ASSERT_EQ(rows(), 3);
    EXPECT_EQ(row(2), (std::vector<std::string>{"", "C", "  0", " 0"}));
    EXPECT_EQ(row(3), (std::vector<std::string>{"PRECIO", "C", " 10", " 0"}));
    EXPECT_EQ(selected(), 0);
  });
}

TEST_F(DesignerTest, ModificarWithNoRowSelectedChangesNoRow) {
  withDesigner([] {
    alt(Qt::Key_N);
    enterField("UNO", 1, "5", "0");
    kit::setProperty(W, "TIPO_CAMPO", "Value", 3);
    kit::setProperty(W, "NOMBRE_CAMPO", "Value", std::string("x"));
    menu(1);
    EXPECT_EQ(text("NOMBRE_CAMPO"), "");
    EXPECT_EQ(pick(), 3);  // the pick stays as it was
    EXPECT_EQ(number("LARGO_CAMPO"), 0);
    EXPECT_FALSE(rowMode());
    kit::doMethod(W, "DECIMALES_CAMPO", "SetFocus");
    key(Qt::Key_Return);
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(row(1), (std::vector<std::string>{"UNO", "C", "  5", " 0"}));
    EXPECT_TRUE(rowMode());
    // Removing with no row selected removes nothing; after a removal none is selected.
    menu(2);
    EXPECT_EQ(rows(), 1);
    select(1);
    menu(2);
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(selected(), 0);
  });
}

TEST_F(DesignerTest, LoadedRowsAndUnknownTypeLetters) {
  makeTable(path("t.dbf"), {{"NOTA", "C", 1200, 0}, {"PRECIO", "N", 6, 2}, {"CUANTOS", "I", 4, 0}},
            {});
  rt::setVar("CARCHIVO", path("t.dbf"));
  withDesigner([&] {
    alt(Qt::Key_E);
    EXPECT_EQ(text("NOMBRE"), "t.dbf");
    EXPECT_EQ(rt::getText("CRUTA"), dir_.string() + "/");
    EXPECT_EQ(rt::getText("CBASE"), "t.dbf");
    ASSERT_EQ(rows(), 3);
    EXPECT_EQ(row(1), (std::vector<std::string>{"NOTA", "C", "***", "0"}));
    EXPECT_EQ(row(2), (std::vector<std::string>{"PRECIO", "N", "6", "2"}));
    EXPECT_EQ(row(3), (std::vector<std::string>{"CUANTOS", "I", "4", "0"}));
    EXPECT_EQ(focused(), "NOMBRE_CAMPO");
    EXPECT_EQ(selected(), 0);
    kit::setProperty(W, "TIPO_CAMPO", "Value", 4);
    select(3);
    menu(1);
    EXPECT_EQ(pick(), 4);  // "I" is none of the five letters
    kit::doMethod(W, "DECIMALES_CAMPO", "SetFocus");
    key(Qt::Key_Return);
    EXPECT_EQ(row(3), (std::vector<std::string>{"CUANTOS", "L", "  4", " 0"}));
  });
}

// A table that another process holds loads as an empty structure, without a message;
// the name and the pair are set as after a load.
TEST_F(DesignerTest, TableHeldByAnotherProcessLoadsEmpty) {
  makeTable(path("t.dbf"), {{"NAME", "C", 10, 0}}, {{{std::string("A")}}});
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    engine::DBUSEAREA(true, "", path("t.dbf"), "", false, false);
    (void)!::write(ready[1], "x", 1);
    ::pause();
    ::_exit(0);
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  rt::setVar("CARCHIVO", path("t.dbf"));
  withDesigner([&] {
    kit::doMethod(W, "ESTRUCTURA", "AddItem",
                  {Var(std::vector<std::string>{"OLD", "C", "1", "0"})});
    alt(Qt::Key_E);
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(text("NOMBRE"), "t.dbf");
    EXPECT_EQ(rt::getText("CBASE"), "t.dbf");
    EXPECT_TRUE(enabled("ESTRUCTURA"));
    EXPECT_EQ(focused(), "NOMBRE_CAMPO");
  });
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_TRUE(messages_.empty());
  // Only the tolerated sharing failure, which the program lets pass.
  ASSERT_EQ(errors_->seen.size(), 1u);
  EXPECT_TRUE(rt::isToleratedDefault(errors_->seen[0]));
}

// Replace mode survives "&Editar", "&Nuevo" and "&Guardar"; a reload leaves no row
// selected, so the next Enter changes no row.
TEST_F(DesignerTest, ReplaceModeSurvivesEditarNuevoAndGuardar) {
  makeTable(path("t.dbf"), {{"NAME", "C", 10, 0}, {"QTY", "N", 6, 2}}, {});
  rt::setVar("CARCHIVO", path("t.dbf"));
  withDesigner([&] {
    alt(Qt::Key_E);
    select(1);
    menu(1);
    alt(Qt::Key_E);  // reload: no row selected
    EXPECT_FALSE(rowMode());
    enterField("OTRO", 1, "3", "");
    EXPECT_EQ(rows(), 2);
    EXPECT_EQ(row(1)[0], "NAME");
    EXPECT_TRUE(rowMode());

    select(2);
    menu(1);
    alt(Qt::Key_G);  // restructures t.dbf with the same two fields
    EXPECT_FALSE(rowMode());
    alt(Qt::Key_N);
    EXPECT_FALSE(rowMode());
    select(1);
    enterField("NUEVO", 1, "4", "");
    EXPECT_EQ(rows(), 2);
    EXPECT_EQ(row(1), (std::vector<std::string>{"NUEVO", "C", "  4", " 0"}));
    EXPECT_EQ(row(2)[0], "QTY");
  });
}

// The save's refusals and the table name check.
TEST_F(DesignerTest, SaveWithoutANameTellsTheUser) {
  for (const char* name : {"", "   "}) {
    messages_.clear();
    withDesigner([&] {
      alt(Qt::Key_N);
      kit::setProperty(W, "NOMBRE", "Value", std::string(name));
      enterField("A", 1, "5", "");
      alt(Qt::Key_G);
      EXPECT_EQ(folderDialogs_, 0);
      for (const char* c : kSix) EXPECT_FALSE(enabled(c)) << c;
      EXPECT_EQ(rows(), 1);
      EXPECT_EQ(focused(), "");
    });
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0], "Error, se olvido de darle un nombre al archivo...");
    EXPECT_EQ(titles_[0], "");
  }
}

// The 131-byte table of three fields, created from the entry row in a chosen folder;
// the pair then names it, and the next save restructures it instead of asking again.
TEST_F(DesignerTest, NewTableFromTheEntryRow) {
  folder_ = dir_.string();
  withDesigner([&] {
    alt(Qt::Key_N);
    kit::doMethod(W, "NOMBRE", "SetFocus");
    QTest::keyClicks(widgetOf("NOMBRE"), "tres");
    enterField("NOMBRE", 1, "10", "");
    enterField("PRECIO", 2, "8", "2");
    enterField("FECHA", 3, "", "");
    alt(Qt::Key_G);
    EXPECT_EQ(folderDialogs_, 1);
    EXPECT_EQ(rt::getText("CRUTA"), dir_.string() + "/");
    EXPECT_EQ(rt::getText("CBASE"), "tres");
    // The pair names "tres", not the "tres.dbf" made: the next save asks again.
    alt(Qt::Key_G);
    EXPECT_EQ(folderDialogs_, 2);
  });
  EXPECT_TRUE(messages_.empty()) << messages_[0];
  const std::string b = fileBytes(dir_ / "tres.dbf");
  ASSERT_EQ(b.size(), 131u);
  EXPECT_EQ(uint8_t(b[0]), 0x03);
  EXPECT_EQ(uint8_t(b[8]) | uint8_t(b[9]) << 8, 130);
  EXPECT_EQ(uint8_t(b[10]) | uint8_t(b[11]) << 8, 27);
  EXPECT_EQ(b[128], '\x0D');
  EXPECT_EQ(b[130], '\x1A');
  EXPECT_EQ(
      pythonDump((dir_ / "tres.dbf").string()),
      (std::vector<std::string>{"version=3", "fields=NOMBRE:C:10:0,PRECIO:N:8:2,FECHA:D:8:0"}));
}

TEST_F(DesignerTest, NewTableReplacesOneOfTheSameNameAndCancelCreatesNothing) {
  makeTable(path("t.dbf"), {{"NAME", "C", 10, 0}}, {{{std::string("A")}}, {{std::string("B")}}});
  withDesigner([&] {
    alt(Qt::Key_N);
    kit::setProperty(W, "NOMBRE", "Value", std::string("t.dbf"));
    enterField("CODE", 2, "4", "");
    alt(Qt::Key_G);  // folder dialog cancelled
    EXPECT_EQ(rt::getText("CRUTA"), "");
    folder_ = dir_.string();
    alt(Qt::Key_N);
    alt(Qt::Key_G);
  });
  EXPECT_EQ(folderDialogs_, 2);
  EXPECT_EQ(pythonDump(path("t.dbf")),
            (std::vector<std::string>{"version=3", "fields=CODE:N:4:0"}));
}

// A file picked in the folder dialog is not a folder: the dialog's own message, and
// nothing is created.
TEST_F(DesignerTest, FilePickedAsFolderCreatesNothing) {
  std::ofstream(path("nota.txt")) << "x";
  folder_ = path("nota.txt");
  withDesigner([&] {
    alt(Qt::Key_N);
    kit::setProperty(W, "NOMBRE", "Value", std::string("tabla"));
    enterField("A", 1, "5", "");
    alt(Qt::Key_G);
    EXPECT_EQ(rt::getText("CRUTA"), "");
  });
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], "Error de Apertura...");
  EXPECT_TRUE(errors_->seen.empty());
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(DesignerTest, SaveThatWouldStopSilentlyTellsTheUser) {
  folder_ = dir_.string();
  withDesigner([&] {
    alt(Qt::Key_N);
    kit::setProperty(W, "NOMBRE", "Value", std::string("vacio"));
    enterField("", 1, "5", "");
    alt(Qt::Key_G);
  });
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_NE(messages_[0].find("fila 1 no tiene nombre"), std::string::npos) << messages_[0];
  EXPECT_FALSE(fs::exists(dir_ / "vacio.dbf"));
}

// Loading the five-record table, adding a field and removing the only memo field in the
// window, then saving: every record is kept, read back by the independent reader.
TEST_F(DesignerTest, RestructureThroughTheWindowKeepsEveryRecord) {
  makeTable(
      path("cli.dbf"),
      {{"NAME", "C", 10, 0}, {"QTY", "N", 6, 2}, {"NOTES", "M", 10, 0}, {"BIG", "C", 1200, 0}},
      {{{std::string("ANA"), 1.5, std::string("uno"), std::string("x")}},
       {{std::string("BEA"), 2.0, std::string("dos"), std::string("y")}, true},
       {{std::string("CAR"), 3.25, std::string(), std::string("z")}}});
  rt::setVar("CARCHIVO", path("cli.dbf"));
  withDesigner([&] {
    alt(Qt::Key_E);
    enterField("EXTRA", 4, "", "");
    select(3);
    menu(2);
    alt(Qt::Key_N);
    kit::setProperty(W, "NOMBRE", "Value", std::string("otro"));  // the pair decides
    alt(Qt::Key_G);
  });
  EXPECT_TRUE(messages_.empty()) << messages_[0];
  EXPECT_EQ(folderDialogs_, 0);
  EXPECT_EQ(pythonDump(path("cli.dbf")),
            (std::vector<std::string>{"version=3",
                                      "fields=NAME:C:10:0,QTY:N:6:2,BIG:C:1200:0,EXTRA:L:1:0",
                                      " ANA|1.5|x|nil", "*BEA|2|y|nil", " CAR|3.25|z|nil"}));
  EXPECT_FALSE(fs::exists(dir_ / "_cli.dbf"));
  EXPECT_FALSE(fs::exists(dir_ / "_cli.fpt"));
  EXPECT_TRUE(fs::exists(dir_ / "cli.fpt"));
}

// A new table named with its extension is found under the pair: the next save
// restructures it without asking for a folder.
TEST_F(DesignerTest, NewTableTypedWithItsExtensionIsRestructuredNext) {
  folder_ = dir_.string();
  withDesigner([&] {
    alt(Qt::Key_N);
    kit::doMethod(W, "NOMBRE", "SetFocus");
    QTest::keyClicks(widgetOf("NOMBRE"), "dos.dbf");
    enterField("NOMBRE", 1, "10", "");
    alt(Qt::Key_G);
    alt(Qt::Key_N);
    enterField("EXTRA", 2, "3", "");
    alt(Qt::Key_G);
  });
  EXPECT_EQ(folderDialogs_, 1);
  EXPECT_TRUE(messages_.empty()) << messages_[0];
  EXPECT_EQ(pythonDump(path("dos.dbf")),
            (std::vector<std::string>{"version=3", "fields=NOMBRE:C:10:0,EXTRA:N:3:0"}));
}

// Names with characters that Windows-1252 has not are refused with a message: the
// table's is not created (no folder is asked), the field's row is not added.
TEST_F(DesignerTest, NamesOutsideTheCodePageAreRefused) {
  folder_ = dir_.string();
  withDesigner([&] {
    alt(Qt::Key_N);
    kit::doMethod(W, "NOMBRE", "SetFocus");
    typeUnicode("NOMBRE", QString::fromUtf8("t\u03A9"));
    kit::doMethod(W, "NOMBRE_CAMPO", "SetFocus");
    typeUnicode("NOMBRE_CAMPO", QString::fromUtf8("\u03A9mega"));
    kit::doMethod(W, "DECIMALES_CAMPO", "SetFocus");
    key(Qt::Key_Return);
    EXPECT_EQ(rows(), 0);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_NE(messages_[0].find("No se agreg\xF3 el campo"), std::string::npos) << messages_[0];
    EXPECT_NE(messages_[0].find("Windows-1252"), std::string::npos);
    key(Qt::Key_Return);  // the name box still holds the refused name
    EXPECT_EQ(rows(), 0);
    kit::setProperty(W, "NOMBRE_CAMPO", "Value", std::string("OMEGA"));
    kit::doMethod(W, "DECIMALES_CAMPO", "SetFocus");
    key(Qt::Key_Return);
    EXPECT_EQ(rows(), 1);
    messages_.clear();
    alt(Qt::Key_G);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_NE(messages_[0].find("No se guard\xF3 la tabla: su nombre"), std::string::npos)
        << messages_[0];
  });
  EXPECT_EQ(folderDialogs_, 0);
  EXPECT_TRUE(fs::is_empty(dir_));
}

// The save runs under the busy cursor; the cursor is back for its message and after.
TEST_F(DesignerTest, SaveShowsTheBusyCursorAndPutsItBack) {
  makeTable(path("cli.dbf"), {{"NAME", "C", 10, 0}}, {{{std::string("ANA")}}});
  rt::setVar("CARCHIVO", path("cli.dbf"));
  std::vector<bool> busyAt;
  auto busy = [] {
    return QApplication::overrideCursor() &&
           QApplication::overrideCursor()->shape() == Qt::WaitCursor;
  };
  designer::setTestHooks({.atStep = [&](designer::Step s, bool after) {
    if (s == designer::Step::Append && !after) busyAt.push_back(busy());
  }});
  kit::dialogHooks().message = [&](const std::string& t, const std::string&, kit::MsgIcon) {
    messages_.push_back(t);
    busyAt.push_back(busy());
  };
  withDesigner([&] {
    alt(Qt::Key_E);
    enterField("QTY", 2, "3", "");
    alt(Qt::Key_G);  // saved
    EXPECT_FALSE(busy());
    alt(Qt::Key_E);
    kit::doMethod(W, "ESTRUCTURA", "DeleteAllItems");
    enterField("OTRO", 1, "3", "");
    alt(Qt::Key_G);  // refused: no field in common
    EXPECT_FALSE(busy());
  });
  designer::setTestHooks({});
  EXPECT_EQ(busyAt, (std::vector<bool>{true, false}));
  ASSERT_EQ(messages_.size(), 1u);
}

// A table path without extension (as typed on the command line) restructures that
// table instead of creating an empty one.
TEST_F(DesignerTest, PathWithoutExtensionRestructuresItsTable) {
  makeTable(path("cli.dbf"), {{"NAME", "C", 10, 0}}, {{{std::string("ANA")}}});
  rt::setVar("CARCHIVO", path("cli"));
  folder_ = dir_.string();
  withDesigner([&] {
    alt(Qt::Key_E);
    EXPECT_EQ(rows(), 1);
    enterField("QTY", 2, "3", "");
    alt(Qt::Key_G);
  });
  EXPECT_EQ(folderDialogs_, 0);
  EXPECT_EQ(pythonDump(path("cli.dbf")),
            (std::vector<std::string>{"version=3", "fields=NAME:C:10:0,QTY:N:3:0", " ANA|nil"}));
}

// A refused restructure shows its message and leaves the table byte for byte.
TEST_F(DesignerTest, RefusedRestructureShowsWhy) {
  makeTable(path("cli.dbf"), {{"NAME", "C", 10, 0}}, {{{std::string("ANA")}}});
  const std::string before = fileBytes(path("cli.dbf"));
  rt::setVar("CARCHIVO", path("cli.dbf"));
  withDesigner([&] {
    alt(Qt::Key_E);
    select(1);
    menu(2);
    enterField("OTRO", 1, "5", "");
    alt(Qt::Key_G);
  });
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_NE(messages_[0].find("ning\xFAn campo"), std::string::npos) << messages_[0];
  EXPECT_EQ(fileBytes(path("cli.dbf")), before);
}

// Names another program stored load as the engine stores names; of two that store
// alike, the row the user keeps saves its own field's values.
TEST_F(DesignerTest, OddNamesLoadCleanedAndTheKeptRowKeepsItsValues) {
  std::ofstream(path("raros.dbf"), std::ios::binary)
      << foxbytes::table({{"  CANT", 'N', 4}, {"\tok", 'L', 1}, {"NOMBRELARGO", 'C', 3},
                          {"precio", 'N', 5, 1}, {" DUP", 'C', 2}, {"dup", 'C', 2}},
                         {"    7Tuno  1.5d1d2", "    3Fdos  2.0e1e2", "    1Ttre  0.5f1f2"}, 0x30);
  rt::setVar("CARCHIVO", path("raros.dbf"));
  withDesigner([&] {
    alt(Qt::Key_E);
    ASSERT_EQ(rows(), 6);
    const char* const names[] = {"CANT", "OK", "NOMBRELARG", "PRECIO", "DUP", "DUP"};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(row(i + 1)[0], names[i]) << i + 1;
    select(5);  // " DUP", loaded first
    menu(2);
    enterField("NUEVO", 1, "2", "");
    alt(Qt::Key_G);
  });
  EXPECT_TRUE(messages_.empty()) << messages_[0];
  EXPECT_EQ(engineDump(path("raros.dbf")),
            (std::vector<std::string>{
                "CANT:N:4:0,OK:L:1:0,NOMBRELARG:C:3:0,PRECIO:N:5:1,DUP:C:2:0,NUEVO:C:2:0,",
                " N:7|L:T|C:uno|N:1.5|C:d2|C:  |", " N:3|L:F|C:dos|N:2|C:e2|C:  |",
                " N:1|L:T|C:tre|N:0.5|C:f2|C:  |"}));
}

// A field wider than the grid can show keeps its size when saved, also after its row
// went through the entry row under a new name.
TEST_F(DesignerTest, AsteriskRowsKeepTheirSize) {
  makeTable(path("cli.dbf"), {{"BIG", "C", 1200, 0}}, {{{std::string("texto largo")}}});
  rt::setVar("CARCHIVO", path("cli.dbf"));
  withDesigner([&] {
    alt(Qt::Key_E);
    select(1);
    menu(1);
    EXPECT_EQ(number("LARGO_CAMPO"), 0);
    kit::setProperty(W, "NOMBRE_CAMPO", "Value", std::string("BIG"));
    kit::doMethod(W, "DECIMALES_CAMPO", "SetFocus");
    key(Qt::Key_Return);
    EXPECT_EQ(row(1), (std::vector<std::string>{"BIG", "C", "***", " 0"}));
    enterField("N", 2, "3", "");
    alt(Qt::Key_G);
  });
  EXPECT_TRUE(messages_.empty()) << messages_[0];
  EXPECT_EQ(
      pythonDump(path("cli.dbf")),
      (std::vector<std::string>{"version=3", "fields=BIG:C:1200:0,N:N:3:0", " texto largo|nil"}));
}

// A disk that fills up while the new table is refilled: the user gets the "Program
// Error" box with the engine's write error and its entry in ErrorLog.Htm (in the
// current folder), and by then the save's own files are gone and the table is as it was.
TEST_F(DesignerTest, FullDiskDuringTheSaveShowsTheErrorBoxAndLogsIt) {
  SmallDisk disk(4 << 20);
  if (!disk.mounted()) GTEST_SKIP() << "mounting a small tmpfs is not allowed here";
  const std::string table = (disk.dir() / "cli.dbf").string();
  std::vector<Row> rows;
  for (int i = 0; i < 3000; ++i)
    rows.push_back({{std::string("NOMBRE") + std::to_string(i), i * 0.5,
                     i % 2 ? rt::Value(std::string(100 + i % 200, 'm')) : rt::Value()}});
  makeTable(table, {{"NAME", "C", 20, 0}, {"QTY", "N", 8, 2}, {"NOTES", "M", 10, 0}}, rows);
  const std::vector<std::string> before = engineDump(table);
  rt::setVar("CARCHIVO", table);

  const fs::path cwd = fs::current_path();
  fs::current_path(dir_);
  rt::ErrorHandler recording = rt::setErrorHandler(kit::DEFERROR);
  std::vector<std::pair<std::string, std::string>> boxes;
  std::vector<std::string> filesAtBox;
  kit::setErrorBoxHook([&](const std::string& title, const std::string& text) {
    boxes.push_back({title, text});
    for (const auto& e : fs::directory_iterator(disk.dir()))
      filesAtBox.push_back(e.path().filename().string());
    std::sort(filesAtBox.begin(), filesAtBox.end());
  });
  std::vector<int> exits;
  kit::ExitHook exitHook = kit::setExitHook([&](int code) { exits.push_back(code); });
  designer::setTestHooks({.atStep = [&](designer::Step s, bool after) {
    if (s == designer::Step::Append && !after) disk.fill();
  }});
  withDesigner([&] {
    alt(Qt::Key_E);
    enterField("EXTRA", 2, "5", "");
    alt(Qt::Key_G);
  });
  designer::setTestHooks({});
  kit::setExitHook(std::move(exitHook));
  kit::setErrorBoxHook(nullptr);
  rt::setErrorHandler(std::move(recording));
  const std::string log = fileBytes(dir_ / "ErrorLog.Htm");
  fs::current_path(cwd);

  EXPECT_TRUE(messages_.empty()) << messages_[0];
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].first, "Program Error");
  // The memos reach the disk before the records that point to them, so the memo file's
  // write finds the disk full; the box names the table's own memo file, not the save's
  // hidden new copy of it.
  const std::string line =
      "Error DBFCDX/1011  Error de escritura: " + (disk.dir() / "cli.fpt").string() +
      " (DOS Error 28)";
  EXPECT_EQ(boxes[0].second.substr(0, line.size()), line) << boxes[0].second;
  EXPECT_NE(log.find(line + "</p><BR>"), std::string::npos) << log;
  EXPECT_EQ(exits, std::vector<int>{0});
  EXPECT_EQ(filesAtBox, (std::vector<std::string>{"cli.dbf", "cli.fpt", SmallDisk::kFiller}));
  disk.unfill();
  EXPECT_EQ(engineDump(table), before);
}

}  // namespace
}  // namespace designer
