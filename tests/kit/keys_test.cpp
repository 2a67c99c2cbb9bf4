// Alt-letter bindings and the Enter rule, driven by real key events sent to the focused
// widget.
#include <gtest/gtest.h>

#include <QPushButton>

#include "kit_test_support.h"
#include "rt/settings.h"

namespace {

// Settings are saved by value and restored after releaseAll, so the Enter rule is on in every test
// and a changed setting never leaks to the next one.
class Keys : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = rt::settings();
    rt::settings().enterMovesNext = true;
  }
  void TearDown() override {
    kittest::releaseAll();
    rt::settings() = saved_;
  }
  static void window(const std::string& name) {
    kit::WindowSpec s;
    s.name = name;
    s.caption = name;
    s.width = 600;
    s.height = 400;
    kit::defineWindow(s);
  }
  // ASSERT_NE in a void helper only returns from the helper; the test then continues and fails on
  // its own counters.
  static void press(QWidget* w, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    ASSERT_NE(w, nullptr);
    QTest::keyClick(w, key, mods);
  }
  // The widget with keyboard focus, or null when none has it.
  static QWidget* focus() { return QApplication::focusWidget(); }
  rt::Settings saved_;
};

// Letters come from the "&" in the toolbar captions; pressing Alt+N and Alt+C from each of the
// three controls gives three calls each.
TEST_F(Keys, AltLetterActsFromEveryControlOfTheActiveWindowOnly) {
  window("Win_2");
  int nuevo = 0, cerrar = 0;
  kit::defineToolBar("Win_2", {.buttonWidth = 59,
                               .buttonHeight = 35,
                               .imageWidth = 20,
                               .imageHeight = 20,
                               .captionsBelow = true,
                               .buttons = {{"NUEVO", "NUEVO1", "&Nuevo", [&] { ++nuevo; }},
                                           {"CERRAR", "CERRAR1", "&Cerrar", [&] { ++cerrar; }}}});
  kit::defineTextBox("Win_2", {.name = "Control_1", .x = 10, .y = 60});
  kit::defineComboBox("Win_2", {.name = "Combo_1", .x = 10, .y = 90, .items = {"A", "B"}});
  kit::defineButton("Win_2", {.name = "Boton", .x = 10, .y = 120, .caption = "Otro"});
  window("Win_3");
  kit::defineTextBox("Win_3", {.name = "Other", .x = 10, .y = 10});

  ASSERT_TRUE(kittest::showActive("Win_2"));
  for (const char* name : {"Control_1", "Combo_1", "Boton"}) {
    kit::doMethod("Win_2", name, "SetFocus");
    press(focus(), Qt::Key_N, Qt::AltModifier);
    press(focus(), Qt::Key_C, Qt::AltModifier);
  }
  EXPECT_EQ(nuevo, 3);
  EXPECT_EQ(cerrar, 3);
  // The text box still being empty shows the Alt key press was taken by the binding, not typed.
  EXPECT_EQ(kit::getProperty("Win_2", "Control_1", "Value").text(),
            "");  // the letter was not typed

  // Another window is active: its controls do not reach Win_2's bindings.
  ASSERT_TRUE(kittest::showActive("Win_3"));
  kit::doMethod("Win_3", "Other", "SetFocus");
  press(focus(), Qt::Key_N, Qt::AltModifier);
  EXPECT_EQ(nuevo, 3);

  // Back in Win_2 the bindings act again.
  ASSERT_TRUE(kittest::showActive("Win_2"));
  kit::doMethod("Win_2", "Control_1", "SetFocus");
  press(focus(), Qt::Key_N, Qt::AltModifier);
  EXPECT_EQ(nuevo, 4);
}

// Both buttons mark U: the later one wins, Alt+Q has no binding and runs nothing, and bindAltKey
// with a lower-case 'u' replaces the toolbar's binding for Alt+U.
TEST_F(Keys, LaterBindingReplacesEarlierAndUnboundLettersDoNothing) {
  window("Win_2");
  std::vector<std::string> ran;
  kit::defineToolBar(
      "Win_2",
      {.buttons = {{"ULTIMO", "ULTIMO", "&Ultimo", [&] { ran.push_back("ultimo"); }},
                   {"RECUPERAR", "UNDELETE", "&Undelete", [&] { ran.push_back("undelete"); }}}});
  kit::defineTextBox("Win_2", {.name = "Control_1", .x = 10, .y = 60});
  ASSERT_TRUE(kittest::showActive("Win_2"));
  kit::doMethod("Win_2", "Control_1", "SetFocus");
  press(focus(), Qt::Key_U, Qt::AltModifier);
  press(focus(), Qt::Key_Q, Qt::AltModifier);
  EXPECT_EQ(ran, (std::vector<std::string>{"undelete"}));
  kit::bindAltKey("Win_2", 'u', [&] { ran.push_back("bound"); });
  press(focus(), Qt::Key_U, Qt::AltModifier);
  EXPECT_EQ(ran.back(), "bound");
}

TEST_F(Keys, AltF4ClosesTheActiveWindow) {
  window("Win_2");
  kit::defineTextBox("Win_2", {.name = "Control_1"});
  ASSERT_TRUE(kittest::showActive("Win_2"));
  kit::doMethod("Win_2", "Control_1", "SetFocus");
  press(focus(), Qt::Key_F4, Qt::AltModifier);
  // Alt+F4 releases the window, not just hides it, so its name is no longer defined.
  EXPECT_FALSE(kit::isWindowDefined("Win_2"));
}

class EnterRule : public Keys {
 protected:
  // Controls stand by y in the order T1, T2, N3, B, C, T4; T2's action moves the focus to T4, and
  // C's action moves it back to T1.
  void SetUp() override {
    Keys::SetUp();
    window("Win_2");
    kit::defineTextBox("Win_2", {.name = "T1", .x = 10, .y = 10, .onEnter = [this] { ++t1; }});
    kit::defineTextBox("Win_2", {.name = "T2", .x = 10, .y = 40, .onEnter = [] {
                                   kit::doMethod("Win_2", "T4", "SetFocus");
                                 }});
    kit::defineNumberBox("Win_2", {.name = "N3", .x = 10, .y = 70, .mask = "99"});
    kit::defineButton(
        "Win_2", {.name = "B", .x = 10, .y = 100, .caption = "Ok", .action = [this] { ++clicks; }});
    kit::defineComboBox("Win_2",
                        {.name = "C", .x = 10, .y = 130, .items = {"C", "N"}, .onEnter = [] {
                           kit::doMethod("Win_2", "T1", "SetFocus");
                         }});
    kit::defineTextBox("Win_2", {.name = "T4", .x = 10, .y = 160});
    ASSERT_TRUE(kittest::showActive("Win_2"));
  }
  static std::string focusedName() {
    // An empty control name asks the window itself for its focused control's name.
    return kit::getProperty("Win_2", "", "FocusedControl").text();
  }
  int t1 = 0, clicks = 0;
};

TEST_F(EnterRule, TextBoxRunsActionThenMovesOn) {
  kit::doMethod("Win_2", "T1", "SetFocus");
  press(focus(), Qt::Key_Return);
  EXPECT_EQ(t1, 1);
  EXPECT_EQ(focusedName(), "T2");
}

TEST_F(EnterRule, ActionThatMovesTheFocusKeepsIt) {
  kit::doMethod("Win_2", "T2", "SetFocus");
  // Keypad Enter is handled like Return; since T2's action already moved the focus to T4, no
  // further move follows.
  press(focus(), Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_EQ(focusedName(), "T4");
}

TEST_F(EnterRule, MovingOnToAPushButtonMakesItTheDefault) {
  kit::doMethod("Win_2", "N3", "SetFocus");
  press(focus(), Qt::Key_Return);
  EXPECT_EQ(focusedName(), "B");
  EXPECT_TRUE(kit::getProperty("Win_2", "B", "Default").logical());
  // Moving on makes B the default button but does not press it, so the action counter stays 0.
  EXPECT_EQ(clicks, 0);  // moving on does not press it
}

TEST_F(EnterRule, ComboAlwaysMovesOnAfterItsAction) {
  kit::doMethod("Win_2", "C", "SetFocus");
  press(focus(), Qt::Key_Return);
  // The action put the focus in T1; the combo still moves on, from there.
  EXPECT_EQ(focusedName(), "T2");
}

TEST_F(EnterRule, DisabledControlsAreSkipped) {
  // With T2 disabled, Enter in T1 skips it and lands on N3.
  kit::setProperty("Win_2", "T2", "Enabled", false);
  kit::doMethod("Win_2", "T1", "SetFocus");
  press(focus(), Qt::Key_Return);
  EXPECT_EQ(focusedName(), "N3");
}

TEST_F(EnterRule, WithoutTheSettingEnterOnlyRunsTheAction) {
  // With the setting off, Enter runs T1's action but the focus stays in T1.
  rt::settings().enterMovesNext = false;
  kit::doMethod("Win_2", "T1", "SetFocus");
  press(focus(), Qt::Key_Return);
  EXPECT_EQ(t1, 1);
  EXPECT_EQ(focusedName(), "T1");
}

}  // namespace
