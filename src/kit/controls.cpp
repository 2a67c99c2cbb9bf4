/*
 * Implements what every control shares, the control registry entry points and the name-addressed
 * property and method interface. Each public entry records the caller's source line, opens a
 * runtime frame named for the operation and turns the name into its upper-case key with nameKey.
 * An empty control name routes to the window helpers (windowGet, windowSet, windowMethod);
 * otherwise the call goes to the control's virtual getProperty, setProperty or doMethod. A false
 * answer there becomes the "not supported" usage error through detail::unknownName. The file also
 * reads "&" captions into Alt keys and display texts.
 */
#include "kit/controls.h"

#include <QApplication>
#include <QToolTip>
#include <QWidget>

#include "kit/error_box.h"
#include "kit/internal.h"
#include "rt/proc.h"
#include "rt/settings.h"

namespace kit {

// The balloon setting is read once here, so a later settings change leaves existing controls as
// they were.
Control::Control(Window* window, std::string name, QWidget* widget)
    : window_(window),
      name_(std::move(name)),
      widget_(widget),
      balloon_(rt::settings().balloonTooltips) {}

Control::~Control() = default;

std::string Control::windowName() const {
  return window_ ? window_->name() : std::string();
}

// Walks up the parent chain from w, so a focused inner part of a composite widget (a combo's line
// edit) still counts as this control.
bool Control::owns(const QWidget* w) const {
  for (const QWidget* p = w; p && widget_; p = p->parentWidget())
    if (p == widget_) return true;
  return false;
}

bool Control::getProperty(const std::string& name, const Args&, Var& out) {
  if (!widget_) return false;
  if (name == "ENABLED")
    out = widget_->isEnabled();
  else if (name == "VISIBLE")
    out = widget_->isVisibleTo(widget_->window());
  else if (name == "ROW")
    out = widget_->y();
  else if (name == "COL")
    out = widget_->x();
  else if (name == "WIDTH")
    out = widget_->width();
  else if (name == "HEIGHT")
    out = widget_->height();
  else if (name == "TOOLTIP")
    out = fromQt(widget_->toolTip());
  else if (name == "FOCUSED")
    out = owns(QApplication::focusWidget());
  else
    return false;
  return true;
}

bool Control::setProperty(const std::string& name, const Args&, const Var& v) {
  if (!widget_) return false;
  if (name == "ENABLED")
    return setTyped(*this, name, v, &Var::isLogical, [&] { widget_->setEnabled(v.logical()); });
  if (name == "VISIBLE")
    return setTyped(*this, name, v, &Var::isLogical, [&] { widget_->setVisible(v.logical()); });
  // Each of the four changes one edge or size of the current geometry and keeps the rest, e.g. COL
  // 50 on (10,20 100x24) gives (50,20 100x24).
  if (name == "ROW" || name == "COL" || name == "WIDTH" || name == "HEIGHT") {
    return setTyped(*this, name, v, &Var::isNumber, [&] {
      QRect g = widget_->geometry();
      const int n = v.integer();
      if (name == "ROW")
        g.moveTop(n);
      else if (name == "COL")
        g.moveLeft(n);
      else if (name == "WIDTH")
        g.setWidth(n);
      else
        g.setHeight(n);
      widget_->setGeometry(g);
    });
  }
  if (name == "TOOLTIP")
    return setTyped(*this, name, v, &Var::isText, [&] { widget_->setToolTip(toQt(v.text())); });
  return false;
}

bool Control::doMethod(const std::string& name, const Args&, Var&) {
  if (!widget_) return false;
  if (name == "SETFOCUS") {
    ++detail::focusRequests;
    widget_->setFocus(Qt::OtherFocusReason);
  } else if (name == "SHOW") {
    widget_->show();
  } else if (name == "HIDE") {
    widget_->hide();
  } else {
    return false;
  }
  return true;
}

// Returns nullptr without any message when the control is null or has no window.
Control* registerControl(std::unique_ptr<Control> c, Loc loc) {
  rt::noteLine(loc);
  rt::Proc frame("_DEFINECONTROL");
  Window* w = c ? c->window() : nullptr;
  if (!w) return nullptr;
  const std::string name = c->name();
  QWidget* widget = c->widget();
  Control* added = w->addControl(std::move(c));
  if (!added) {
    // The widget of the refused control goes too, so the window shows only one.
    delete widget;
    MSGKITERROR("Control: " + name + " Of " + w->name() + " Already defined. Program Terminated");
    return nullptr;
  }
  // A control defined into a window already on screen shows at once, as others do.
  if (widget && w->isVisible() && widget->parentWidget() && !widget->isVisibleTo(w)) widget->show();
  return added;
}

Control* findControl(std::string_view window, std::string_view control) {
  Window* w = findWindow(window);
  return w ? w->findControl(control) : nullptr;
}

Control* control(std::string_view window, std::string_view control, Loc loc) {
  rt::noteLine(loc);
  rt::Proc frame("GETCONTROLHANDLE");
  Window* w = findWindow(window);
  if (!w) {
    MSGKITERROR("Window: " + std::string(window) + " is not defined. Program terminated");
    return nullptr;
  }
  Control* c = w->findControl(control);
  // When the usage hook returns, c is still nullptr and is returned as such.
  if (!c)
    MSGKITERROR("Control: " + std::string(control) + " Of " + std::string(window) +
                " Not defined. Program Terminated");
  return c;
}

Control* focusedControl() {
  QWidget* f = QApplication::focusWidget();
  Window* w = windowOf(f);
  return w ? w->controlOf(f) : nullptr;
}

void typeError(const Control& c, std::string_view property) {
  MSGKITERROR("Control: " + c.name() + " Of " + c.windowName() + " : Property " +
              std::string(property) + " : Wrong value type. Program Terminated");
}

// Always true, so the caller's setProperty never adds a "not supported" error on top of the type
// error.
bool setTyped(const Control& c, std::string_view property, const Var& v,
              bool (Var::*has)() const, const std::function<void()>& set) {
  if ((v.*has)())
    set();
  else
    typeError(c, property);
  return true;
}

namespace detail {
void unknownName(std::string_view window, std::string_view control, std::string_view kind,
                 std::string_view name) {
  // An empty control name builds the window form of the message, e.g. "Window: Win_2 : Property
  // FOO not supported. Program Terminated".
  std::string who = control.empty()
                        ? "Window: " + std::string(window)
                        : "Control: " + std::string(control) + " Of " + std::string(window);
  MSGKITERROR(who + " : " + std::string(kind) + " " + std::string(name) +
              " not supported. Program Terminated");
}
}  // namespace detail

namespace {

Var windowGet(Window* w, const std::string& p, std::string_view asGiven) {
  if (p == "TITLE") return fromQt(w->windowTitle());
  // A shown window reports its frame's top-left corner; a hidden one reports its own position.
  if (p == "ROW") return w->isVisible() ? w->frameGeometry().y() : w->y();
  if (p == "COL") return w->isVisible() ? w->frameGeometry().x() : w->x();
  if (p == "WIDTH") return w->outerWidth();
  if (p == "HEIGHT") return w->outerHeight();
  if (p == "ENABLED") return w->isEnabled();
  if (p == "VISIBLE") return w->isVisible();
  if (p == "FOCUSEDCONTROL") {
    Control* c = w->controlOf(QApplication::focusWidget());
    // The name is given only when the focused widget lies in this window; a control of another
    // window gives "".
    return c && windowOf(QApplication::focusWidget()) == w ? c->name() : std::string();
  }
  detail::unknownName(w->name(), {}, "Property", asGiven);
  return {};
}

void windowSet(Window* w, const std::string& p, std::string_view asGiven, const Var& v) {
  auto needNumber = [&] {
    if (v.isNumber()) return true;
    MSGKITERROR("Window: " + w->name() + " : Property " + p +
                " : Wrong value type. Program Terminated");
    return false;
  };
  if (p == "TITLE") {
    if (v.isText())
      w->setWindowTitle(toQt(v.text()));
    else
      MSGKITERROR("Window: " + w->name() +
                  " : Property TITLE : Wrong value type. Program Terminated");
  } else if (p == "ROW") {
    // Only the row changes; the column is read the same way as a COL get, so the window stays
    // where it is across.
    if (needNumber()) w->moveOuter(w->isVisible() ? w->frameGeometry().x() : w->x(), v.integer());
  } else if (p == "COL") {
    if (needNumber()) w->moveOuter(v.integer(), w->isVisible() ? w->frameGeometry().y() : w->y());
  } else if (p == "WIDTH") {
    // The frame's extra width is taken off the outer value asked for: with outer 816 and client
    // 800, WIDTH 900 gives client 884. The result is never below 1 pixel.
    if (needNumber())
      w->resize(std::max(1, v.integer() - (w->outerWidth() - w->width())), w->height());
  } else if (p == "HEIGHT") {
    if (needNumber())
      w->resize(w->width(), std::max(1, v.integer() - (w->outerHeight() - w->height())));
  } else if (p == "ENABLED" || p == "VISIBLE") {
    if (!v.isLogical()) {
      MSGKITERROR("Window: " + w->name() + " : Property " + p +
                  " : Wrong value type. Program Terminated");
    } else if (p == "ENABLED") {
      w->setEnabled(v.logical());
    } else {
      w->setVisible(v.logical());
    }
  } else {
    detail::unknownName(w->name(), {}, "Property", asGiven);
  }
}

Var windowMethod(Window* w, const std::string& m, std::string_view asGiven) {
  // The name is copied first, because RELEASE deletes the window and w->name() would then be
  // unreadable.
  const std::string name = w->name();
  if (m == "CENTER")
    centerWindow(name);
  else if (m == "RELEASE")
    releaseWindow(name);
  else if (m == "SHOW")
    w->show();
  else if (m == "HIDE")
    w->hide();
  else if (m == "SETFOCUS" || m == "ACTIVATE")
    bringToFront(name);
  else if (m == "MINIMIZE")
    w->showMinimized();
  else if (m == "MAXIMIZE")
    w->showMaximized();
  else if (m == "RESTORE")
    w->showNormal();
  else
    detail::unknownName(name, {}, "Method", asGiven);
  // Every window method answers with a nil Var.
  return {};
}

}  // namespace

Var getProperty(std::string_view window, std::string_view ctl, std::string_view property,
                const Args& args, Loc loc) {
  rt::noteLine(loc);
  rt::Proc frame("GETPROPERTY");
  const std::string p = nameKey(property);
  if (ctl.empty()) {
    Window* w = kit::window(window);
    // kit::window has already reported an unknown window, so a nullptr here only gives back a nil
    // Var.
    return w ? windowGet(w, p, property) : Var{};
  }
  Control* c = control(window, ctl);
  if (!c) return {};
  Var out;
  // Without the control's answer, out stays a nil Var and is returned after the error.
  if (!c->getProperty(p, args, out)) detail::unknownName(window, ctl, "Property", property);
  return out;
}

void setPropertyAt(std::string_view window, std::string_view ctl, std::string_view property,
                   const Args& args, const Var& value, Loc loc) {
  rt::noteLine(loc);
  rt::Proc frame("SETPROPERTY");
  const std::string p = nameKey(property);
  if (ctl.empty()) {
    if (Window* w = kit::window(window)) windowSet(w, p, property, value);
    return;
  }
  Control* c = control(window, ctl);
  if (!c) return;
  if (!c->setProperty(p, args, value)) detail::unknownName(window, ctl, "Property", property);
}

void setProperty(std::string_view window, std::string_view ctl, std::string_view property,
                 const Var& value, Loc loc) {
  setPropertyAt(window, ctl, property, {}, value, loc);
}

Var doMethod(std::string_view window, std::string_view ctl, std::string_view method,
             const Args& args, Loc loc) {
  rt::noteLine(loc);
  rt::Proc frame("DOMETHOD");
  const std::string m = nameKey(method);
  if (ctl.empty()) {
    Window* w = kit::window(window);
    return w ? windowMethod(w, m, method) : Var{};
  }
  Control* c = control(window, ctl);
  if (!c) return {};
  Var out;
  if (!c->doMethod(m, args, out)) detail::unknownName(window, ctl, "Method", method);
  return out;
}

char altKeyOf(std::string_view caption) {
  // Only the first single "&" decides: "&&" is skipped as a literal, and a "&" in the last place
  // is never read. "Save &&Co &x" gives 'X'; "&-x" gives 0.
  for (size_t i = 0; i + 1 < caption.size(); ++i) {
    if (caption[i] != '&') continue;
    const char c = caption[i + 1];
    if (c == '&') {
      ++i;
      continue;
    }
    if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return c;
    return 0;
  }
  return 0;
}

std::string captionText(std::string_view caption) {
  std::string out;
  for (size_t i = 0; i < caption.size(); ++i) {
    if (caption[i] == '&') {
      // A single "&" is dropped (also in the last place) and "&&" becomes one "&": "A&&B &Cut"
      // gives "A&B Cut".
      if (i + 1 < caption.size() && caption[i + 1] == '&') {
        out += '&';
        ++i;
      }
      continue;
    }
    out += caption[i];
  }
  return out;
}

void bindAltKey(std::string_view window, char key, Action action, Loc loc) {
  rt::noteLine(loc);
  rt::Proc frame("_DEFINEHOTKEY");
  Window* w = kit::window(window);
  if (!w) return;
  // Keys are stored upper-cased so that 'x' and 'X' bind the same Alt key, and a later binding
  // replaces the earlier one.
  if (key >= 'a' && key <= 'z') key = static_cast<char>(key - 'a' + 'A');
  w->bindAlt(key, std::move(action));
}

}  // namespace kit
