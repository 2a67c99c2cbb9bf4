// The kit's arithmetic rules: centring, image fitting, toolbar image size, label
// height, status-bar date width, clock text and Alt letters of captions.
#include <gtest/gtest.h>

#include "kit/app.h"
#include "kit/controls.h"

namespace {

TEST(CentringRule, SignedHalvesTowardZero) {
  struct Case {
    int sw, sh, ww, wh, x, y;
  } cases[] = {
      {1920, 1080, 1024, 768, 448, 156},
      {1024, 768, 1024, 768, 0, 0},      // exactly the screen: the window covers it
      {800, 600, 1024, 768, -112, -84},  // smaller screen: negative, not clamped
      {1023, 767, 1024, 768, 0, 0},      // -1 / 2 drops toward zero
      {1021, 765, 1024, 768, -1, -1},    // -3 / 2 = -1
      {1025, 769, 1024, 768, 0, 0},
      {1366, 768, 800, 600, 283, 84},
  };
  for (const Case& c : cases) {
    const kit::Point p = kit::centredPosition(c.sw, c.sh, c.ww, c.wh);
    EXPECT_EQ(p.x, c.x) << c.sw << "x" << c.sh;
    EXPECT_EQ(p.y, c.y) << c.sw << "x" << c.sh;
  }
}

TEST(ImageFitting, KeepsAspectAndCentres) {
  struct Case {
    int W, H, w, h;
    kit::Rect r;
  } cases[] = {
      {300, 300, 283, 283, {0, 0, 300, 300}},   // the logo: scaled up to fill the box
      {300, 300, 400, 200, {0, 75, 300, 150}},  // wide picture: full width
      {300, 300, 100, 200, {75, 0, 150, 300}},  // tall picture: full height
      {300, 200, 301, 200, {0, 0, 300, 199}},   // integer divisions
      {301, 300, 300, 300, {0, 0, 300, 300}},   // odd spare column: left half rounds down
      {100, 50, 10, 10, {25, 0, 50, 50}},
  };
  for (const Case& c : cases) {
    const kit::Rect r = kit::fitImage(c.W, c.H, c.w, c.h);
    EXPECT_EQ(r.x, c.r.x) << c.w << "x" << c.h << " in " << c.W << "x" << c.H;
    EXPECT_EQ(r.y, c.r.y);
    EXPECT_EQ(r.width, c.r.width);
    EXPECT_EQ(r.height, c.r.height);
  }
  const kit::Rect none = kit::fitImage(300, 300, 0, 0);
  EXPECT_EQ(none.width, 0);
}

TEST(ToolbarImageSize, SeventyTwoPercentTruncated) {
  const std::pair<int, int> cases[] = {{140, 100}, {59, 42}, {35, 25}, {100, 72}, {0, 0}};
  for (auto [button, image] : cases) EXPECT_EQ(kit::toolbarImageSize(button), image) << button;
}

TEST(LabelHeight, TwelveBelowTwelvePointsElseSixteen) {
  const std::pair<int, int> cases[] = {{9, 21}, {11, 23}, {12, 28}, {14, 30}, {8, 20}};
  for (auto [pt, h] : cases) EXPECT_EQ(kit::labelHeight(pt), h) << pt;
}

TEST(StatusDateWidth, NinetyWhenFormatBeginsOrEndsWithYyyy) {
  const std::pair<const char*, int> cases[] = {
      {"dd-mm-yyyy", 90}, {"yyyy.mm.dd", 90}, {"DD/MM/YYYY", 90}, {"YyYy-mm-dd", 90},
      {"dd-mm-yy", 70},   {"mm-yyyy-dd", 70}, {"yyy", 70},        {"", 70}};
  for (auto [fmt, w] : cases) EXPECT_EQ(kit::statusDateWidth(fmt), w) << fmt;
}

TEST(ClockText, TwoDigitsEach) {
  EXPECT_EQ(kit::clockText(0, 0, 0), "00:00:00");
  EXPECT_EQ(kit::clockText(9, 5, 7), "09:05:07");
  EXPECT_EQ(kit::clockText(23, 59, 59), "23:59:59");
}

TEST(Captions, AltLetterAndShownText) {
  struct Case {
    const char* caption;
    char key;
    const char* shown;
  } cases[] = {
      {"&Nuevo", 'N', "Nuevo"},
      {"&ZAP", 'Z', "ZAP"},
      {"Ce&rrar", 'R', "Cerrar"},
      {"&1 uno", '1', "1 uno"},
      {"", 0, ""},
      {"Salir", 0, "Salir"},
      {"a&&b", 0, "a&b"},
      {"a&&b&c", 'C', "a&bc"},
      {"fin&", 0, "fin"},
      {"&-x", 0, "-x"},
      {"&\xD1"
       "a",
       0,
       "\xD1"
       "a"},  // not a letter or digit of A-Z/0-9
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kit::altKeyOf(c.caption), c.key) << c.caption;
    EXPECT_EQ(kit::captionText(c.caption), c.shown) << c.caption;
  }
}

}  // namespace
