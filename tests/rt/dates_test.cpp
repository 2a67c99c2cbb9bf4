/*
 * Tests dates held as a day number from julianDay, where zero means empty. formatDate and
 * parseDate use the dd-mm-yyyy display form, dtos and stod the eight-digit yyyymmdd stored form,
 * and civilDate turns the day number back into year, month and day. Two-digit years are placed by
 * the epoch in the shared settings, which applyStartupSettings derives from today's date.
 */
#include <gtest/gtest.h>

#include "rt/dates.h"
#include "rt/settings.h"

namespace {

TEST(Dates, FormatIsDayMonthYearWithHyphens) {
  struct Case {
    int y, m, d;
    const char* shown;
    const char* stored;
  } cases[] = {
      {2026, 3, 5, "05-03-2026", "20260305"},
      {1999, 12, 31, "31-12-1999", "19991231"},
      {2000, 2, 29, "29-02-2000", "20000229"},
      {1, 1, 1, "01-01-0001", "00010101"},
  };
  // Each case goes from the date to both text forms and back again, so a fault in any one
  // conversion shows up.
  for (const auto& c : cases) {
    const rt::Date d{rt::julianDay(c.y, c.m, c.d)};
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(rt::formatDate(d), c.shown);
    EXPECT_EQ(rt::dtos(d), c.stored);
    EXPECT_EQ(rt::stod(c.stored), d);
    EXPECT_EQ(rt::parseDate(c.shown), d);
    int y, m, dd;
    ASSERT_TRUE(rt::civilDate(d.jd, y, m, dd));
    EXPECT_EQ(y * 10000 + m * 100 + dd, c.y * 10000 + c.m * 100 + c.d);
  }
  // An empty Date keeps the hyphen positions filled with blanks, and its stored form is eight
  // blanks.
  EXPECT_EQ(rt::formatDate(rt::Date{}), "  -  -    ");
  EXPECT_EQ(rt::dtos(rt::Date{}), std::string(8, ' '));
}

TEST(Dates, ImpossibleDatesAreEmpty) {
  // julianDay returns 0 for impossible dates: 1900 divides by 100 but not by 400, so it has no 29
  // February.
  EXPECT_EQ(rt::julianDay(2023, 2, 29), 0);
  EXPECT_EQ(rt::julianDay(1900, 2, 29), 0);
  EXPECT_EQ(rt::julianDay(2024, 13, 1), 0);
  EXPECT_TRUE(rt::stod("20230229").empty());
  EXPECT_TRUE(rt::stod("        ").empty());
  EXPECT_TRUE(rt::parseDate("31-04-2020").empty());
  EXPECT_TRUE(rt::parseDate("").empty());
}

TEST(Dates, EpochPlacesTwoDigitYears) {
  // With the current year 2026 the epoch is 1976: years 1976..2075.
  const int epoch = 1976;
  struct Case {
    int two, year;
  } cases[] = {{76, 1976}, {75, 2075}, {0, 2000}, {99, 1999}, {26, 2026}, {77, 1977}};
  // expandYear picks the one year in epoch..epoch+99 ending in those digits: 75 lies below 76, so
  // it gives 2075, while 76 gives 1976.
  for (const auto& c : cases) EXPECT_EQ(rt::expandYear(c.two, epoch), c.year) << c.two;
  // parseDate reads the epoch from the shared settings, so it is set before parsing two-digit
  // years; the value stays set for later tests in the process.
  rt::settings().epoch = epoch;
  EXPECT_EQ(rt::parseDate("05-03-75"), rt::Date{rt::julianDay(2075, 3, 5)});
  EXPECT_EQ(rt::parseDate("05-03-76"), rt::Date{rt::julianDay(1976, 3, 5)});
}

TEST(Dates, StartupEpochIsCurrentYearMinusFifty) {
  // With today in 2026 this sets the epoch to 1976, so every two-digit year lands between 1976 and
  // 2075.
  rt::applyStartupSettings();
  int y, m, d;
  rt::civilDate(rt::today().jd, y, m, d);
  EXPECT_EQ(rt::settings().epoch, y - 50);
  // Never more than 49 years ahead nor more than 50 back.
  for (int two = 0; two < 100; ++two) {
    const int full = rt::expandYear(two, rt::settings().epoch);
    EXPECT_LE(full, y + 49);
    EXPECT_GE(full, y - 50);
  }
}

}  // namespace
