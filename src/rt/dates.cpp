/*
 * Converts dates between calendar parts, Julian day numbers and two text forms: "dd-mm-yyyy" for
 * display and "YYYYMMDD" for keys. Every text form builds its Date through julianDay and reads it
 * back through civilDate. julianDay gives 0 for an impossible date, and civilDate treats 0 or less
 * as the empty date. parseDate places two-digit years with the epoch from settings.
 */
#include "rt/dates.h"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <vector>

#include "rt/settings.h"

namespace rt {

int32_t julianDay(int year, int month, int day) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return 0;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int maxDay = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  if (day > maxDay) return 0;
  // Counts months from March, so January and February belong to the previous year. For example,
  // 2000-01-01 gives a=1, y=6799, m=10 and day 2451545.
  const int a = (14 - month) / 12;
  const int y = year + 4800 - a;
  const int m = month + 12 * a - 3;
  return day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
}

bool civilDate(int32_t jd, int& year, int& month, int& day) {
  if (jd <= 0) return false;
  // Inverse of julianDay. The 64-bit arithmetic keeps 4*a from overflowing for large day numbers.
  const int64_t a = static_cast<int64_t>(jd) + 32044;
  const int64_t b = (4 * a + 3) / 146097;
  const int64_t c = a - 146097 * b / 4;
  const int64_t d = (4 * c + 3) / 1461;
  const int64_t e = c - 1461 * d / 4;
  const int64_t m = (5 * e + 2) / 153;
  day = static_cast<int>(e - (153 * m + 2) / 5 + 1);
  month = static_cast<int>(m + 3 - 12 * (m / 10));
  year = static_cast<int>(100 * b + d - 4800 + m / 10);
  return true;
}

Date today() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return Date{julianDay(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday)};
}

std::string formatDate(Date d) {
  int y, m, dd;
  if (!civilDate(d.jd, y, m, dd)) return "  -  -    ";  // blanks for digits, separators kept
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", dd, m, y);
  return buf;
}

int expandYear(int twoDigits, int epoch) {
  // With epoch 1950, 49 gives 1949, which is below the epoch, so it becomes 2049; 50 stays 1950.
  int y = (epoch / 100) * 100 + twoDigits;
  if (y < epoch) y += 100;
  return y;
}

Date parseDate(std::string_view text) {
  // Day, month and year as runs of digits in the order of the date format.
  std::vector<std::string> parts;
  std::string cur;
  for (char ch : text) {
    if (std::isdigit(static_cast<unsigned char>(ch))) {
      cur += ch;
    } else if (!cur.empty()) {
      parts.push_back(cur);
      cur.clear();
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  // Any non-digits separate the runs, so "1/2/24" and "01.02.2024" are both read. Blank text or a
  // wrong count of runs gives the empty date.
  if (parts.size() != 3 || parts[0].size() > 2 || parts[1].size() > 2 || parts[2].size() > 4)
    return Date{};
  const int day = std::stoi(parts[0]);
  const int month = std::stoi(parts[1]);
  int year = std::stoi(parts[2]);
  if (parts[2].size() <= 2) year = expandYear(year, settings().epoch);
  return Date{julianDay(year, month, day)};
}

std::string dtos(Date d) {
  int y, m, dd;
  if (!civilDate(d.jd, y, m, dd)) return std::string(8, ' ');
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, dd);
  return buf;
}

Date stod(std::string_view text) {
  // Only the first eight characters are read; a non-digit among them, including the blanks of the
  // empty form, gives the empty date.
  if (text.size() < 8) return Date{};
  int v[8];
  for (int i = 0; i < 8; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return Date{};
    v[i] = text[i] - '0';
  }
  const int y = v[0] * 1000 + v[1] * 100 + v[2] * 10 + v[3];
  const int m = v[4] * 10 + v[5];
  const int d = v[6] * 10 + v[7];
  return Date{julianDay(y, m, d)};
}

}  // namespace rt
