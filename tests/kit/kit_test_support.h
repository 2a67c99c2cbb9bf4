// Helpers shared by the window tests.
#pragma once

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <functional>
#include <string>

#include "kit/app.h"
#include "kit/controls.h"
#include "kit/error_box.h"
#include "kit/window.h"

namespace kittest {

// Releases every window left by a test (without the exit sequence).
inline void releaseAll() {
  for (const std::string& n : kit::windowNames()) kit::releaseWindow(n);
  QApplication::processEvents();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Shows a defined window and waits until it is the active window.
inline bool showActive(const std::string& name) {
  kit::Window* w = kit::findWindow(name);
  if (!w) return false;
  w->show();
  w->raise();
  w->activateWindow();
  QApplication::setActiveWindow(w);
  return QTest::qWaitForWindowActive(w, 2000);
}

inline QWidget* widgetOf(const std::string& window, const std::string& control) {
  kit::Control* c = kit::findControl(window, control);
  return c ? c->widget() : nullptr;
}

// Runs `f` from the event loop once the next nested loop is running.
inline void later(std::function<void()> f, int ms = 0) {
  QTimer::singleShot(ms, std::move(f));
}

// Captures the exit code instead of ending the process while alive.
struct ExitCatcher {
  int calls = 0;
  int code = -1;
  kit::ExitHook previous;
  ExitCatcher() {
    previous = kit::setExitHook([this](int c) {
      ++calls;
      code = c;
    });
  }
  ~ExitCatcher() { kit::setExitHook(std::move(previous)); }
};

}  // namespace kittest
