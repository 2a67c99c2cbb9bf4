// GoogleTest main for window tests: an offscreen Qt application, the kit initialised,
// a run-time error handler that records and throws, and a usage-error hook that throws
// kit::UsageError so that misuse ends the operation, not the test process.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <vector>

#include "kit/app.h"
#include "kit/error_box.h"
#include "rt/errors.h"

// Under LeakSanitizer: fontconfig keeps caches for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  testing::InitGoogleTest(&argc, argv);
  static std::vector<rt::ErrorRecord> seen;
  rt::setErrorHandler(rt::RecordingHandler{&seen});
  kit::INIT(argc, argv);
  kit::setUsageErrorHook([](const std::string& m) { throw kit::UsageError(m); });
  return RUN_ALL_TESTS();
}
