// Test entry: the kit over the offscreen platform with the program's start-up settings,
// a recording run-time error handler and a usage-error hook that throws.
#include <gtest/gtest.h>

#include <QApplication>

#include "editor_fixture.h"
#include "kit/app.h"
#include "kit/error_box.h"
#include "rt/errors.h"
#include "rt/settings.h"
#include "rt/vars.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  qputenv("QT_QPA_PLATFORM", "offscreen");
  kit::INIT(argc, argv);
  rt::applyStartupSettings();
  rt::setErrorHandler(rt::RecordingHandler{&edtest::errors()});
  kit::setUsageErrorHook([](const std::string& m) { throw kit::UsageError(m); });
  kit::setExitHook([](int) {});
  rt::publicVar("CARCHIVO", std::string());
  // The editor's window is owned by the main window.
  kit::WindowSpec main;
  main.name = "Win_1";
  main.caption = "Kelvo";
  main.width = 400;
  main.height = 300;
  main.kind = kit::WindowKind::Standard;
  kit::defineWindow(main);
  return RUN_ALL_TESTS();
}
