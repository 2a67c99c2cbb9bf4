// Process-wide settings applied once by MAIN (soft seek is the only one that changes later).
#pragma once

#include <string>

namespace rt {

struct Settings {
  std::string driver = "DBFCDX";
  std::string codePage = "UTF8";     // "ESWIN" after MAIN
  std::string messageLanguage = "EN"; // "ES" after MAIN
  std::string kitLanguage = "EN";     // "ES" after MAIN
  bool deletedVisible = true;         // the deleted-records filter is off
  bool gridSync = false;              // record grid moves the current record
  bool enterMovesNext = false;        // Enter moves the focus on
  std::string dateFormat = "dd-mm-yyyy";
  int epoch = 1900;                   // current year - 50 after MAIN
  bool balloonTooltips = false;
  int tooltipBg[3] = {255, 255, 184};
  int tooltipFg[3] = {0, 0, 0};
  bool softSeek = false;              // switched on by the record editor's entry
};

Settings& settings();

// Applies the ten start-up settings in their order.
void applyStartupSettings();

}  // namespace rt
