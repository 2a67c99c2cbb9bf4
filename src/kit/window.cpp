#include "kit/window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QContextMenuEvent>
#include <QEventLoop>
#include <QFont>
#include <QHash>
#include <QIcon>
#include <QMenu>
#include <QPointer>
#include <QResizeEvent>
#include <QShowEvent>
#include <QTimer>
#include <algorithm>
#ifdef KELVO_HAVE_XCB
#include <xcb/xcb.h>
#endif

#include "kit/internal.h"
#include "rt/codepage.h"
#include "rt/settings.h"

namespace kit {

QString toQt(std::string_view cp1252) {
  return QString::fromStdString(rt::cp1252ToUtf8(cp1252));
}

std::string fromQt(const QString& s) {
  return rt::utf8ToCp1252(s.toStdString());
}

std::string nameKey(std::string_view name) {
  std::string k(name);
  for (char& c : k)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return k;
}

QImage resourceImage(std::string_view name) {
  static QHash<QString, QImage> cache;
  const QString key = QString::fromStdString(nameKey(name));
  auto it = cache.find(key);
  if (it != cache.end()) return *it;
  QImage img(QStringLiteral(":/") + key);
  cache.insert(key, img);
  return img;
}

QImage withTopLeftTransparent(const QImage& src) {
  if (src.isNull()) return src;
  QImage img = src.convertToFormat(QImage::Format_ARGB32);
  const QRgb key = img.pixel(0, 0);
  for (int y = 0; y < img.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < img.width(); ++x)
      if (line[x] == key) line[x] = qRgba(0, 0, 0, 0);
  }
  return img;
}

QFont defaultFont() {
  QFont f(QStringLiteral("Arial"));
  f.setPointSize(9);
  return f;
}

QLocale kitLocale() {
  if (rt::settings().kitLanguage == "ES") return QLocale(QLocale::Spanish, QLocale::Spain);
  return QLocale(QLocale::English, QLocale::UnitedStates);
}

QFont fontOf(const FontSpec& def) {
  QFont f(def.name.empty() ? QStringLiteral("Arial") : toQt(def.name));
  f.setPointSize(def.size > 0 ? def.size : 9);
  f.setBold(def.bold);
  f.setItalic(def.italic);
  f.setUnderline(def.underline);
  f.setStrikeOut(def.strikeout);
  return f;
}

namespace {

Qt::WindowFlags flagsOf(const WindowSpec& s) {
  // A modal window is a dialog for the window system, owned by its owner
  // (WM_TRANSIENT_FOR): kept above it and not covered when the owner is raised.
  Qt::WindowFlags f = (s.kind == WindowKind::Modal ? Qt::Dialog : Qt::Window) | Qt::CustomizeWindowHint;
  if (s.noCaption) {
    f |= Qt::FramelessWindowHint;
  } else {
    f |= Qt::WindowTitleHint;
    if (s.systemMenu) f |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (s.minimizeBox) f |= Qt::WindowMinimizeButtonHint;
    if (s.maximizeBox) f |= Qt::WindowMaximizeButtonHint;
  }
  if (s.topmost) f |= Qt::WindowStaysOnTopHint;
  return f;
}

}  // namespace

Window::Window(const WindowSpec& def) : QWidget(nullptr), def_(def) {
  setWindowFlags(flagsOf(def));
  setAttribute(Qt::WA_DeleteOnClose, false);
  setWindowTitle(toQt(def.caption));
  if (!def.icon.empty()) {
    QImage icon = resourceImage(def.icon);
    if (!icon.isNull()) setWindowIcon(QIcon(QPixmap::fromImage(icon)));
  }
  QPalette pal = palette();
  pal.setColor(QPalette::Window, pal.color(QPalette::Button));
  setPalette(pal);
  setAutoFillBackground(true);
  setFont(defaultFont());
  setOuterGeometry(def.x, def.y, def.width, def.height);
  if (!def.sizable) setFixedSize(size());
}

Window::~Window() {
  // Controls go first: they refer to widgets that Qt deletes after this body.
  controls_.clear();
  detail::unregisterWindow(this);
}

int Window::outerWidth() const {
  if (isVisible()) return frameGeometry().width();
  return width() + frameW_;
}

int Window::outerHeight() const {
  if (isVisible()) return frameGeometry().height();
  return height() + frameH_;
}

void Window::setOuterGeometry(int x, int y, int w, int h) {
  resize(std::max(1, w - frameW_), std::max(1, h - frameH_));
  move(x, y);
}

void Window::moveOuter(int x, int y) {
  move(x, y);
}

void Window::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  fitFrame();
  // A window manager may report its frame a little after the window is mapped.
  if (!frameChecked_) {
    frameChecked_ = true;
    QPointer<Window> self = this;
    for (int ms : {150, 600})
      QTimer::singleShot(ms, this, [self] {
        if (self) self->fitFrame();
      });
  }
}

void Window::fitFrame() {
  // The frame's extra size is known only once the window is on screen; keep the
  // outer size the definition asked for (until the first user resize).
  if (userResized_ || !isVisible()) return;
  const int fw = frameGeometry().width() - width();
  const int fh = frameGeometry().height() - height();
  if (fw != frameW_ || fh != frameH_) {
    const int ow = width() + frameW_, oh = height() + frameH_;
    const QPoint p = pos();
    frameW_ = fw;
    frameH_ = fh;
    if (!def_.sizable) setFixedSize(std::max(1, ow - fw), std::max(1, oh - fh));
    resize(std::max(1, ow - fw), std::max(1, oh - fh));
    move(p);
  }
}

Control* Window::addControl(std::unique_ptr<Control> c) {
  if (findControl(c->name())) return nullptr;
  controls_.push_back(std::move(c));
  return controls_.back().get();
}

Control* Window::findControl(std::string_view name) const {
  const std::string key = nameKey(name);
  for (const auto& c : controls_)
    if (nameKey(c->name()) == key) return c.get();
  return nullptr;
}

Control* Window::controlOf(const QWidget* w) const {
  // The innermost match wins (a tool button inside its toolbar).
  Control* best = nullptr;
  int bestDepth = 1 << 30;
  for (const auto& c : controls_) {
    if (!c->widget()) continue;
    int depth = 0;
    for (const QWidget* p = w; p; p = p->parentWidget(), ++depth) {
      if (p == c->widget()) {
        if (depth < bestDepth) {
          best = c.get();
          bestDepth = depth;
        }
        break;
      }
      if (p == this) break;
    }
  }
  return best;
}

const Action* Window::altAction(char key) const {
  auto it = alt_.find(key);
  return it == alt_.end() ? nullptr : &it->second;
}

int Window::clientTop() const {
  return topBar_ ? topBar_->geometry().bottom() + 1 : 0;
}

void Window::relayout() {
  if (topBar_) topBar_->setGeometry(0, 0, width(), topBar_->sizeHint().height());
  if (bottomBar_) {
    const int h = bottomBar_->sizeHint().height();
    bottomBar_->setGeometry(0, height() - h, width(), h);
  }
}

void Window::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  if (e->spontaneous() && isVisible() && frameChecked_) userResized_ = true;
  relayout();
  for (auto& f : resizeListeners_) f();
}

void Window::closeEvent(QCloseEvent* e) {
  // Closing asks no question; the kit decides what a close means.
  e->ignore();
  if (released) return;
  if (def_.kind == WindowKind::Main)
    RELEASEALLWINDOWS();
  else
    releaseWindow(def_.name);
}

void Window::contextMenuEvent(QContextMenuEvent* e) {
  if (!menu_) {
    e->ignore();
    return;
  }
  e->accept();
  menu_->exec(e->globalPos());
}

Window* windowOf(const QWidget* w) {
  if (!w) return nullptr;
  return dynamic_cast<Window*>(w->window());
}

QWidget* boxOwner() {
  if (QWidget* a = QApplication::activeWindow()) return a;
  const auto& all = detail::windows();
  for (auto it = all.rbegin(); it != all.rend(); ++it)
    if (!(*it)->released && (*it)->isVisible() && (*it)->isEnabled()) return *it;
  return nullptr;
}

void giveBackFocus(QWidget* owner) {
  if (!owner) return;
  QWidget* top = owner->window();
  if (!top->isVisible()) return;
  top->raise();
  top->activateWindow();
#ifdef KELVO_HAVE_XCB
  // Qt stamps its focus request with the time of the last event it has seen. Unmapping
  // the box moved the X focus later than that, so the server may ignore the request and
  // leave the keyboard with no window; a request for the current time always holds.
  if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
    if (xcb_connection_t* c = x11->connection()) {
      xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, static_cast<xcb_window_t>(top->winId()),
                          XCB_CURRENT_TIME);
      xcb_flush(c);
    }
  }
#endif
}

}  // namespace kit
