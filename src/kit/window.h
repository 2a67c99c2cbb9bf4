// Qt side of the kit, for the kit's own control files (record grid, list grid, ...):
// the Window widget, text conversion at the Qt boundary, and named image resources.
// System procedures use app.h/controls.h instead and never include this header.
#pragma once

#include <QImage>
#include <QLocale>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kit/app.h"
#include "kit/controls.h"

class QEventLoop;
class QMenu;

namespace kit {

// Windows-1252 bytes <-> QString.
QString toQt(std::string_view cp1252);
std::string fromQt(const QString& s);

// An image resource by name ("CREAR"); a null image for an unknown name.
QImage resourceImage(std::string_view name);
// The image with every pixel of its top-left pixel's colour made transparent.
QImage withTopLeftTransparent(const QImage& img);
// The kit's default font ("Arial" 9) and a font as defined (defaults filled in).
QFont defaultFont();
QFont fontOf(const FontSpec& def);
// The locale of the kit's texts (Qt's own widget texts, the calendar): Spanish while the
// kit's language is "ES", English otherwise.
QLocale kitLocale();
// Upper-case ASCII/Windows-1252 form of a name, for registry keys.
std::string nameKey(std::string_view name);

class Window : public QWidget {
 public:
  explicit Window(const WindowSpec& def);
  ~Window() override;

  const std::string& name() const { return def_.name; }
  const WindowSpec& definition() const { return def_; }
  WindowKind kind() const { return def_.kind; }

  // Outer (frame) size and position as the definition gives them.
  int outerWidth() const;
  int outerHeight() const;
  void setOuterGeometry(int x, int y, int w, int h);
  void moveOuter(int x, int y);

  // Controls in definition order (the registry of this window).
  Control* addControl(std::unique_ptr<Control> c);  // nullptr when the name is taken
  Control* findControl(std::string_view name) const;
  const std::vector<std::unique_ptr<Control>>& controls() const { return controls_; }
  Control* controlOf(const QWidget* w) const;  // the control owning a widget, or nullptr

  // Alt bindings of this window (upper-case key -> action).
  void bindAlt(char key, Action action) { alt_[key] = std::move(action); }
  const Action* altAction(char key) const;

  // Context menu (nullptr when none).
  void setContextMenu(QMenu* m) { menu_ = m; }
  QMenu* contextMenu() const { return menu_; }

  // Widgets that follow the window's size: top-stretched (toolbar) and bottom (status
  // bar); they are re-laid on every resize. Resize listeners run after that.
  void setTopBar(QWidget* w) {
    topBar_ = w;
    relayout();
  }
  void setBottomBar(QWidget* w) {
    bottomBar_ = w;
    relayout();
  }
  void onResize(std::function<void()> f) { resizeListeners_.push_back(std::move(f)); }
  int clientTop() const;  // first row below the toolbar

  // Event-loop bookkeeping used by activateWindow/releaseWindow.
  QEventLoop* loop = nullptr;
  bool released = false;
  bool activated = false;
  Window* disabledOwner = nullptr;

 protected:
  void closeEvent(QCloseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  void relayout();
  void fitFrame();

  WindowSpec def_;
  std::vector<std::unique_ptr<Control>> controls_;
  std::map<char, Action> alt_;
  QMenu* menu_ = nullptr;
  QWidget* topBar_ = nullptr;
  QWidget* bottomBar_ = nullptr;
  std::vector<std::function<void()>> resizeListeners_;
  int frameW_ = 0, frameH_ = 0;  // frame extra size learned when first shown
  bool frameChecked_ = false;
  bool userResized_ = false;
};

// The kit window containing a widget, or nullptr.
Window* windowOf(const QWidget* w);

// The window that owns a box about to be shown: the active window, or, when none is
// active, the most recently defined kit window that is shown and enabled.
QWidget* boxOwner();
// Makes `owner`'s window the active window with the keyboard focus again, once a box
// that it owned has closed; with or without a window manager.
void giveBackFocus(QWidget* owner);

}  // namespace kit
