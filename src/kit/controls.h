// The window kit's controls: a base Control registered by window + control name,
// the property/method interface addressed by name, and the built-in control kinds
// (toolbar, label, image, status bar, timer, text box, masked number box, combo box,
// push/picture button, the window's context menu).
//
// All names are compared without regard to letter case. Texts are Windows-1252.
//
// ---------------------------------------------------------------------------------
// Adding a control type in its own files (e.g. kit/record_grid.{h,cpp} "BR_1" or
// kit/list_grid.{h,cpp} "ESTRUCTURA"):
//
//   #include "kit/controls.h"
//   #include "kit/window.h"          // kit::Window (a QWidget), kit::toQt/fromQt
//
//   class ListGrid : public kit::Control {
//    public:
//     ListGrid(kit::Window* w, std::string name, QTableWidget* table)
//         : Control(w, std::move(name), table) {}
//     std::string typeName() const override { return "GRID"; }
//     bool getProperty(const std::string& p, const kit::Args& a, kit::Var& out) override {
//       if (p == "VALUE") { out = currentRow(); return true; }
//       return Control::getProperty(p, a, out);   // ENABLED, ROW, WIDTH, ... and false
//     }
//     ...setProperty / doMethod alike...
//   };
//
//   kit::Control* defineListGrid(std::string_view window, const ListGridSpec& s,
//                                kit::Loc loc = kit::Loc::current()) {
//     rt::noteLine(loc);
//     rt::Proc frame("_DEFINEGRID");
//     kit::Window* w = kit::window(window);            // unknown name -> MSGKITERROR
//     if (!w) return nullptr;
//     auto* table = new QTableWidget(w);                // parent: the window
//     table->setGeometry(s.x, s.y, s.width, s.height);
//     return kit::registerControl(std::make_unique<ListGrid>(w, s.name, table));
//   }
//
// The property names that reach getProperty/setProperty/doMethod are already upper
// case (compare with "VALUE", "ITEM", ...). Return false for a name the control does
// not know: the kit then raises MSGKITERROR naming the control, window and property.
// Report a value of the wrong type with kit::typeError(*this, property) and return true.
// Controls take no part in the Enter rule unless enterKind() says so (grids do not).
// The widget is owned by Qt (a child of the window); the Control object is owned by the
// window's registry and destroyed with it, before the widgets.
// ---------------------------------------------------------------------------------
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/app.h"
#include "kit/var.h"

class QWidget;

namespace kit {

class Control {
 public:
  // How the Enter rule treats the control when it has the focus.
  enum class EnterKind {
    None,   // Enter is left to the widget (grids, buttons, labels)
    Text,   // text or masked box: Enter action, then move on unless it moved the focus
    Combo,  // combo box: Enter action if any, then always move on
  };

  Control(Window* window, std::string name, QWidget* widget);
  virtual ~Control();
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  const std::string& name() const { return name_; }
  Window* window() const { return window_; }
  std::string windowName() const;
  QWidget* widget() const { return widget_; }

  // A short upper-case kind name for messages: "TEXTBOX", "COMBOBOX", "GRID", ...
  virtual std::string typeName() const = 0;

  // Named properties and methods; `name` is upper case. Return false when unknown.
  // The base class knows, for every control:
  //   get/set "ENABLED" (logical), "VISIBLE" (logical), "ROW", "COL", "WIDTH",
  //   "HEIGHT" (numbers), "TOOLTIP" (text); get "FOCUSED" (logical);
  //   methods "SETFOCUS", "SHOW", "HIDE".
  virtual bool getProperty(const std::string& name, const Args& args, Var& out);
  virtual bool setProperty(const std::string& name, const Args& args, const Var& value);
  virtual bool doMethod(const std::string& name, const Args& args, Var& out);

  virtual EnterKind enterKind() const { return EnterKind::None; }
  // The control's Enter action (text, masked and combo boxes); may be empty.
  Action onEnter;

  // Tooltip style: balloon colours when the start-up setting was on at the control's
  // definition; toolbar buttons override this to show the system's plain tips.
  virtual bool balloonTooltip() const { return balloon_; }

  // Whether `w` is the control's widget or one of its children (focus lookup).
  bool owns(const QWidget* w) const;

 private:
  Window* window_;
  std::string name_;
  QWidget* widget_;
  bool balloon_;
};

// Adds a control to its window's registry and returns it. A name already used in that
// window is MSGKITERROR ("Control: <c> Of <w> Already defined. Program Terminated");
// the control is then discarded and nullptr returned.
Control* registerControl(std::unique_ptr<Control> control, Loc loc = Loc::current());

// The control `control` of window `window`; an unknown window or control is MSGKITERROR
// and nullptr. findControl is the silent lookup.
Control* control(std::string_view window, std::string_view control, Loc loc = Loc::current());
Control* findControl(std::string_view window, std::string_view control);
// The control whose widget (or a child of it) has the keyboard focus, or nullptr.
Control* focusedControl();

// Reports a value of the wrong type given to a property (MSGKITERROR).
void typeError(const Control& c, std::string_view property);
// A property write that takes one type of value: runs `set` when `v` has it (`has` is
// Var::isText, isNumber, isLogical or isList), otherwise reports the type error. True
// either way, as setProperty answers for a property it handles:
//   if (p == "READONLY")
//     return setTyped(*this, p, v, &Var::isLogical, [&] { edit_->setReadOnly(v.logical()); });
bool setTyped(const Control& c, std::string_view property, const Var& v,
              bool (Var::*has)() const, const std::function<void()>& set);

// ---- properties and methods by name ------------------------------------------------
// `control` empty addresses the window itself. Unknown names are MSGKITERROR.
// Window properties: "TITLE" (text), "ROW", "COL", "WIDTH", "HEIGHT" (outer frame),
// "ENABLED", "VISIBLE", "FOCUSEDCONTROL" (text, "" when none).
// Window methods: "CENTER", "RELEASE", "SHOW", "HIDE", "SETFOCUS", "MINIMIZE",
// "MAXIMIZE", "RESTORE", "ACTIVATE".
Var getProperty(std::string_view window, std::string_view control, std::string_view property,
                const Args& args = {}, Loc loc = Loc::current());
void setProperty(std::string_view window, std::string_view control, std::string_view property,
                 const Var& value, Loc loc = Loc::current());
// A property written with arguments ("Cell", row, column, value).
void setPropertyAt(std::string_view window, std::string_view control, std::string_view property,
                   const Args& args, const Var& value, Loc loc = Loc::current());
Var doMethod(std::string_view window, std::string_view control, std::string_view method,
             const Args& args = {}, Loc loc = Loc::current());

// ---- common definition pieces --------------------------------------------------------
struct Rgb {
  int r = 0, g = 0, b = 0;
};
struct FontSpec {
  std::string name;  // empty: the kit's default font ("Arial")
  int size = 0;      // points; 0: the kit's default (9)
  bool bold = false, italic = false, underline = false, strikeout = false;
};

// ---- toolbar ---------------------------------------------------------------------
// A toolbar across the top of the window's client area (it follows the window's width).
// Each button is a control of its own (addressable as "Button_80" etc.). A caption
// with "&" before a letter or digit binds Alt + that character (upper-cased) to the
// button's action for the window (kit::bindAltKey). Toolbar buttons show plain tips.
struct ToolButtonSpec {
  std::string name;
  std::string image;    // image resource name ("CREAR"), empty for none
  std::string caption;  // may hold "&"; shown without it; empty for none
  Action action;
  std::string tooltip;
  bool separatorBefore = false;
};
struct ToolBarSpec {
  std::string name = "ToolBar_1";
  int buttonWidth = 0, buttonHeight = 0;  // 0: sized by Qt
  int imageWidth = 0, imageHeight = 0;    // 0: 72 % of the button size (toolbarImageSize)
  bool flat = true;
  bool border = true;          // sunken client-edge border around the bar
  bool captionsBelow = false;  // caption under the image (else beside/none)
  std::vector<ToolButtonSpec> buttons;
};
Control* defineToolBar(std::string_view window, const ToolBarSpec& def, Loc loc = Loc::current());
// The image size taken when none is given: trunc(buttonSize * 0.72) (140 -> 100).
int toolbarImageSize(int buttonSize);

// ---- label -------------------------------------------------------------------------
// Properties: "VALUE" (text, get/set), "FONTCOLOR".
struct LabelSpec {
  std::string name;
  int x = 0, y = 0;
  std::string text;
  int width = 0, height = 0;  // 0 with autoSize: text width, labelHeight(font size)
  FontSpec font;
  std::optional<Rgb> fontColor;
  bool autoSize = true;
  Action action;  // click action
  bool handCursor = false;
};
Control* defineLabel(std::string_view window, const LabelSpec& def, Loc loc = Loc::current());
// Label height for a font size: size + 12 below 12 points, else size + 16.
int labelHeight(int pointSize);

// ---- image ---------------------------------------------------------------------------
struct ImageSpec {
  std::string name;
  int x = 0, y = 0, width = 0, height = 0;
  std::string picture;  // image resource name
  Action action;        // click action (may do nothing)
  bool stretch = false;
  bool transparent = false;  // leave out pixels of the top-left pixel's colour
  std::string tooltip;
};
Control* defineImage(std::string_view window, const ImageSpec& def, Loc loc = Loc::current());
// Fitting of a w x h picture into a W x H box when not stretched.
struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};
Rect fitImage(int boxWidth, int boxHeight, int picWidth, int picHeight);

// ---- status bar ----------------------------------------------------------------------
// Control name "StatusBar". Parts lie left to right; a part with width 0 takes the
// window's outer width minus the other parts' widths, recomputed on every resize.
// A Clock part is rewritten every 1000 ms by the timer control "StatusTimer".
// Properties: "ITEM" (args: part number 1..n; text, get/set), "ITEMWIDTH" (args: n),
// "ITEMTOOLTIP" (args: n), "ITEMCOUNT".
struct StatusItemSpec {
  enum Kind { Text, Clock, Date } kind = Text;
  std::string text;     // Text parts
  int width = 0;        // Clock default 70; Date default statusDateWidth(format)
  std::string tooltip;  // Clock default "Clock"
};
struct StatusBarSpec {
  std::vector<StatusItemSpec> items;
  FontSpec font;
};
Control* defineStatusBar(std::string_view window, const StatusBarSpec& def,
                         Loc loc = Loc::current());
// Date part width: 90 when the date format (lower-cased) begins or ends with "yyyy", else 70.
int statusDateWidth(std::string_view dateFormat);
// The clock text of a time: "hh:mm:ss".
std::string clockText(int hour, int minute, int second);

// ---- timer -------------------------------------------------------------------------
// Properties: "ENABLED", "VALUE" (interval in ms).
Control* defineTimer(std::string_view window, std::string_view name, int intervalMs, Action action,
                     Loc loc = Loc::current());

// ---- text box ----------------------------------------------------------------------
// Properties: "VALUE" (text; writing replaces it, not limited by maxLength),
// "READONLY". Method "SETFOCUS" gives the focus and selects the whole text.
struct TextBoxSpec {
  std::string name;
  int x = 0, y = 0, width = 120, height = 24;
  std::string value;
  int maxLength = 0;      // what the user may type; 0 = no limit
  std::string inputMask;  // a Qt line-edit input mask, empty for none
  bool upperCase = false, rightAlign = false, readOnly = false;
  Action onEnter;
  Action onChange;
  Action onGotFocus, onLostFocus;
  std::string tooltip;
  FontSpec font;
};
Control* defineTextBox(std::string_view window, const TextBoxSpec& def, Loc loc = Loc::current());

// ---- masked number box ---------------------------------------------------------------
// The mask is "9"s with at most one ".": "999" takes a whole number of up to three
// digits, "9999.99" up to four whole and two decimal digits; a leading "-" may be typed
// in place of a digit when negative is true. "VALUE" reads the text as a number (blank
// reads 0); writing a number shows it formatted by the mask, writing the empty text
// leaves the box blank. A box that loses the focus shows its number again (blank -> 0).
// "SETFOCUS" selects all.
struct NumberBoxSpec {
  std::string name;
  int x = 0, y = 0, width = 80, height = 24;
  std::string mask = "999";
  double value = 0;
  bool rightAlign = true;
  bool negative = false;
  Action onEnter;
  Action onChange;
  std::string tooltip;
  FontSpec font;
};
Control* defineNumberBox(std::string_view window, const NumberBoxSpec& def,
                         Loc loc = Loc::current());

// ---- combo box -------------------------------------------------------------------------
// A pick-only drop-down list. "VALUE" is the selected item's number (1..n, 0 when none;
// written only with a number); "ITEM" (args: n) the text of item n; "ITEMCOUNT";
// "DISPLAYVALUE" the selected text. Methods "ADDITEM" (args: text), "DELETEALLITEMS".
// onChange runs when the user changes the selected item (mouse, arrow keys, typed
// letters), as a native list does; not when the program writes "VALUE", nor for the
// initial selection made at definition.
struct ComboBoxSpec {
  std::string name;
  int x = 0, y = 0, width = 120;
  int listHeight = 150;
  std::vector<std::string> items;
  int value = 1;  // 0 = none
  bool sort = false;
  Action onChange;
  Action onEnter;
  std::string tooltip;
  FontSpec font;
};
Control* defineComboBox(std::string_view window, const ComboBoxSpec& def,
                        Loc loc = Loc::current());

// ---- push / picture button ---------------------------------------------------------
// A caption with "&" binds Alt + that character for the window, like a tool button.
// Method "CLICK" runs the action as a click would.
struct ButtonSpec {
  std::string name;
  int x = 0, y = 0, width = 100, height = 28;
  std::string caption;
  std::string picture;       // image resource; empty for a text button
  bool pictureTop = false;   // picture aligned to the top of the button
  bool transparent = false;  // top-left pixel colour left out of the picture
  bool flat = false;
  Action action;
  std::string tooltip;  // balloon style when the start-up setting is on
  FontSpec font;
};
Control* defineButton(std::string_view window, const ButtonSpec& def, Loc loc = Loc::current());

// ---- context menu of a window ----------------------------------------------------------
// The menu opens on a right click anywhere in the window (background, labels, combo,
// grid, disabled controls) except enabled text boxes, which show the standard edit
// menu. The right-clicked control receives the focus first when it can take it.
// Method on the window's control "CONTEXTMENU": "SHOW" (args: x, y in window pixels) and
// "RUN" (args: item number) for tests.
struct MenuItemSpec {
  std::string name;
  std::string caption;
  Action action;
};
Control* defineContextMenu(std::string_view window, const std::vector<MenuItemSpec>& items,
                           Loc loc = Loc::current());

// ---- Alt bindings -----------------------------------------------------------------------
// Binds Alt + `key` (a letter or digit, upper-cased) to `action` for the window: it acts
// whichever control of that window has the focus, only while that window is active.
// One action per key and window: a later binding replaces an earlier one.
void bindAltKey(std::string_view window, char key, Action action, Loc loc = Loc::current());
// The letter or digit after the first "&" of a caption, upper-cased; 0 when none.
char altKeyOf(std::string_view caption);
// A caption without its "&" markers ("&&" stays a single "&").
std::string captionText(std::string_view caption);

}  // namespace kit
