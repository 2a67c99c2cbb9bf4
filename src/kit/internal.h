// State shared by the kit's own source files (not part of the public interface).
#pragma once

#include <QPalette>
#include <QPointer>
#include <QWidget>
#include <vector>

#include "kit/window.h"

namespace kit::detail {

// Existing windows in definition order.
std::vector<Window*>& windows();
void unregisterWindow(Window* w);

// Counts kit-made focus moves ("SETFOCUS"), so the Enter rule can tell whether an
// Enter action moved the focus itself.
extern unsigned focusRequests;

// Raises the usage error for an unknown property/method of a control or window.
void unknownName(std::string_view window, std::string_view control, std::string_view kind,
                 std::string_view name);

// Installs the application event filter (Alt bindings, Enter rule, tooltips, Alt+F4,
// right-click focus). Called by INIT.
void installEventFilter();

// Plain (system) and balloon tooltip palettes.
QPalette plainTipPalette();
QPalette balloonTipPalette();

// Keeps a grid's selected row highlighted while another control has the focus.
inline void keepSelectionShown(QWidget* view) {
  QPalette pal = view->palette();
  pal.setColor(QPalette::Inactive, QPalette::Highlight,
               pal.color(QPalette::Active, QPalette::Highlight));
  pal.setColor(QPalette::Inactive, QPalette::HighlightedText,
               pal.color(QPalette::Active, QPalette::HighlightedText));
  view->setPalette(pal);
}

// Runs an action if set.
inline void run(const Action& a) {
  if (a) a();
}

// The "CLICK" method of a clickable control: true when `method` is "CLICK", after
// running the click action if the control is enabled.
inline bool clickMethod(const std::string& method, const Action& action, bool enabled = true) {
  if (method != "CLICK") return false;
  if (enabled) run(action);
  return true;
}

// Base-control handling of the common window-independent properties.
bool setCommonFont(QWidget* w, const FontSpec& f);

}  // namespace kit::detail
