// Test entry of the designer's window tests: the kit under the offscreen platform with
// the program's start-up settings; kit misuse fails the test instead of ending it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "kit/app.h"
#include "kit/error_box.h"
#include "rt/settings.h"
#include "rt/vars.h"

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::testing::InitGoogleTest(&argc, argv);
  kit::INIT(argc, argv);
  rt::applyStartupSettings();
  rt::publicVar("CARCHIVO", std::string());
  kit::setUsageErrorHook([](const std::string& m) { throw kit::UsageError(m); });
  kit::setExitHook([](int code) { ADD_FAILURE() << "the program would end with " << code; });
  return RUN_ALL_TESTS();
}
