// The application event filter: Alt-letter bindings of the active window, the Enter
// rule, the tooltip style per control, Alt+F4 and the focus of a right-clicked control.
// Qt's own mnemonics and shortcuts are not used, so one place owns every Alt key.
#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QToolTip>

#include "kit/internal.h"
#include "rt/settings.h"

namespace kit {

// Declared ahead of the filter so the Enter rule below can call it before its definition at the
// end of the file.
void moveFocusOn(Window* w);

namespace detail {

// Only a change across one Enter action is ever checked, never the value itself.
unsigned focusRequests = 0;

QPalette plainTipPalette() {
  // Built once, on the first call, from the application palette as it then stands; later changes
  // to the application palette do not reach plain tooltips.
  static const QPalette p = [] {
    QPalette pal = QApplication::palette();
    return pal;
  }();
  return p;
}

// Rebuilt on every call from the current settings, so a changed tooltip colour shows on the next
// tooltip; the window roles get the same pair as the tooltip roles.
QPalette balloonTipPalette() {
  const rt::Settings& s = rt::settings();
  QPalette pal = QApplication::palette();
  const QColor bg(s.tooltipBg[0], s.tooltipBg[1], s.tooltipBg[2]);
  const QColor fg(s.tooltipFg[0], s.tooltipFg[1], s.tooltipFg[2]);
  pal.setColor(QPalette::ToolTipBase, bg);
  pal.setColor(QPalette::ToolTipText, fg);
  pal.setColor(QPalette::Window, bg);
  pal.setColor(QPalette::WindowText, fg);
  return pal;
}

namespace {

class KitFilter : public QObject {
 public:
  using QObject::QObject;

 protected:
  // Returning false passes the event on to its target. Only handled Alt keys, Alt+F4 and the Enter
  // rule consume a key; a mouse press is always passed on.
  bool eventFilter(QObject* o, QEvent* e) override {
    switch (e->type()) {
      case QEvent::KeyPress:
        return keyPress(o, static_cast<QKeyEvent*>(e));
      case QEvent::ToolTip:
        return toolTip(o);
      case QEvent::MouseButtonPress:
        rightClickFocus(o, static_cast<QMouseEvent*>(e));
        return false;
      default:
        return false;
    }
  }

 private:
  static bool keyPress(QObject* o, QKeyEvent* ke) {
    auto* target = qobject_cast<QWidget*>(o);
    if (!target) return false;
    // The keypad flag is masked off so Alt with a keypad digit counts as plain Alt, and keypad
    // Enter counts as an unmodified Enter.
    const Qt::KeyboardModifiers mods = ke->modifiers() & ~Qt::KeypadModifier;
    if (mods == Qt::AltModifier) {
      Window* active = windowOf(QApplication::activeWindow());
      // A widget outside the active kit window, a window the kit does not know, or a released
      // window leaves the key to Qt.
      if (!active || active->released || target->window() != active) return false;
      if (ke->key() == Qt::Key_F4) {
        active->close();
        return true;
      }
      const int k = ke->key();
      char key = 0;
      // For example, Alt+C gives 'C' and Alt+7 gives '7'; any other key leaves key at 0 and is not
      // consumed.
      if (k >= Qt::Key_A && k <= Qt::Key_Z) key = static_cast<char>('A' + (k - Qt::Key_A));
      if (k >= Qt::Key_0 && k <= Qt::Key_9) key = static_cast<char>('0' + (k - Qt::Key_0));
      if (!key) return false;
      const Action* a = active->altAction(key);
      if (!a || !*a) return false;
      Action copy = *a;  // the binding may be replaced or the window released meanwhile
      copy();
      return true;
    }
    if ((ke->key() == Qt::Key_Return || ke->key() == Qt::Key_Enter) && mods == Qt::NoModifier)
      return enter(target);
    return false;
  }

  // The Enter rule for text, masked and combo boxes.
  static bool enter(QWidget* target) {
    // The rule runs only when the event reaches the focused widget itself, not again for parents
    // the key may travel on to.
    QWidget* focus = QApplication::focusWidget();
    if (!focus || target != focus) return false;
    // A QPointer, because the Enter action may destroy the window; it is checked again after the
    // action runs.
    QPointer<Window> w = windowOf(focus);
    if (!w || w->released) return false;
    Control* c = w->controlOf(focus);
    if (!c || c->enterKind() == Control::EnterKind::None) return false;
    const Control::EnterKind kind = c->enterKind();
    // Snapshot taken before the action so that a focus move made by the action can be detected
    // afterwards.
    const unsigned requestsBefore = focusRequests;
    QPointer<QWidget> before = focus;
    Action action = c->onEnter;
    if (action) action();
    // With moving on switched off, Enter is still consumed once the action has run.
    if (!rt::settings().enterMovesNext) return true;
    if (!w || w->released) return true;
    // A text box whose action moved the focus, by SETFOCUS or any other way, is not moved again; a
    // combo box always moves on.
    if (kind == Control::EnterKind::Text) {
      const bool moved = focusRequests != requestsBefore || QApplication::focusWidget() != before;
      if (moved) return true;
    }
    moveFocusOn(w);
    return true;
  }

  // Sets the one global tooltip palette just before Qt shows this widget's tooltip, then lets Qt
  // show it; widgets that are not controls get the plain palette.
  static bool toolTip(QObject* o) {
    auto* wgt = qobject_cast<QWidget*>(o);
    Window* w = windowOf(wgt);
    Control* c = w ? w->controlOf(wgt) : nullptr;
    const bool balloon = c && c->balloonTooltip();
    QToolTip::setPalette(balloon ? balloonTipPalette() : plainTipPalette());
    return false;
  }

  // Acts only in a window with a context menu. A control that takes click focus gets it; a
  // disabled control keeps the current focus; a click on no control focuses the window.
  static void rightClickFocus(QObject* o, QMouseEvent* me) {
    if (me->button() != Qt::RightButton) return;
    auto* wgt = qobject_cast<QWidget*>(o);
    Window* w = windowOf(wgt);
    if (!w || !w->contextMenu()) return;
    Control* c = w->controlOf(wgt);
    QWidget* cw = c ? c->widget() : nullptr;
    if (cw && cw->isEnabled() && (cw->focusPolicy() & Qt::ClickFocus))
      cw->setFocus(Qt::MouseFocusReason);
    else if (!c)
      w->setFocus(Qt::MouseFocusReason);
  }
};

}  // namespace

void installEventFilter() {
  // The filter object is created once and owned by the application.
  static KitFilter* filter = new KitFilter(QApplication::instance());
  QApplication::instance()->installEventFilter(filter);
}

}  // namespace detail

// Moving on: as Tab would; a push button reached this way also becomes the default.
void moveFocusOn(Window* w) {
  QWidget* focus = QApplication::focusWidget();
  if (!focus) return;
  QWidget* next = focus->nextInFocusChain();
  // Find the widget Tab would reach: enabled, visible, taking Tab focus, in this window.
  for (int guard = 0; next && next != focus && guard < 10000; ++guard) {
    if (next->window() == w && next->isEnabled() && next->isVisibleTo(w) &&
        (next->focusPolicy() & Qt::TabFocus) && !next->focusProxy())
      break;
    next = next->nextInFocusChain();
  }
  // No other candidate: the focus stays where it is.
  if (!next || next == focus) return;
  next->setFocus(Qt::TabFocusReason);
  if (auto* pb = qobject_cast<QPushButton*>(next)) {
    // Every push button in the window loses the default first, so only one remains default.
    for (auto* other : w->findChildren<QPushButton*>()) other->setDefault(false);
    pb->setDefault(true);
  }
}

}  // namespace kit
