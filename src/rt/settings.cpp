#include "rt/settings.h"

#include "rt/dates.h"

namespace rt {

Settings& settings() {
  static Settings s;
  return s;
}

void applyStartupSettings() {
  Settings& s = settings();
  s.driver = "DBFCDX";          // 1 default table driver
  s.codePage = "ESWIN";         // 2 Windows-1252, Spanish letter lists
  s.messageLanguage = "ES";     // 3 run-time descriptions
  s.kitLanguage = "ES";         // 4 kit texts
  s.deletedVisible = true;      // 5 deleted records stay visible
  s.gridSync = true;            // 6 the record grid moves the current record
  s.enterMovesNext = true;      // 7 Enter moves to the next control
  s.dateFormat = "dd-mm-yyyy";  // 8
  int y, m, d;
  civilDate(today().jd, y, m, d);
  s.epoch = y - 50;             // 9 two-digit years
  s.balloonTooltips = true;     // 10 balloon tips in (255,255,184) with black text
  s.tooltipBg[0] = 255;
  s.tooltipBg[1] = 255;
  s.tooltipBg[2] = 184;
  s.tooltipFg[0] = s.tooltipFg[1] = s.tooltipFg[2] = 0;
}

}  // namespace rt
