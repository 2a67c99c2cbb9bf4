// Text box, masked number box, combo box, push/picture button and the context menu.
#include <QComboBox>
#include <QIcon>
#include <QFocusEvent>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <cmath>
#include <cstdio>

#include "kit/internal.h"
#include "rt/proc.h"

namespace kit {

namespace {

// A line edit that refuses user edits longer than the typing limit, or that a check
// rejects; text written by the program is never limited.
class LimitedEdit : public QLineEdit {
 public:
  // A limit of 0 or less means no typing limit; number boxes pass 0 and rely on their mask check
  // instead.
  LimitedEdit(QWidget* parent, int maxLength) : QLineEdit(parent), max_(maxLength) {
    // The text as it stands: a refused edit has already been put back when the
    // signal of that edit arrives.
    connect(this, &QLineEdit::textChanged, this, [this](const QString&) { last_ = text(); });
    // textEdited comes only from user edits, never from setText, so the limit and the check leave
    // program-written text alone.
    connect(this, &QLineEdit::textEdited, this, [this](const QString& t) { edited(t); });
  }
  // When empty, no extra check is made.
  std::function<bool(const QString&)> accept;  // extra check on user edits
  std::function<void()> onFocusOut;             // after the box has lost the focus
  // When set, every user edit is turned into upper case.
  bool upper = false;

 protected:
  void focusOutEvent(QFocusEvent* e) override {
    QLineEdit::focusOutEvent(e);
    if (onFocusOut) onFocusOut();
  }

 private:
  void edited(const QString& t) {
    // Only a text that is both over the limit and longer than before is refused. For example, with
    // limit 5 and a program-set "abcdefg", deleting one character gives 6 characters, which is
    // kept.
    const bool tooLong = max_ > 0 && t.size() > max_ && t.size() > last_.size();
    if (tooLong || (accept && !accept(t))) {
      // The cursor steps back by the number of characters the edit added. For example, last "12"
      // and typed "123" with the cursor at 3 gives 3-1=2, clamped to the restored text.
      const int cursor = std::max(0, cursorPosition() - static_cast<int>(t.size() - last_.size()));
      const QString keep = last_;
      // setText emits textChanged, which stores the restored text as last_, but not textEdited, so
      // edited is not called again.
      setText(keep);
      setCursorPosition(std::min<int>(cursor, keep.size()));
      return;
    }
    // The upper-cased text is written with setText, so it is not seen as another edit; the cursor
    // keeps its position.
    if (upper && t != t.toUpper()) {
      const int cursor = cursorPosition();
      setText(t.toUpper());
      setCursorPosition(cursor);
    }
  }
  int max_;
  QString last_;
};

// A text box over a LimitedEdit; its Text enter kind lets the Enter rule see whether the action
// moved the focus.
class TextBoxControl : public Control {
 public:
  TextBoxControl(Window* w, const std::string& name, LimitedEdit* e)
      : Control(w, name, e), edit_(e) {}
  std::string typeName() const override { return "TEXTBOX"; }
  EnterKind enterKind() const override { return EnterKind::Text; }
  bool getProperty(const std::string& p, const Args& a, Var& out) override {
    // VALUE and DISPLAYVALUE both read the raw text.
    if (p == "VALUE" || p == "DISPLAYVALUE") {
      out = fromQt(edit_->text());
      return true;
    }
    if (p == "READONLY") {
      out = edit_->isReadOnly();
      return true;
    }
    return Control::getProperty(p, a, out);
  }
  bool setProperty(const std::string& p, const Args& a, const Var& v) override {
    // A program-set value passes no typing limit and no accept check.
    if (p == "VALUE")
      return setTyped(*this, p, v, &Var::isText, [&] { edit_->setText(toQt(v.text())); });
    if (p == "READONLY")
      return setTyped(*this, p, v, &Var::isLogical, [&] { edit_->setReadOnly(v.logical()); });
    return Control::setProperty(p, a, v);
  }
  bool doMethod(const std::string& m, const Args& a, Var& out) override {
    if (m == "SETFOCUS") {
      Control::doMethod(m, a, out);
      // After the base focus handling, the whole text is selected, ready to be typed over.
      edit_->selectAll();
      return true;
    }
    return Control::doMethod(m, a, out);
  }

 protected:
  LimitedEdit* edit_;
};

// Mask "9"s with at most one ".": the number of whole and decimal digits.
struct NumberMask {
  // For example, the mask "999.99" gives whole 3, decimals 2 and point true.
  int whole = 0, decimals = 0;
  bool point = false;
};
// Every character other than '.' is counted as a digit place, before or after the first point.
NumberMask parseMask(const std::string& mask) {
  NumberMask m;
  bool afterPoint = false;
  for (char c : mask) {
    if (c == '.') {
      afterPoint = true;
      m.point = true;
    } else if (afterPoint) {
      ++m.decimals;
    } else {
      ++m.whole;
    }
  }
  return m;
}

class NumberBoxControl : public TextBoxControl {
 public:
  NumberBoxControl(Window* w, const NumberBoxSpec& s, LimitedEdit* e)
      : TextBoxControl(w, s.name, e), mask_(parseMask(s.mask)), negative_(s.negative) {
    // User edits are refused unless the new text fits the mask.
    e->accept = [this](const QString& t) { return fits(t); };
    // A number box that loses the focus shows its number again (a blank box shows 0).
    e->onFocusOut = [this] {
      bool ok = false;
      const double d = edit_->text().trimmed().toDouble(&ok);
      edit_->setText(format(ok ? d : 0.0));
    };
  }
  std::string typeName() const override { return "NUMBERBOX"; }

  // Examples with mask "999.99" and negatives allowed: "-12.5" fits (2 and 1 digits); "1234" is
  // refused (4 whole digits); "" and "-" fit, so a box can be blank while it is being typed in.
  bool fits(const QString& t) const {
    int whole = 0, dec = 0;
    bool point = false;
    // Digits only where the mask has them: no blank anywhere, a sign only in front.
    for (int i = 0; i < t.size(); ++i) {
      const QChar c = t[i];
      // A minus sign is allowed only as the first character, and only when the box allows
      // negatives.
      if (c == '-' && negative_ && i == 0) continue;
      if (c == '.' && mask_.point && !point) {
        point = true;
        continue;
      }
      if (!c.isDigit()) return false;
      if (point)
        ++dec;
      else
        ++whole;
    }
    return whole <= mask_.whole && dec <= mask_.decimals;
  }
  // Rounds to the mask's decimals, so 3.14159 with mask "999.99" gives "3.14".
  QString format(double v) const {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", mask_.decimals, v);
    QString s = QString::fromLatin1(buf);
    // A value that does not fit shows as stars of the mask's width. For example, 1234.5 gives
    // "1234.50", which is too wide for "999.99" and becomes "******" (3+1+2). A negative value in
    // a box without negatives also shows as stars.
    if (!fits(s)) s = QString(mask_.whole + (mask_.point ? 1 + mask_.decimals : 0), '*');
    return s;
  }
  // VALUE reads as a number, and a blank or unparsable text reads 0; DISPLAYVALUE falls through to
  // the raw text.
  bool getProperty(const std::string& p, const Args& a, Var& out) override {
    if (p == "VALUE") {
      bool ok = false;
      const double d = edit_->text().trimmed().toDouble(&ok);
      out = ok ? d : 0.0;
      return true;
    }
    return TextBoxControl::getProperty(p, a, out);
  }
  bool setProperty(const std::string& p, const Args& a, const Var& v) override {
    if (p == "VALUE") {
      // An empty text leaves the box blank (it then reads 0).
      if (v.isText() && QString::fromStdString(v.text()).trimmed().isEmpty())
        edit_->clear();
      else if (!v.isNumber())
        typeError(*this, p);
      else
        edit_->setText(format(v.number()));
      // Reported as handled even after a type error.
      return true;
    }
    return TextBoxControl::setProperty(p, a, v);
  }

 private:
  NumberMask mask_;
  bool negative_;
};

// A non-editable combo box whose VALUE is the 1-based index of the current item.
class ComboControl : public Control {
 public:
  ComboControl(Window* w, const std::string& name, QComboBox* c) : Control(w, name, c), combo_(c) {}
  std::string typeName() const override { return "COMBOBOX"; }
  EnterKind enterKind() const override { return EnterKind::Combo; }
  // Set around the program's own index changes so the change action fires only for the user.
  bool programSet = false;

  bool getProperty(const std::string& p, const Args& a, Var& out) override {
    // currentIndex is -1 when nothing is selected, so VALUE then reads 0.
    if (p == "VALUE")
      out = combo_->currentIndex() + 1;
    else if (p == "ITEMCOUNT")
      out = combo_->count();
    else if (p == "DISPLAYVALUE")
      out = fromQt(combo_->currentText());
    else if (p == "ITEM") {
      // ITEM is 1-based; a missing or non-number argument becomes -1, so it raises the type error
      // like an index out of range.
      const int n = a.empty() || !a[0].isNumber() ? -1 : a[0].integer();
      if (n < 1 || n > combo_->count()) {
        typeError(*this, p);
        return true;
      }
      out = fromQt(combo_->itemText(n - 1));
    } else {
      return Control::getProperty(p, a, out);
    }
    return true;
  }
  bool setProperty(const std::string& p, const Args& a, const Var& v) override {
    if (p == "VALUE") {
      return setTyped(*this, p, v, &Var::isNumber, [&] {
        const int n = v.integer();
        programSet = true;
        // An out-of-range index clears the selection. For example, 0 or count+1 selects nothing,
        // and VALUE then reads 0.
        combo_->setCurrentIndex(n >= 1 && n <= combo_->count() ? n - 1 : -1);
        programSet = false;
      });
    }
    return Control::setProperty(p, a, v);
  }
  bool doMethod(const std::string& m, const Args& a, Var& out) override {
    if (m == "ADDITEM") {
      // The new item is appended at the end even in a box defined as sorted; only the initial
      // items are sorted.
      if (a.empty() || !a[0].isText())
        typeError(*this, m);
      else
        combo_->addItem(toQt(a[0].text()));
      return true;
    }
    if (m == "DELETEALLITEMS") {
      // Clearing changes the current index, and programSet keeps that change from running the
      // change action.
      programSet = true;
      combo_->clear();
      programSet = false;
      return true;
    }
    return Control::doMethod(m, a, out);
  }

 private:
  QComboBox* combo_;
};

class ButtonControl : public Control {
 public:
  ButtonControl(Window* w, const ButtonSpec& s, QPushButton* b)
      : Control(w, s.name, b), spec_(s), button_(b) {}
  std::string typeName() const override { return "BUTTON"; }
  bool getProperty(const std::string& p, const Args& a, Var& out) override {
    if (p == "CAPTION") {
      out = captionText(spec_.caption);
      return true;
    }
    if (p == "DEFAULT") {
      out = button_->isDefault();
      return true;
    }
    return Control::getProperty(p, a, out);
  }
  bool doMethod(const std::string& m, const Args& a, Var& out) override {
    // CLICK runs the action only while the button is enabled; every other method goes to the base
    // control.
    return detail::clickMethod(m, spec_.action, button_->isEnabled()) ||
           Control::doMethod(m, a, out);
  }

 private:
  ButtonSpec spec_;
  QPushButton* button_;
};

// A control with no widget of its own and the fixed name "ContextMenu"; it keeps the items for RUN
// and ITEMCOUNT.
class MenuControl : public Control {
 public:
  MenuControl(Window* w, QMenu* m, std::vector<MenuItemSpec> items)
      : Control(w, "ContextMenu", nullptr), menu_(m), items_(std::move(items)) {}
  std::string typeName() const override { return "CONTEXTMENU"; }
  // Only ITEMCOUNT is answered; there is no fallback to the base control's properties.
  bool getProperty(const std::string& p, const Args&, Var& out) override {
    if (p == "ITEMCOUNT")
      out = static_cast<int>(items_.size());
    else
      return false;
    return true;
  }
  bool setProperty(const std::string&, const Args&, const Var&) override { return false; }
  bool doMethod(const std::string& m, const Args& a, Var&) override {
    if (m == "RUN") {
      // RUN takes a 1-based item number; a missing argument becomes 0 and raises the type error.
      const int n = a.empty() || !a[0].isNumber() ? 0 : a[0].integer();
      if (n < 1 || n > static_cast<int>(items_.size()))
        typeError(*this, m);
      else
        detail::run(items_[n - 1].action);
      return true;
    }
    if (m == "SHOW") {
      // Missing coordinates default to 0; the point is relative to the window and mapped to the
      // screen.
      const int x = a.size() > 0 && a[0].isNumber() ? a[0].integer() : 0;
      const int y = a.size() > 1 && a[1].isNumber() ? a[1].integer() : 0;
      menu_->popup(window()->mapToGlobal(QPoint(x, y)));
      return true;
    }
    return false;
  }

 private:
  QMenu* menu_;
  std::vector<MenuItemSpec> items_;
};

// The line edit of a text or number box defined by `s`.
template <class Def>
LimitedEdit* makeEdit(Window* w, const Def& s, int maxLength) {
  // Parented to the window, so the geometry is in the window's coordinates.
  auto* e = new LimitedEdit(w, maxLength);
  e->setFont(fontOf(s.font));
  e->setGeometry(s.x, s.y, s.width, s.height);
  e->setToolTip(toQt(s.tooltip));
  e->setAlignment(s.rightAlign ? Qt::AlignRight | Qt::AlignVCenter
                               : Qt::AlignLeft | Qt::AlignVCenter);
  return e;
}

// Registers a text or number box and gives it the Enter and change actions of `s`.
template <class Def>
Control* registerEdit(std::unique_ptr<Control> ctl, LimitedEdit* e, const Def& s) {
  // If registration fails, no Enter or change action is attached and null is returned.
  Control* c = registerControl(std::move(ctl));
  if (!c) return nullptr;
  c->onEnter = s.onEnter;
  if (s.onChange) {
    Action a = s.onChange;
    // textChanged also fires for program-written text, so unlike the combo box the change action
    // runs for program sets too.
    QObject::connect(e, &QLineEdit::textChanged, e, [a] { a(); });
  }
  return c;
}

}  // namespace

Control* defineTextBox(std::string_view window, const TextBoxSpec& s, Loc loc) {
  rt::noteLine(loc);
  rt::Proc frame("_DEFINETEXTBOX");
  Window* w = kit::window(window);
  if (!w) return nullptr;
  LimitedEdit* e = makeEdit(w, s, s.maxLength);
  // The input mask is set before the initial text, so the text is shaped by the mask.
  if (!s.inputMask.empty()) e->setInputMask(toQt(s.inputMask));
  e->upper = s.upperCase;
  e->setReadOnly(s.readOnly);
  // The initial text is written before registerEdit connects the change action, so it does not run
  // that action.
  e->setText(toQt(s.value));
  return registerEdit(std::make_unique<TextBoxControl>(w, s.name, e), e, s);
}

Control* defineNumberBox(std::string_view window, const NumberBoxSpec& s, Loc loc) {
  rt::noteLine(loc);
  rt::Proc frame("_DEFINETEXTBOX");
  Window* w = kit::window(window);
  if (!w) return nullptr;
  // Limit 0: a number box is bounded by its mask check, not by a length.
  LimitedEdit* e = makeEdit(w, s, 0);
  auto ctl = std::make_unique<NumberBoxControl>(w, s, e);
  // The control is made first, because format needs its mask.
  e->setText(ctl->format(s.value));
  return registerEdit(std::move(ctl), e, s);
}

Control* defineComboBox(std::string_view window, const ComboBoxSpec& s, Loc loc) {
  rt::noteLine(loc);
  rt::Proc frame("_DEFINECOMBOBOX");
  Window* w = kit::window(window);
  if (!w) return nullptr;
  auto* cb = new QComboBox(w);
  cb->setEditable(false);
  cb->setFont(fontOf(s.font));
  cb->setToolTip(toQt(s.tooltip));
  QStringList items;
  for (const auto& i : s.items) items << toQt(i);
  if (s.sort) items.sort();
  cb->addItems(items);
  // Rows are the font height plus 2, at least 1. For example, listHeight 124 and font height 14
  // give (124-24)/16 = 6 visible items.
  const int rowHeight = std::max(1, cb->fontMetrics().height() + 2);
  cb->setMaxVisibleItems(std::max(1, (s.listHeight - 24) / rowHeight));
  // The height is always 24, whatever the spec says.
  cb->setGeometry(s.x, s.y, s.width, 24);
  // The initial selection is made before the change action is connected, so it does not fire.
  cb->setCurrentIndex(s.value >= 1 && s.value <= cb->count() ? s.value - 1 : -1);
  auto ctl = std::make_unique<ComboControl>(w, s.name, cb);
  // A raw pointer is kept for the lambda, since ctl is moved into the registry.
  ComboControl* raw = ctl.get();
  Control* c = registerControl(std::move(ctl));
  if (!c) return nullptr;
  c->onEnter = s.onEnter;
  if (s.onChange) {
    Action a = s.onChange;
    // Changes the user makes (mouse, arrow keys, typed letters); not the program's.
    QObject::connect(cb, &QComboBox::currentIndexChanged, cb, [a, raw](int) {
      if (!raw->programSet) a();
    });
  }
  return c;
}

Control* defineButton(std::string_view window, const ButtonSpec& s, Loc loc) {
  rt::noteLine(loc);
  rt::Proc frame("_DEFINEBUTTON");
  Window* w = kit::window(window);
  if (!w) return nullptr;
  auto* b = new QPushButton(w);
  b->setFont(fontOf(s.font));
  b->setText(toQt(captionText(s.caption)));  // the kit owns the Alt key
  b->setFlat(s.flat);
  // Without auto-default, focus alone does not make the button the default; moveFocusOn sets the
  // default instead.
  b->setAutoDefault(false);
  b->setToolTip(toQt(s.tooltip));
  if (!s.picture.empty()) {
    QImage img = resourceImage(s.picture);
    if (s.transparent) img = withTopLeftTransparent(img);
    if (!img.isNull()) {
      b->setIcon(QIcon(QPixmap::fromImage(img)));
      b->setIconSize(img.size());
    }
    if (s.pictureTop && s.caption.empty())
      b->setStyleSheet(QStringLiteral("QPushButton { padding-top: 0px; }"));
  }
  b->setGeometry(s.x, s.y, s.width, s.height);
  Control* c = registerControl(std::make_unique<ButtonControl>(w, s, b));
  if (!c) return nullptr;
  Action a = s.action;
  QObject::connect(b, &QPushButton::clicked, b, [a] { detail::run(a); });
  // A caption with an Alt letter binds that key in the window to the same action, run through the
  // event filter.
  if (char key = altKeyOf(s.caption)) w->bindAlt(key, a);
  return c;
}

Control* defineContextMenu(std::string_view window, const std::vector<MenuItemSpec>& items,
                           Loc loc) {
  rt::noteLine(loc);
  rt::Proc frame("_DEFINECONTEXTMENU");
  Window* w = kit::window(window);
  if (!w) return nullptr;
  auto* menu = new QMenu(w);
  for (const MenuItemSpec& i : items) {
    QAction* act = menu->addAction(toQt(captionText(i.caption)));
    Action a = i.action;
    // Each item's action is copied into its own connection, tied to the menu's lifetime.
    QObject::connect(act, &QAction::triggered, menu, [a] { detail::run(a); });
  }
  // Giving the window a context menu also turns on the right-click focus rule of the event filter.
  w->setContextMenu(menu);
  return registerControl(std::make_unique<MenuControl>(w, menu, items));
}

}  // namespace kit
