// Dates: Julian day numbers, the "dd-mm-yyyy" display form, DTOS text and the epoch.
#pragma once

#include <string>
#include <string_view>

#include "rt/value.h"

namespace rt {

// Julian day number of a calendar date (Gregorian); 0 when the date is impossible.
int32_t julianDay(int year, int month, int day);
// Calendar parts of a Julian day; false for the empty date.
bool civilDate(int32_t jd, int& year, int& month, int& day);

Date today();

// "dd-mm-yyyy" for a date; the empty date shows blanks for the digits ("  -  -    ").
std::string formatDate(Date d);
// Reads "dd-mm-yyyy" (or a two-digit year placed by the epoch); empty date when blank
// or impossible.
Date parseDate(std::string_view text);
// "YYYYMMDD", eight blanks for the empty date (the DBF and key form).
std::string dtos(Date d);
// Reads "YYYYMMDD"; empty date for blanks or an impossible date.
Date stod(std::string_view text);

// The year a two-digit year stands for: in [epoch, epoch + 99].
int expandYear(int twoDigits, int epoch);

}  // namespace rt
