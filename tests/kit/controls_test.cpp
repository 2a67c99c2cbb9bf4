// Built-in controls through their named properties: typing limits, masked numbers,
// combo selection and change actions, tooltips, buttons, context menu and timer.
#include <gtest/gtest.h>

#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>
#include <QToolTip>

#include "kit_test_support.h"
#include "rt/settings.h"

namespace {

// Tests kit controls by defining them on one 600 x 400 window, Win_2, then reading and writing
// their properties through kit::getProperty and kit::setProperty while driving the widgets with
// QTest key and mouse events. SetUp saves the runtime settings and turns balloon tooltips on
// before each test. TearDown calls kittest::releaseAll and then restores the saved settings, so a
// setting changed by one test does not reach the next. The type helper finds a control's widget,
// gives it focus and sends the text as key clicks, so the input passes through the same filters a
// user's typing would.
class Controls : public ::testing::Test {
 protected:
  void SetUp() override {
    // Kept in saved_ so TearDown can restore any setting a test alters, such as balloonTooltips in
    // TipStyleIsTakenWhenTheControlIsDefined.
    saved_ = rt::settings();
    rt::settings().balloonTooltips = true;
    kit::WindowSpec s;
    s.name = "Win_2";
    s.width = 600;
    s.height = 400;
    kit::defineWindow(s);
  }
  void TearDown() override {
    kittest::releaseAll();
    rt::settings() = saved_;
  }
  static void type(const std::string& control, const QString& text) {
    QWidget* w = kittest::widgetOf("Win_2", control);
    // ASSERT_NE in a void helper returns only from the helper, not from the test, so the caller's
    // later expectations still run.
    ASSERT_NE(w, nullptr);
    // Focus comes first so the keys arrive on the focused control, as a user's typing would.
    w->setFocus();
    QTest::keyClicks(w, text);
  }
  rt::Settings saved_;
};

TEST_F(Controls, TextBoxTypingLimitButNotForProgramWrites) {
  kit::defineTextBox("Win_2", {.name = "NOMBRE", .maxLength = 8});
  ASSERT_TRUE(kittest::showActive("Win_2"));
  type("NOMBRE", "CLIENTES90");  // every character past the limit is refused
  EXPECT_EQ(kit::getProperty("Win_2", "NOMBRE", "Value").text(), "CLIENTES");
  // A program write of 12 characters is not cut down to maxLength 8.
  kit::setProperty("Win_2", "NOMBRE", "Value", "CLIENTES.DBF");
  EXPECT_EQ(kit::getProperty("Win_2", "NOMBRE", "Value").text(), "CLIENTES.DBF");
  // Over the limit the user may still delete.
  QWidget* w = kittest::widgetOf("Win_2", "NOMBRE");
  // Moves the cursor to the end without selecting, so Backspace removes the last character, the
  // final B.
  static_cast<QLineEdit*>(w)->end(false);
  QTest::keyClick(w, Qt::Key_Backspace);
  EXPECT_EQ(kit::getProperty("Win_2", "NOMBRE", "Value").text(), "CLIENTES.DB");
  // The text is still 11 characters, above the limit of 8, so the typed X is refused.
  QTest::keyClick(w, Qt::Key_X);
  EXPECT_EQ(kit::getProperty("Win_2", "NOMBRE", "Value").text(), "CLIENTES.DB");
}

TEST_F(Controls, TextBoxKeepsWindows1252Text) {
  kit::defineTextBox("Win_2", {.name = "T"});
  const std::string text = "A\xD1O \xE1\xE9\xED\xF3\xFA \xC7";  // AÑO áéíóú Ç in Windows-1252
  kit::setProperty("Win_2", "T", "Value", text);
  EXPECT_EQ(kit::getProperty("Win_2", "T", "Value").text(), text);
  // The bytes stored in Value round-trip unchanged, while the widget itself holds the same text as
  // Unicode.
  EXPECT_EQ(static_cast<QLineEdit*>(kittest::widgetOf("Win_2", "T"))->text(),
            QString::fromUtf8("AÑO áéíóú Ç"));
}

TEST_F(Controls, MaskedNumberBoxTypingAndValue) {
  struct Case {
    const char* mask;
    const char* typed;
    const char* shown;
    double value;
  } cases[] = {
      {"999", "12345", "123", 123},           {"99", "7a8", "78", 78}, {"99", "1.5", "15", 15},
      {"9999.99", "12.3456", "12.34", 12.34}, {"999", "", "", 0},  // blank reads 0
      {"999", "12 3", "123", 123},            {"999", " 7", "7", 7},  // blanks are not digits
      {"9999.99", "1 2. 5", "12.5", 12.5},
  };
  // Each case gets its own box, N0, N1 and so on, so typing from an earlier case cannot carry
  // over.
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "N" + std::to_string(n++);
    kit::defineNumberBox("Win_2", {.name = name, .mask = c.mask});
    ASSERT_TRUE(kittest::showActive("Win_2"));
    auto* edit = static_cast<QLineEdit*>(kittest::widgetOf("Win_2", name));
    // Cleared before typing so that only the case's keys decide the shown text.
    edit->clear();
    type(name, QString::fromLatin1(c.typed));
    // Trace for mask 9999.99 and typed 12.3456: the digits 12 are taken, then the point, and only
    // two decimals fit, so 12.34 shows and Value reads 12.34.
    EXPECT_EQ(edit->text().toStdString(), c.shown) << c.mask << " " << c.typed;
    EXPECT_DOUBLE_EQ(kit::getProperty("Win_2", name, "Value").number(), c.value) << c.mask;
  }
  kit::defineNumberBox("Win_2", {.name = "D", .mask = "9999.99"});
  kit::setProperty("Win_2", "D", "Value", 5);
  // Value 5 on mask 9999.99 is displayed with the mask's two decimals.
  EXPECT_EQ(kit::getProperty("Win_2", "D", "DisplayValue").text(), "5.00");
  kit::setProperty("Win_2", "D", "Value", 0);
  EXPECT_DOUBLE_EQ(kit::getProperty("Win_2", "D", "Value").number(), 0);
  kit::setProperty("Win_2", "D", "Value", 123456);  // does not fit the mask
  // Seven asterisks, one per character of the mask, because 123456 needs more integer digits than
  // the four the mask allows.
  EXPECT_EQ(kit::getProperty("Win_2", "D", "DisplayValue").text(), "*******");
  // Value takes a number, so the text "12" is a usage error; only the empty text is accepted, as
  // shown below.
  EXPECT_THROW(kit::setProperty("Win_2", "D", "Value", "12"), kit::UsageError);
  // The empty text leaves the box blank; losing the focus shows the number again.
  kit::defineTextBox("Win_2", {.name = "Other"});
  kit::setProperty("Win_2", "D", "Value", "");
  EXPECT_EQ(kit::getProperty("Win_2", "D", "DisplayValue").text(), "");
  EXPECT_DOUBLE_EQ(kit::getProperty("Win_2", "D", "Value").number(), 0);
  // The box is blank; typing 7 and then moving the focus away displays 7.00.
  kit::doMethod("Win_2", "D", "SetFocus");
  type("D", "7");
  kit::doMethod("Win_2", "Other", "SetFocus");
  EXPECT_EQ(kit::getProperty("Win_2", "D", "DisplayValue").text(), "7.00");
  // Blank again, but this time the focus passes through without typing, so the number returns as 0
  // and shows as 0.00.
  kit::setProperty("Win_2", "D", "Value", "");
  kit::doMethod("Win_2", "D", "SetFocus");
  kit::doMethod("Win_2", "Other", "SetFocus");
  EXPECT_EQ(kit::getProperty("Win_2", "D", "DisplayValue").text(), "0.00");
}

TEST_F(Controls, ComboValueItemAndChangeAction) {
  int changes = 0;
  kit::defineComboBox(
      "Win_2",
      {.name = "TIPO_CAMPO", .items = {"C", "N", "D", "L", "M"}, .onChange = [&] { ++changes; }});
  EXPECT_EQ(changes, 0);  // the initial selection runs no change action
  // Value counts from 1, so the first item, C, is selected initially, and Item 3 is D.
  EXPECT_EQ(kit::getProperty("Win_2", "TIPO_CAMPO", "Value").integer(), 1);
  EXPECT_EQ(kit::getProperty("Win_2", "TIPO_CAMPO", "Item", {3}).text(), "D");
  EXPECT_EQ(kit::getProperty("Win_2", "TIPO_CAMPO", "ItemCount").integer(), 5);
  // Value 4 selects L, the fourth item.
  kit::setProperty("Win_2", "TIPO_CAMPO", "Value", 4);
  EXPECT_EQ(kit::getProperty("Win_2", "TIPO_CAMPO", "DisplayValue").text(), "L");
  EXPECT_EQ(changes, 0);  // the program's change is not the user's
  ASSERT_TRUE(kittest::showActive("Win_2"));
  QWidget* combo = kittest::widgetOf("Win_2", "TIPO_CAMPO");
  combo->setFocus();
  // Down from item 4 moves to item 5, M, and this user change runs onChange once.
  QTest::keyClick(combo, Qt::Key_Down);
  EXPECT_EQ(kit::getProperty("Win_2", "TIPO_CAMPO", "Value").integer(), 5);
  EXPECT_EQ(changes, 1);
  // Value needs a number, not the text "2", and Item 6 is past the five items.
  EXPECT_THROW(kit::setProperty("Win_2", "TIPO_CAMPO", "Value", "2"), kit::UsageError);
  EXPECT_THROW(kit::getProperty("Win_2", "TIPO_CAMPO", "Item", {6}), kit::UsageError);
}

TEST_F(Controls, BalloonTipsForControlsPlainTipsForToolButtons) {
  kit::defineToolBar("Win_2", {.buttons = {{"B1", "CREAR", "", [] {}, "Plain tip"}}});
  kit::defineButton("Win_2", {.name = "FILTRAR",
                              .x = 200,
                              .y = 100,
                              .width = 38,
                              .height = 38,
                              .picture = "FILTRAR",
                              .tooltip = "Seleccionar registros"});
  ASSERT_TRUE(kittest::showActive("Win_2"));
  // Sends a tooltip help event so the control shows its tip, then returns QToolTip::palette() as
  // it stands after the event.
  auto tipPaletteAfterHelp = [](QWidget* w) {
    QHelpEvent e(QEvent::ToolTip, QPoint(2, 2), w->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(w, &e);
    return QToolTip::palette();
  };
  QWidget* filtrar = kittest::widgetOf("Win_2", "FILTRAR");
  const QPalette balloon = tipPaletteAfterHelp(filtrar);
  // These are the tip colors the button shows, since it was defined while SetUp had
  // balloonTooltips on.
  EXPECT_EQ(balloon.color(QPalette::ToolTipBase), QColor(255, 255, 184));
  EXPECT_EQ(balloon.color(QPalette::ToolTipText), QColor(0, 0, 0));
  EXPECT_EQ(filtrar->toolTip(), QString("Seleccionar registros"));
  QWidget* tool = kittest::widgetOf("Win_2", "B1");
  const QPalette plain = tipPaletteAfterHelp(tool);
  // A toolbar button's tip keeps the application's tooltip base color.
  EXPECT_EQ(plain.color(QPalette::ToolTipBase),
            QApplication::palette().color(QPalette::ToolTipBase));
  EXPECT_EQ(tool->toolTip(), QString("Plain tip"));
  // Hides the tip left on screen by the last help event so it does not outlast the test.
  QToolTip::hideText();
}

TEST_F(Controls, ToolButtonCaptionsShowWhole) {
  // 59 x 35 buttons with 20 x 20 images and the caption below: a button grows where
  // its image and caption need more, and keeps the defined size otherwise.
  kit::ToolBarSpec bar{.name = "ToolBar_1",
                       .buttonWidth = 59,
                       .buttonHeight = 35,
                       .imageWidth = 20,
                       .imageHeight = 20,
                       .flat = true,
                       .captionsBelow = true};
  // caption + 1 skips the & so the names are Primero, Siguiente, Undelete and ZAP, while the
  // captions keep their Alt markers.
  for (const char* caption : {"&Primero", "&Siguiente", "&Undelete", "&ZAP"})
    bar.buttons.push_back({.name = caption + 1, .image = "PRIMERO", .caption = caption});
  kit::defineToolBar("Win_2", bar);
  ASSERT_TRUE(kittest::showActive("Win_2"));
  for (const char* caption : {"Primero", "Siguiente", "Undelete", "ZAP"}) {
    auto* b = qobject_cast<QToolButton*>(kittest::widgetOf("Win_2", caption));
    ASSERT_NE(b, nullptr);
    const QFontMetrics fm(b->font());
    // The width is at least the defined 59 and the caption's text width; the height is at least 35
    // and the 20-pixel image plus one text line.
    EXPECT_GE(b->width(), std::max(59, fm.horizontalAdvance(QString(caption)))) << caption;
    EXPECT_GE(b->height(), std::max(35, 20 + fm.height())) << caption;
    // The button is also never smaller than Qt's own size hint, so neither the image nor the
    // caption is clipped.
    EXPECT_GE(b->width(), b->sizeHint().width()) << caption;
    EXPECT_GE(b->height(), b->sizeHint().height()) << caption;
  }
}

TEST_F(Controls, TipStyleIsTakenWhenTheControlIsDefined) {
  // Off only while B is defined; it is turned back on before the check, which shows that the style
  // is fixed at definition.
  rt::settings().balloonTooltips = false;
  kit::defineButton("Win_2", {.name = "B", .caption = "x", .tooltip = "t"});
  rt::settings().balloonTooltips = true;
  EXPECT_FALSE(kit::findControl("Win_2", "B")->balloonTooltip());
}

TEST_F(Controls, ButtonClickAndAltCaption) {
  int clicks = 0;
  kit::defineButton("Win_2", {.name = "OK", .caption = "&Aceptar", .action = [&] { ++clicks; }});
  ASSERT_TRUE(kittest::showActive("Win_2"));
  // One mouse click and one Click method call each run the action, making 2.
  QTest::mouseClick(kittest::widgetOf("Win_2", "OK"), Qt::LeftButton);
  kit::doMethod("Win_2", "OK", "Click");
  EXPECT_EQ(clicks, 2);
  // Caption reads back without the & marker.
  EXPECT_EQ(kit::getProperty("Win_2", "OK", "Caption").text(), "Aceptar");
  // Alt+A, the key marked by the &, clicks the button a third time.
  QTest::keyClick(kittest::widgetOf("Win_2", "OK"), Qt::Key_A, Qt::AltModifier);
  EXPECT_EQ(clicks, 3);
}

TEST_F(Controls, ContextMenuOpensFromLabelsAndDisabledControlsNotFromEnabledTextBoxes) {
  std::vector<int> ran;
  kit::defineLabel("Win_2", {.name = "L", .x = 10, .y = 10, .text = "Campo"});
  kit::defineTextBox("Win_2", {.name = "T", .x = 10, .y = 40});
  kit::defineContextMenu("Win_2", {{"M1", "Modificar Linea", [&] { ran.push_back(1); }},
                                   {"M2", "Eliminar Linea ", [&] { ran.push_back(2); }}});
  ASSERT_TRUE(kittest::showActive("Win_2"));
  // One menu serves the whole window, with its items in definition order; the trailing space in
  // the second text is kept.
  QMenu* menu = kit::findWindow("Win_2")->contextMenu();
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->actions().size(), 2);
  EXPECT_EQ(menu->actions()[1]->text(), QString("Eliminar Linea "));

  // Whether a right-click context event reaches the window's menu.
  auto reachesWindow = [&](QWidget* w) {
    bool shown = false;
    // Every menu runs its own loop; close whichever opened and note which it was.
    QTimer::singleShot(50, menu, [&] {
      shown = menu->isVisible();
      for (QWidget* top : QApplication::topLevelWidgets())
        if (top->inherits("QMenu") && top->isVisible()) top->close();
    });
    QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(3, 3), w->mapToGlobal(QPoint(3, 3)));
    QApplication::sendEvent(w, &e);
    // Lets the 50 ms timer run and any menu loop end before shown is read.
    QTest::qWait(100);
    return shown;
  };
  EXPECT_TRUE(reachesWindow(kittest::widgetOf("Win_2", "L")));
  EXPECT_FALSE(reachesWindow(kittest::widgetOf("Win_2", "T")));  // the edit menu instead
  kit::setProperty("Win_2", "T", "Enabled", false);
  // Once disabled, the text box no longer shows its edit menu, and the event reaches the window's
  // menu.
  EXPECT_TRUE(reachesWindow(kittest::widgetOf("Win_2", "T")));
  // Run with 2 runs the second item's action alone, without opening the menu.
  kit::doMethod("Win_2", "ContextMenu", "Run", {2});
  EXPECT_EQ(ran, (std::vector<int>{2}));
}

TEST_F(Controls, TimerFiresAndCanBeStopped) {
  int ticks = 0;
  // The interval is 20 ms; the wait for two ticks allows up to 2000 ms.
  kit::defineTimer("Win_2", "T", 20, [&] { ++ticks; });
  EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= 2; }, 2000));
  EXPECT_GE(ticks, 2);
  kit::setProperty("Win_2", "T", "Enabled", false);
  const int stopped = ticks;
  // 80 ms spans four intervals, so a timer still running would have ticked.
  QTest::qWait(80);
  EXPECT_EQ(ticks, stopped);
}

}  // namespace
