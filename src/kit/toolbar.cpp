// Toolbar and tool buttons.
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QToolBar>
#include <QToolButton>
#include <algorithm>
#include <cmath>

#include "kit/internal.h"
#include "rt/proc.h"

namespace kit {

namespace {

// Wraps the bordered frame as the control's widget while keeping the QToolBar inside it for the
// buttons.
class ToolBarControl : public Control {
 public:
  ToolBarControl(Window* w, std::string name, QFrame* frame, QToolBar* bar)
      : Control(w, std::move(name), frame), bar_(bar) {}
  std::string typeName() const override { return "TOOLBAR"; }
  QToolBar* bar() const { return bar_; }

 private:
  QToolBar* bar_;
};

// Keeps its own copy of the button's spec, so CAPTION and PICTURE answer from the defined values
// rather than from the widget.
class ToolButtonControl : public Control {
 public:
  ToolButtonControl(Window* w, const ToolButtonSpec& def, QToolButton* b)
      : Control(w, def.name, b), spec_(def), button_(b) {}
  std::string typeName() const override { return "TOOLBUTTON"; }
  // Toolbar buttons show the system's plain tips.
  bool balloonTooltip() const override { return false; }

  bool getProperty(const std::string& p, const Args& a, Var& out) override {
    if (p == "CAPTION") {
      out = captionText(spec_.caption);
      return true;
    }
    if (p == "PICTURE") {
      out = spec_.image;
      return true;
    }
    // Reports the button's current icon size, which defineToolBar sets from the defined image size
    // or derives from the button size.
    if (p == "ICONWIDTH" || p == "ICONHEIGHT") {
      const QSize s = button_->iconSize();
      out = p == "ICONWIDTH" ? s.width() : s.height();
      return true;
    }
    return Control::getProperty(p, a, out);
  }
  bool doMethod(const std::string& m, const Args& a, Var& out) override {
    // clickMethod gets the button's action and enabled state; when it reports the method handled,
    // nothing else runs.
    if (detail::clickMethod(m, spec_.action, button_->isEnabled())) return true;
    if (m == "SETFOCUS") return true;  // tool buttons take no focus
    return Control::doMethod(m, a, out);
  }

 private:
  ToolButtonSpec spec_;
  QToolButton* button_;
};

}  // namespace

// The icon side as 72% of a button side, truncated: 25 gives 18.0, so 18; 32 gives 23.04, so 23. A
// size of 0 gives 0, which leaves the icon size unset.
int toolbarImageSize(int buttonSize) {
  return static_cast<int>(std::trunc(buttonSize * 0.72));
}

Control* defineToolBar(std::string_view window, const ToolBarSpec& def, Loc loc) {
  rt::noteLine(loc);
  rt::Proc frame("_DEFINETOOLBAR");
  Window* w = kit::window(window);
  // Without the window nothing is created and no control is registered.
  if (!w) return nullptr;

  auto* box = new QFrame(w);
  box->setFrameStyle(def.border ? (QFrame::StyledPanel | QFrame::Sunken) : QFrame::NoFrame);
  auto* layout = new QHBoxLayout(box);
  layout->setContentsMargins(1, 1, 1, 1);
  layout->setSpacing(0);
  auto* bar = new QToolBar(box);
  bar->setMovable(false);
  bar->setFloatable(false);
  bar->setContentsMargins(0, 0, 0, 0);
  bar->setFocusPolicy(Qt::NoFocus);
  layout->addWidget(bar);

  // A positive defined image size wins; otherwise it follows the button size, so a button size of
  // 0 yields no icon size.
  const int iw = def.imageWidth > 0 ? def.imageWidth : toolbarImageSize(def.buttonWidth);
  const int ih = def.imageHeight > 0 ? def.imageHeight : toolbarImageSize(def.buttonHeight);
  if (iw > 0 && ih > 0) bar->setIconSize(QSize(iw, ih));

  // When the toolbar cannot be registered, no buttons are added; the frame stays a child of the
  // window.
  Control* tb = registerControl(std::make_unique<ToolBarControl>(w, def.name, box, bar));
  if (!tb) return nullptr;

  for (const ToolButtonSpec& bs : def.buttons) {
    if (bs.separatorBefore) bar->addSeparator();
    auto* b = new QToolButton(bar);
    b->setFocusPolicy(Qt::NoFocus);
    b->setAutoRaise(def.flat);
    // The caption is shown without "&"; the kit owns the Alt key (no Qt mnemonic).
    const std::string text = captionText(bs.caption);
    b->setText(toQt(text));
    if (!bs.image.empty()) {
      QImage img = withTopLeftTransparent(resourceImage(bs.image));
      if (!img.isNull()) b->setIcon(QIcon(QPixmap::fromImage(img)));
    }
    if (iw > 0 && ih > 0) b->setIconSize(QSize(iw, ih));
    // A button without an image shows text only, one without a caption shows its icon only, and
    // captionsBelow chooses text under or beside the icon.
    if (bs.image.empty())
      b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    else if (text.empty())
      b->setToolButtonStyle(Qt::ToolButtonIconOnly);
    else if (def.captionsBelow)
      b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    else
      b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // The defined size, grown where the image and the caption under it need more, so
    // that a caption always shows whole.
    if (def.buttonWidth > 0 && def.buttonHeight > 0) {
      const QSize need = b->sizeHint();
      // With a defined 24x24 button whose hint is 40x38, the size becomes 40x38; the defined size
      // never shrinks.
      b->setFixedSize(std::max(def.buttonWidth, need.width()),
                      std::max(def.buttonHeight, need.height()));
    }
    b->setToolTip(toQt(bs.tooltip));  // empty: no tip at all
    bar->addWidget(b);
    Control* c = registerControl(std::make_unique<ToolButtonControl>(w, bs, b));
    // A button that fails to register stays in the bar but gets no click handler and no Alt
    // binding.
    if (!c) continue;
    Action action = bs.action;
    // The action is copied into the lambda; with the button as context, the connection ends when
    // the button is destroyed.
    QObject::connect(b, &QToolButton::clicked, b, [action] { detail::run(action); });
    if (char key = altKeyOf(bs.caption)) w->bindAlt(key, action);
  }
  box->adjustSize();
  // The frame is sized to its buttons before the window takes it as its top bar.
  w->setTopBar(box);
  return tb;
}

}  // namespace kit
