// The main window "Win_1" as MAIN builds it, on the offscreen platform.
#include <gtest/gtest.h>

#include <QLabel>
#include <QScreen>
#include <QToolButton>

#include "../kit/kit_test_support.h"
#include "rt/dates.h"
#include "rt/proc.h"
#include "rt/settings.h"
#include "rt/vars.h"
#include "shell/main.h"

namespace {

// Each test applies the startup settings and defines the main window anew; TearDown releases every
// window so that the next SetUp can define "Win_1" again.
class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    rt::applyStartupSettings();
    shell::defineMainWindow();
    win_ = kit::findWindow("Win_1");
    ASSERT_NE(win_, nullptr);
  }
  void TearDown() override { kittest::releaseAll(); }
  // Reads a property of the main window; an empty control name addresses the window itself.
  static kit::Var get(const char* control, const char* property, kit::Args args = {}) {
    return kit::getProperty("Win_1", control, property, args);
  }
  // Renders the control to an image for pixel checks, which needs no visible screen.
  QImage grab(const char* control) { return kittest::widgetOf("Win_1", control)->grab().toImage(); }
  kit::Window* win_ = nullptr;
};

TEST_F(MainWindow, CaptionGeometryAndCentring) {
  EXPECT_EQ(get("", "Title").text(), "ZULK SoftWare - Kelvo VER 2.01 - Velmora");
  EXPECT_EQ(get("", "Width").integer(), 1024);
  EXPECT_EQ(get("", "Height").integer(), 768);
  EXPECT_EQ(get("", "Col").integer(), 0);
  EXPECT_EQ(get("", "Row").integer(), 0);
  // Center places the window at centredPosition of the primary screen size; a screen smaller than
  // 1024 x 768 gives negative offsets.
  kit::doMethod("Win_1", "", "Center");
  const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
  const kit::Point p = kit::centredPosition(screen.width(), screen.height(), 1024, 768);
  EXPECT_EQ(get("", "Col").integer(), p.x);
  EXPECT_EQ(get("", "Row").integer(), p.y);
  if (screen.width() < 1024) {
    EXPECT_LT(p.x, 0);  // the offscreen screen is smaller: no clamping
  }
  ASSERT_TRUE(kittest::showActive("Win_1"));
  // Width and Height give the outer size, which showing the window and adding its frame must not
  // change.
  EXPECT_EQ(get("", "Width").integer(), 1024);  // outer size kept once shown
  EXPECT_EQ(get("", "Height").integer(), 768);
  EXPECT_FALSE(win_->windowIcon().isNull());
  EXPECT_TRUE(win_->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(win_->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_FALSE(win_->windowFlags() & Qt::WindowStaysOnTopHint);
  // The window background uses the button face colour.
  EXPECT_EQ(win_->palette().color(QPalette::Window), win_->palette().color(QPalette::Button));
}

TEST_F(MainWindow, ToolbarButtonsSizesTooltipsAndTransparency) {
  struct Case {
    const char* name;
    const char* tip;
  } cases[] = {{"Button_1", "Crear o modificar una nueva base de datos"},
               {"Button_10", "Editar base de datos"},
               {"Button_80", "Salir"}};
  ASSERT_TRUE(kittest::showActive("Win_1"));  // the toolbar lays out its buttons when shown
  int lastX = -1;
  for (const Case& c : cases) {
    auto* b = qobject_cast<QToolButton*>(kittest::widgetOf("Win_1", c.name));
    ASSERT_NE(b, nullptr) << c.name;
    // The buttons are 140 square and their icons 100, which is toolbarImageSize(140): 72 percent
    // truncated.
    EXPECT_EQ(b->size(), QSize(140, 140)) << c.name;
    EXPECT_EQ(b->iconSize(), QSize(100, 100)) << c.name;
    EXPECT_TRUE(b->autoRaise()) << c.name;  // flat
    EXPECT_EQ(b->text(), QString()) << c.name;
    EXPECT_EQ(get(c.name, "Tooltip").text(), c.tip);
    // Toolbar tips are plain even though the startup settings turn balloon tooltips on.
    EXPECT_FALSE(kit::findControl("Win_1", c.name)->balloonTooltip()) << c.name;
    EXPECT_GT(b->x(), lastX);  // left to right
    lastX = b->x();
    // The icon's pixels of the top-left colour are left out.
    const QImage icon = b->icon().pixmap(100, 100).toImage();
    // The corner pixel has the image's top-left colour and becomes transparent, while the centre
    // pixel stays opaque.
    EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0) << c.name;
    EXPECT_EQ(qAlpha(icon.pixel(50, 50)), 255) << c.name;
  }
  // The toolbar spans the window and follows its width.
  QWidget* bar = kittest::widgetOf("Win_1", "ToolBar_1");
  EXPECT_EQ(bar->width(), win_->width());
  // The toolbar follows the window's width when it is resized.
  win_->resize(1200, win_->height());
  EXPECT_EQ(bar->width(), 1200);
}

TEST_F(MainWindow, LogoIsFittedTransparentAndItsClickDoesNothing) {
  QWidget* logo = kittest::widgetOf("Win_1", "Imagen_3");
  // The 300 box sits centred in the 1024 x 768 size: (1024-300)/2 = 362 and (768-300)/2 = 234. A
  // square picture fills it.
  EXPECT_EQ(logo->geometry(), QRect(362, 234, 300, 300));
  const QImage shot = grab("Imagen_3");
  const QColor face = win_->palette().color(QPalette::Button);
  // The logo's white background (its top-left colour) shows the button face.
  EXPECT_EQ(QColor(shot.pixel(2, 2)), face);
  EXPECT_EQ(QColor(shot.pixel(297, 297)), face);
  // The badge itself, scaled up to 300 x 300, reaches close to the box's edges.
  EXPECT_NE(QColor(shot.pixel(150, 10)), face);
  EXPECT_NE(QColor(shot.pixel(150, 289)), face);

  // The list of open windows is taken first, and ExitCatcher counts exit requests, so the click
  // must open no window and ask for no exit.
  const std::vector<std::string> before = kit::windowNames();
  kittest::ExitCatcher exit;
  ASSERT_TRUE(kittest::showActive("Win_1"));
  QTest::mouseClick(logo, Qt::LeftButton, {}, QPoint(150, 150));
  // Both a real mouse click and the Click method are tried.
  kit::doMethod("Win_1", "Imagen_3", "Click");
  EXPECT_EQ(kit::windowNames(), before);
  EXPECT_EQ(exit.calls, 0);
}

TEST_F(MainWindow, WebLinkLabel) {
  auto* label = qobject_cast<QLabel*>(kittest::widgetOf("Win_1", "cWeb"));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(get("cWeb", "Value").text(), shell::kWebAddress);
  const QFont f = label->font();
  EXPECT_EQ(f.family(), QString("Tahoma"));  // asked for; fontconfig may draw a look-alike
  EXPECT_EQ(f.pointSize(), 14);
  EXPECT_TRUE(f.bold());
  EXPECT_TRUE(f.underline());
  EXPECT_FALSE(f.italic());
  EXPECT_FALSE(f.strikeOut());
  EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(0, 0, 255));
  // A fixed position is used; the height 30 is labelHeight(14), which is 14 + 16, and the width
  // fits the text exactly.
  EXPECT_EQ(label->pos(), QPoint(10, 665));
  EXPECT_EQ(label->height(), 30);
  EXPECT_EQ(label->width(), QFontMetrics(f).horizontalAdvance(label->text()));
  EXPECT_EQ(label->cursor().shape(), Qt::PointingHandCursor);

  std::vector<std::string> opened;
  // The hook collects the address instead of opening it. It is cleared before opened goes out of
  // scope, so no later test calls into a dead capture.
  kit::setOpenUrlHook([&](const std::string& a) { opened.push_back(a); });
  ASSERT_TRUE(kittest::showActive("Win_1"));
  QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(5, 5));
  kit::setOpenUrlHook(nullptr);
  EXPECT_EQ(opened, (std::vector<std::string>{shell::kWebAddress}));
}

TEST_F(MainWindow, StatusBarPartsWidthsAndResize) {
  // Three parts: the credit with the e-mail address, the clock, and today's date.
  EXPECT_EQ(get("StatusBar", "ItemCount").integer(), 3);
  EXPECT_EQ(get("StatusBar", "Item", {1}).text(),
            std::string(shell::kCredit) + " <" + shell::kEmail + ">");
  EXPECT_EQ(get("StatusBar", "Item", {3}).text(), rt::formatDate(rt::today()));
  EXPECT_EQ(get("StatusBar", "ItemTooltip", {2}).text(), "Clock");
  struct Case {
    int outer, credit;
  } cases[] = {{1024, 864}, {1200, 1040}, {700, 540}};
  ASSERT_TRUE(kittest::showActive("Win_1"));  // resize events reach shown windows
  for (const Case& c : cases) {
    if (c.outer != 1024)
      win_->resize(c.outer - (get("", "Width").integer() - win_->width()), win_->height());
    ASSERT_EQ(get("", "Width").integer(), c.outer);
    EXPECT_EQ(get("StatusBar", "ItemWidth", {1}).integer(), c.credit) << c.outer;
    EXPECT_EQ(get("StatusBar", "ItemWidth", {2}).integer(), 70);
    EXPECT_EQ(get("StatusBar", "ItemWidth", {3}).integer(), 90);
    EXPECT_EQ(get("StatusBar", "ItemRight", {1}).integer(), c.credit);
    EXPECT_EQ(get("StatusBar", "ItemRight", {2}).integer(), c.credit + 70);
    EXPECT_EQ(get("StatusBar", "ItemRight", {3}).integer(), c.outer);
  }
  // The bar sits on the bottom edge; the logo and the link do not move.
  QWidget* bar = kittest::widgetOf("Win_1", "StatusBar");
  // The bar's last pixel row is the window's last, and the fixed positions of the logo and the
  // link survive every resize.
  EXPECT_EQ(bar->geometry().bottom(), win_->height() - 1);
  EXPECT_EQ(kittest::widgetOf("Win_1", "Imagen_3")->pos(), QPoint(362, 234));
  EXPECT_EQ(kittest::widgetOf("Win_1", "cWeb")->pos(), QPoint(10, 665));
}

TEST_F(MainWindow, StatusBarPaintsItsOwnBackgroundInASmallWindow) {
  // At 1024 x 700 the web link (at y 665) lies under the status bar: none of its blue
  // may show through the bar, and the bar's empty area is the button-face colour.
  ASSERT_TRUE(kittest::showActive("Win_1"));
  // The height is resized with the same frame subtraction, giving an outer height of 700.
  win_->resize(win_->width(), 700 - (get("", "Height").integer() - win_->height()));
  // Pending events are processed so the bar is laid out again before the window is grabbed.
  QApplication::processEvents();
  QWidget* bar = kittest::widgetOf("Win_1", "StatusBar");
  QWidget* link = kittest::widgetOf("Win_1", "cWeb");
  ASSERT_TRUE(bar->geometry().intersects(link->geometry()));
  const QImage shot = win_->grab().toImage();
  const QRect under = bar->geometry().intersected(link->geometry());
  int blue = 0;
  for (int y = under.top(); y <= under.bottom(); ++y)
    for (int x = under.left(); x <= under.right(); ++x)
      if (shot.pixelColor(x, y) == QColor(0, 0, 255)) ++blue;
  EXPECT_EQ(blue, 0);
  const QColor face = win_->palette().color(QPalette::Button);
  // At 1024 wide the credit part is 864 wide, so 800 pixels in lies inside it, right of its text.
  const QRect credit = bar->geometry();
  // A point of the credit part right of its text, over the link's row.
  EXPECT_EQ(shot.pixelColor(credit.left() + 800, credit.center().y()), face);
}

TEST_F(MainWindow, ClockTicksWhileTheDateStays) {
  const std::string date = get("StatusBar", "Item", {3}).text();
  const std::string first = get("StatusBar", "Item", {2}).text();
  ASSERT_EQ(first.size(), 8u);
  EXPECT_TRUE(first[2] == ':' && first[5] == ':') << first;
  // The timer fires every 1000 ms, so waiting up to 2500 ms covers more than one tick of the clock
  // text.
  EXPECT_EQ(get("StatusTimer", "Value").integer(), 1000);
  EXPECT_TRUE(QTest::qWaitFor([&] { return get("StatusBar", "Item", {2}).text() != first; }, 2500));
  EXPECT_EQ(get("StatusBar", "Item", {3}).text(), date);
}

TEST_F(MainWindow, AltLettersTriggerNoButton) {
  kittest::ExitCatcher exit;
  ASSERT_TRUE(kittest::showActive("Win_1"));
  QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : win_;
  // Alt with every digit and letter is sent; no caption has an Alt letter, so altAction is null
  // for each character from '0' to 'Z' and nothing runs.
  for (int k = Qt::Key_0; k <= Qt::Key_9; ++k) QTest::keyClick(target, Qt::Key(k), Qt::AltModifier);
  for (int k = Qt::Key_A; k <= Qt::Key_Z; ++k) QTest::keyClick(target, Qt::Key(k), Qt::AltModifier);
  for (char c = '0'; c <= 'Z'; ++c) EXPECT_EQ(win_->altAction(c), nullptr) << c;
  EXPECT_EQ(exit.calls, 0);
  EXPECT_EQ(kit::windowNames(), (std::vector<std::string>{"Win_1"}));
}

TEST_F(MainWindow, ExitButtonCloseBoxAndAltF4EndWithExitCodeZero) {
  // The second window is defined but never shown, and onRelease counts how often it is released.
  int designerReleases = 0;
  kit::WindowSpec designer;  // the designer's window may be open: it is not asked
  designer.name = "Win_2";
  designer.onRelease = [&] { ++designerReleases; };
  kit::defineWindow(designer);
  // Each of the four ways of closing must ask for exit exactly once with code 0 and release the
  // second window, so after way n there are n + 1 releases.
  const std::function<void()> ways[] = {
      [] { kit::doMethod("Win_1", "Button_80", "Click"); },
      [] { QTest::mouseClick(kittest::widgetOf("Win_1", "Button_80"), Qt::LeftButton); },
      [this] { win_->close(); },
      [this] { QTest::keyClick(win_, Qt::Key_F4, Qt::AltModifier); },
  };
  ASSERT_TRUE(kittest::showActive("Win_1"));
  int n = 0;
  for (const auto& way : ways) {
    // A fresh catcher for each way starts its counts at zero.
    kittest::ExitCatcher exit;
    way();
    EXPECT_EQ(exit.calls, 1) << "way " << n;
    EXPECT_EQ(exit.code, 0) << "way " << n;
    EXPECT_EQ(designerReleases, n + 1) << "way " << n;
    ++n;
  }
}

TEST_F(MainWindow, SecondChildRequestBringsTheOpenWindowToTheFront) {
  kit::WindowSpec designer;
  designer.name = "Win_2";
  designer.width = 800;
  designer.height = 600;
  kit::defineWindow(designer);
  // The second window is shown first, then the main window is brought back in front of it.
  ASSERT_TRUE(kittest::showActive("Win_2"));
  ASSERT_TRUE(kittest::showActive("Win_1"));
  for (const char* button : {"Button_1", "Button_10"}) {
    ASSERT_TRUE(kittest::showActive("Win_1"));
    // A second "Win_2" would be a usage error (the test hook throws).
    EXPECT_NO_THROW(kit::doMethod("Win_1", button, "Click")) << button;
    EXPECT_TRUE(QTest::qWaitFor([] { return kit::activeWindowName() == "Win_2"; }, 2000)) << button;
    EXPECT_EQ(kit::windowNames(), (std::vector<std::string>{"Win_1", "Win_2"}));
  }
}

TEST_F(MainWindow, DefinitionErrorsNameMainOnce) {
  // A misuse while MAIN defines the window lists the kit operation, then MAIN once.
  std::vector<std::string> lines;
  // The hook records the called-from lines at the moment of misuse, then throws so the definition
  // stops; the previous hook is put back afterwards.
  const kit::UsageErrorHook previous = kit::setUsageErrorHook([&](const std::string& m) {
    lines = rt::calledFromLines();
    throw kit::UsageError(m);
  });
  {
    rt::Proc frame("MAIN");
    EXPECT_THROW(shell::defineMainWindow(), kit::UsageError);  // "Win_1" exists already
  }
  kit::setUsageErrorHook(previous);
  // There are exactly two lines, the kit operation and MAIN, and MAIN's line is nonzero because
  // the kit noted its caller's line.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("Called from _DEFINEWINDOW(", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("Called from MAIN(", 0), 0u) << lines[1];
  EXPECT_NE(lines[1], "Called from MAIN(0)");
}

TEST(Main, SettingsAndCurrentTablePathBeforeTheWindow) {
  // MAIN's first steps, without the window: the settings and CARCHIVO.
  rt::applyStartupSettings();
  const rt::Settings& s = rt::settings();
  EXPECT_EQ(s.dateFormat, "dd-mm-yyyy");
  EXPECT_TRUE(s.enterMovesNext);
  EXPECT_TRUE(s.balloonTooltips);
  rt::publicVar("CARCHIVO", std::string("datos/CLIENTES.DBF"));
  EXPECT_EQ(rt::getText("CARCHIVO"), "datos/CLIENTES.DBF");
}

}  // namespace
