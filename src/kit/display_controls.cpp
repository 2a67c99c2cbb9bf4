// Label, image, timer and status bar.
#include <QDateTime>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <algorithm>
#include <cctype>

#include "kit/internal.h"
#include "rt/dates.h"
#include "rt/proc.h"
#include "rt/settings.h"

namespace kit {

// Default label height: point size plus 12 below 12 pt, plus 16 from 12 pt up. For example 9 pt
// gives 21 and 12 pt gives 28.
int labelHeight(int pointSize) {
  return pointSize + (pointSize < 12 ? 12 : 16);
}

// Largest rectangle with the image's aspect ratio inside W x H, centred, using integer division.
// For example W 200, H 100 and a 400 x 300 image give width 133 and height 100 at (33, 0). Any
// size of zero or less gives an empty rectangle and avoids dividing by zero.
Rect fitImage(int W, int H, int w, int h) {
  if (w <= 0 || h <= 0 || W <= 0 || H <= 0) return {0, 0, 0, 0};
  int sw = H * w / h, sh = H;
  // Too wide at full height, so full width is used and the height is scaled. For example W 100, H
  // 100 and a 400 x 200 image give 100 x 50 at (0, 25).
  if (sw > W) {
    sw = W;
    sh = W * h / w;
  }
  return {(W - sw) / 2, (H - sh) / 2, sw, sh};
}

// Width for a date part with no width given. It is 90 when the lower-cased format starts or ends
// with "yyyy", else 70. "dd/mm/yyyy" gives 90, "dd/mm/yy" gives 70, and "yyyy" only in the middle
// also gives 70.
int statusDateWidth(std::string_view fmt) {
  std::string f(fmt);
  for (char& c : f) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const bool yyyy =
      f.size() >= 4 && (f.compare(0, 4, "yyyy") == 0 || f.compare(f.size() - 4, 4, "yyyy") == 0);
  return yyyy ? 90 : 70;
}

// Zero-padded, e.g. 9, 5, 0 gives "09:05:00"; snprintf truncates to the buffer for out-of-range
// values instead of writing past it.
std::string clockText(int hour, int minute, int second) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", hour, minute, second);
  return buf;
}

namespace {

// ---- label ------------------------------------------------------------------------
class ClickLabel : public QLabel {
 public:
  using QLabel::QLabel;
  Action action;

 protected:
  // Runs the action only when the left button is released inside the label, so dragging off before
  // release does nothing.
  void mouseReleaseEvent(QMouseEvent* e) override {
    QLabel::mouseReleaseEvent(e);
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
      detail::run(action);
  }
};

class LabelControl : public Control {
 public:
  LabelControl(Window* w, const LabelSpec& s, ClickLabel* l)
      : Control(w, s.name, l), spec_(s), label_(l) {}
  std::string typeName() const override { return "LABEL"; }
  // Acts only for autoSize labels. An unset width becomes the text's advance in the label's font,
  // and an unset height becomes labelHeight; sizes given in the spec are kept.
  void fit() {
    if (!spec_.autoSize) return;
    const QFontMetrics fm(label_->font());
    const int width = spec_.width > 0 ? spec_.width : fm.horizontalAdvance(label_->text());
    const int height = spec_.height > 0 ? spec_.height : labelHeight(label_->font().pointSize());
    label_->resize(width, height);
  }
  bool getProperty(const std::string& p, const Args& a, Var& out) override {
    if (p == "VALUE") {
      out = fromQt(label_->text());
      return true;
    }
    if (p == "FONTNAME") {
      out = fromQt(label_->font().family());
      return true;
    }
    if (p == "FONTSIZE") {
      out = label_->font().pointSize();
      return true;
    }
    return Control::getProperty(p, a, out);
  }
  // Only VALUE is handled here; it is checked with Var::isText through setTyped, and applying it
  // refits the label.
  bool setProperty(const std::string& p, const Args& a, const Var& v) override {
    if (p == "VALUE") {
      return setTyped(*this, p, v, &Var::isText, [&] {
        label_->setText(toQt(v.text()));
        fit();
      });
    }
    return Control::setProperty(p, a, v);
  }
  // When detail::clickMethod returns false, the method goes on to Control::doMethod.
  bool doMethod(const std::string& m, const Args& a, Var& out) override {
    return detail::clickMethod(m, label_->action) || Control::doMethod(m, a, out);
  }

 private:
  LabelSpec spec_;
  ClickLabel* label_;
};

// ---- image -----------------------------------------------------------------------
class ImageWidget : public QWidget {
 public:
  using QWidget::QWidget;
  QImage picture;
  bool stretch = false;
  Action action;

 protected:
  // Fills the whole widget with the palette's Button colour first, so an empty picture and the
  // margins of a fitted image both show it. Stretch fills the rectangle; otherwise fitImage gives
  // the centred area.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Button));
    if (picture.isNull()) return;
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (stretch) {
      p.drawImage(rect(), picture);
      return;
    }
    const Rect r = fitImage(width(), height(), picture.width(), picture.height());
    p.drawImage(QRect(r.x, r.y, r.width, r.height), picture);
  }
  // Unlike the label, any left-button release runs the action, even one released outside the
  // widget.
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton) detail::run(action);
  }
};

class ImageControl : public Control {
 public:
  ImageControl(Window* w, const ImageSpec& s, ImageWidget* i)
      : Control(w, s.name, i), spec_(s), img_(i) {}
  std::string typeName() const override { return "IMAGE"; }
  bool getProperty(const std::string& p, const Args& a, Var& out) override {
    if (p == "PICTURE") {
      // Gives the picture value from the spec as given at creation, not the loaded image.
      out = spec_.picture;
      return true;
    }
    return Control::getProperty(p, a, out);
  }
  bool doMethod(const std::string& m, const Args& a, Var& out) override {
    return detail::clickMethod(m, img_->action) || Control::doMethod(m, a, out);
  }

 private:
  ImageSpec spec_;
  ImageWidget* img_;
};

// ---- timer -----------------------------------------------------------------------
class TimerControl : public Control {
 public:
  // Passes no widget to Control; the QTimer is a child of the window.
  TimerControl(Window* w, std::string name, QTimer* t)
      : Control(w, std::move(name), nullptr), timer_(t) {}
  std::string typeName() const override { return "TIMER"; }
  // Unknown properties return false here instead of going to Control. ENABLED reports whether the
  // timer is running and VALUE its interval in milliseconds.
  bool getProperty(const std::string& p, const Args&, Var& out) override {
    if (p == "ENABLED")
      out = timer_->isActive();
    else if (p == "VALUE")
      out = timer_->interval();
    else
      return false;
    return true;
  }
  bool setProperty(const std::string& p, const Args&, const Var& v) override {
    if (p == "ENABLED") {
      return setTyped(*this, p, v, &Var::isLogical, [&] {
        // start() on a running QTimer restarts it from a full interval.
        if (v.logical())
          timer_->start();
        else
          timer_->stop();
      });
    }
    if (p == "VALUE")
      return setTyped(*this, p, v, &Var::isNumber, [&] { timer_->setInterval(v.integer()); });
    return false;
  }
  bool doMethod(const std::string&, const Args&, Var&) override { return false; }

 private:
  QTimer* timer_;
};

// ---- status bar ------------------------------------------------------------------
class StatusBarWidget : public QWidget {
 public:
  explicit StatusBarWidget(QWidget* parent) : QWidget(parent) {}
  // parts, fixedWidths and widths run in parallel with one entry per item; widths holds the sizes
  // from the last layoutParts.
  std::vector<QLabel*> parts;
  std::vector<int> fixedWidths;  // 0 for the part that fills
  std::vector<int> widths;
  Window* win = nullptr;

  QSize sizeHint() const override {
    const QFontMetrics fm(font());
    // Height is the font's line height plus 10; the width is only a hint, since layoutParts sets
    // part widths.
    return {200, fm.height() + 10};
  }
  // Parts left to right; the filling part takes outer width minus the others.
  void layoutParts() {
    int others = 0;
    for (int w : fixedWidths) others += w;
    // For example, an outer width of 640 with fixed parts of 70 and 90 leaves 480 for the filling
    // part, never below 0. Two filling parts would each get that same width.
    const int outer = win ? win->outerWidth() : width();
    widths.assign(parts.size(), 0);
    int x = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
      widths[i] = fixedWidths[i] > 0 ? fixedWidths[i] : std::max(0, outer - others);
      parts[i]->setGeometry(x, 1, widths[i], height() - 2);
      x += widths[i];
    }
  }

 protected:
  // Re-lays the parts whenever the bar is resized.
  void resizeEvent(QResizeEvent*) override { layoutParts(); }
};

class StatusBarControl : public Control {
 public:
  StatusBarControl(Window* w, StatusBarWidget* s) : Control(w, "StatusBar", s), bar_(s) {}
  std::string typeName() const override { return "STATUSBAR"; }
  bool getProperty(const std::string& p, const Args& a, Var& out) override {
    if (p == "ITEMCOUNT") {
      out = static_cast<int>(bar_->parts.size());
      return true;
    }
    // Item numbers are 1-based. For a bad index part() reports it and the call still returns true
    // with out untouched. ITEMRIGHT is the x just past the part, e.g. x 70 and width 90 give 160.
    if (p == "ITEM" || p == "ITEMWIDTH" || p == "ITEMTOOLTIP" || p == "ITEMRIGHT") {
      const int n = part(a);
      if (n < 0) return true;
      if (p == "ITEM")
        out = fromQt(bar_->parts[n]->text());
      else if (p == "ITEMWIDTH")
        out = bar_->widths[n];
      else if (p == "ITEMRIGHT")
        out = bar_->parts[n]->geometry().right() + 1;
      else
        out = fromQt(bar_->parts[n]->toolTip());
      return true;
    }
    return Control::getProperty(p, a, out);
  }
  bool setProperty(const std::string& p, const Args& a, const Var& v) override {
    if (p == "ITEM") {
      const int n = part(a);
      if (n < 0) return true;
      // Only the text of a part can be set; its width and tooltip stay as built.
      return setTyped(*this, p, v, &Var::isText, [&] { bar_->parts[n]->setText(toQt(v.text())); });
    }
    return Control::setProperty(p, a, v);
  }

 private:
  // Turns the 1-based first argument into a 0-based index. A missing, non-numeric or out-of-range
  // argument reports a type error named ITEM and returns -1, so with 3 parts, 1 to 3 are accepted
  // and 4 gives -1.
  int part(const Args& a) {
    if (a.empty() || !a[0].isNumber() || a[0].integer() < 1 ||
        a[0].integer() > static_cast<int>(bar_->parts.size())) {
      typeError(*this, "ITEM");
      return -1;
    }
    return a[0].integer() - 1;
  }
  StatusBarWidget* bar_;
};

QString nowClock() {
  const QTime t = QTime::currentTime();
  return QString::fromStdString(clockText(t.hour(), t.minute(), t.second()));
}

}  // namespace

// Notes the caller's line, opens a frame named _DEFINELABEL, and returns nullptr when the window
// is not found. Plain-text format shows markup as typed. A missing size gets width 120 and
// labelHeight, and fit() may then resize an autoSize label.
Control* defineLabel(std::string_view window, const LabelSpec& s, Loc loc) {
  rt::noteLine(loc);
  rt::Proc frame("_DEFINELABEL");
  Window* w = kit::window(window);
  if (!w) return nullptr;
  auto* l = new ClickLabel(w);
  l->setFont(fontOf(s.font));
  l->setText(toQt(s.text));
  l->setTextFormat(Qt::PlainText);
  l->action = s.action;
  l->setFocusPolicy(Qt::NoFocus);
  l->setContextMenuPolicy(Qt::NoContextMenu);
  if (s.fontColor) {
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, QColor(s.fontColor->r, s.fontColor->g, s.fontColor->b));
    l->setPalette(pal);
  }
  if (s.handCursor) l->setCursor(Qt::PointingHandCursor);
  l->setGeometry(s.x, s.y, s.width > 0 ? s.width : 120,
                 s.height > 0 ? s.height : labelHeight(l->font().pointSize()));
  auto ctl = std::make_unique<LabelControl>(w, s, l);
  ctl->fit();
  return registerControl(std::move(ctl));
}

Control* defineImage(std::string_view window, const ImageSpec& s, Loc loc) {
  rt::noteLine(loc);
  rt::Proc frame("_DEFINEIMAGE");
  Window* w = kit::window(window);
  if (!w) return nullptr;
  auto* img = new ImageWidget(w);
  QImage pic = resourceImage(s.picture);
  // With transparent set, the loaded picture goes through withTopLeftTransparent; width and height
  // are then used as given, with no defaults.
  img->picture = s.transparent ? withTopLeftTransparent(pic) : pic;
  img->stretch = s.stretch;
  img->action = s.action;
  img->setFocusPolicy(Qt::NoFocus);
  img->setToolTip(toQt(s.tooltip));
  img->setGeometry(s.x, s.y, s.width, s.height);
  return registerControl(std::make_unique<ImageControl>(w, s, img));
}

Control* defineTimer(std::string_view window, std::string_view name, int intervalMs, Action action,
                     Loc loc) {
  rt::noteLine(loc);
  rt::Proc frame("_DEFINETIMER");
  Window* w = kit::window(window);
  if (!w) return nullptr;
  // Parented to the window and started at once; the action is copied into the lambda and runs on
  // each timeout.
  auto* t = new QTimer(w);
  t->setInterval(intervalMs);
  QObject::connect(t, &QTimer::timeout, w, [action] { detail::run(action); });
  t->start();
  return registerControl(std::make_unique<TimerControl>(w, std::string(name), t));
}

// Builds one sunken panel per item. A clock part defaults to 70 pixels and a date part to
// statusDateWidth of the date format; a width of zero or less makes a part fill.
Control* defineStatusBar(std::string_view window, const StatusBarSpec& def, Loc loc) {
  rt::noteLine(loc);
  rt::Proc frame("_STARTSTATUSBAR");
  Window* w = kit::window(window);
  if (!w) return nullptr;
  auto* bar = new StatusBarWidget(w);
  bar->win = w;
  // The bar paints its own background over whatever a small window puts under it (the
  // logo, the web link) and stays above those controls.
  bar->setAutoFillBackground(true);
  bar->setFont(fontOf(def.font));
  bar->setFocusPolicy(Qt::NoFocus);
  QLabel* clock = nullptr;
  for (const StatusItemSpec& item : def.items) {
    auto* part = new QLabel(bar);
    part->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    part->setTextFormat(Qt::PlainText);
    part->setContentsMargins(2, 0, 2, 0);
    int width = item.width;
    switch (item.kind) {
      case StatusItemSpec::Text:
        part->setText(toQt(item.text));
        part->setToolTip(toQt(item.tooltip));
        break;
      case StatusItemSpec::Clock:
        if (width <= 0) width = 70;
        part->setText(nowClock());
        part->setToolTip(toQt(item.tooltip.empty() ? std::string("Clock") : item.tooltip));
        clock = part;
        break;
      case StatusItemSpec::Date:
        if (width <= 0) width = statusDateWidth(rt::settings().dateFormat);
        part->setText(toQt(rt::formatDate(rt::today())));  // the date when the bar is built
        part->setToolTip(toQt(item.tooltip));
        break;
    }
    bar->parts.push_back(part);
    // Negative widths are stored as 0, so such parts fill as well.
    bar->fixedWidths.push_back(std::max(0, width));
  }
  w->setBottomBar(bar);
  bar->raise();
  // Laid out now and again on each window resize, since the fill width follows the window's outer
  // width, not the bar's own.
  bar->layoutParts();
  w->onResize([bar] { bar->layoutParts(); });
  Control* c = registerControl(std::make_unique<StatusBarControl>(w, bar));
  // With a clock part, a one-second timer named StatusTimer updates it; the QPointer lets the
  // timer skip updates once the label is gone. Only the last clock item is tracked, and the bar
  // control is returned, not the timer.
  if (c && clock) {
    QPointer<QLabel> target = clock;
    defineTimer(window, "StatusTimer", 1000, [target] {
      if (target) target->setText(nowClock());
    });
  }
  return c;
}

}  // namespace kit
