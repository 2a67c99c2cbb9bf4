/*
 * Holds the process-wide GUI state. INIT() creates the QApplication once. A registry holds the
 * defined windows, which are found by name through nameKey. Each activated window runs in its own
 * nested QEventLoop until releaseWindow() quits it. Most entry points first record the caller's
 * location with rt::noteLine and open an rt::Proc frame, so an error raised inside names that
 * routine. Ending the process and opening addresses go through replaceable hooks that, when set,
 * take the place of the default behaviour.
 */
#include "kit/app.h"

#include <QLibraryInfo>
#include <QTranslator>

#include <QApplication>
#include <QDesktopServices>
#include <QEventLoop>
#include <QIcon>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <cstdio>
#include <cstdlib>

#include "kit/error_box.h"
#include "kit/internal.h"
#include "rt/proc.h"
#ifndef KELVO_NO_ENGINE
#include "engine/db.h"
#endif

// The generated resource initialiser lives at global scope.
static void initKitResources() {
  Q_INIT_RESOURCE(resources);
}

namespace kit {

namespace detail {

// The registry holds non-owning pointers in definition order. releaseWindow removes an entry
// before scheduling its deletion with deleteLater.
std::vector<Window*>& windows() {
  static std::vector<Window*> w;
  return w;
}

void unregisterWindow(Window* w) {
  auto& all = windows();
  all.erase(std::remove(all.begin(), all.end(), w), all.end());
}

}  // namespace detail

namespace {

bool g_initialised = false;
ExitHook g_exitHook;

// QApplication keeps references to argc/argv for its lifetime.
int g_argc = 1;
char g_arg0[] = "kelvo";
char* g_argvDefault[] = {g_arg0, nullptr};

}  // namespace

void INIT(int argc, char** argv) {
  if (g_initialised) return;
  g_initialised = true;
  if (!QApplication::instance()) {
    if (argc > 0 && argv) {
      // QApplication keeps a reference to argc, so the count is copied into a static. The caller's
      // argv must stay valid for the application's lifetime.
      static int keptArgc = argc;
      new QApplication(keptArgc, argv);
    } else {
      new QApplication(g_argc, g_argvDefault);
    }
  }
  // Closing the last window does not end the program; leaving goes through EXITPROCESS.
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setFont(defaultFont());
  initKitResources();
  // Dialogs and message boxes carry the program's icon too.
  const QImage icon = resourceImage("BASE");
  if (!icon.isNull()) QApplication::setWindowIcon(QIcon(QPixmap::fromImage(icon)));
  detail::installEventFilter();
}

bool initialised() {
  return g_initialised;
}

bool SETLANGUAGE(const std::string& id) {
  // Qt's own dialog texts (file and folder dialogs, standard buttons) follow the kit's
  // language; "EN" keeps Qt's built-in English.
  static QTranslator* current = nullptr;
  // At most one translator is installed: every call removes and deletes the previous one. "EN"
  // returns true without loading; without an application, or when the file does not load, the
  // result is false.
  if (current) {
    QCoreApplication::removeTranslator(current);
    delete current;
    current = nullptr;
  }
  if (id == "EN" || !QCoreApplication::instance()) return id == "EN";
  auto* t = new QTranslator;
  const QString file = QStringLiteral("qtbase_") + QString::fromStdString(id).toLower();
  if (!t->load(file, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete t;
    return false;
  }
  QCoreApplication::installTranslator(t);
  current = t;
  return true;
}

Window* findWindow(std::string_view name) {
  const std::string key = nameKey(name);
  for (Window* w : detail::windows())
    if (nameKey(w->name()) == key) return w;
  return nullptr;
}

bool isWindowDefined(std::string_view name) {
  return findWindow(name) != nullptr;
}

Window* window(std::string_view name, Loc loc) {
  if (Window* w = findWindow(name)) return w;
  rt::noteLine(loc);
  rt::Proc frame("GETFORMHANDLE");
  // If MSGKITERROR returns, the caller gets nullptr, which every caller in this file checks.
  MSGKITERROR("Window: " + std::string(name) + " is not defined. Program terminated");
  return nullptr;
}

std::vector<std::string> windowNames() {
  std::vector<std::string> out;
  for (Window* w : detail::windows()) out.push_back(w->name());
  return out;
}

std::string activeWindowName() {
  Window* w = windowOf(QApplication::activeWindow());
  // Empty when the active Qt window is not a kit window, or its window has been released.
  return w && !w->released ? w->name() : std::string();
}

Window* defineWindow(const WindowSpec& def, Loc loc) {
  rt::noteLine(loc);
  rt::Proc frame("_DEFINEWINDOW");
  if (!g_initialised) INIT();
  if (Window* existing = findWindow(def.name)) {
    // A duplicate name raises the error and hands back the existing window; no second one is
    // registered.
    MSGKITERROR("Window: " + def.name + " already defined. Program Terminated");
    return existing;
  }
  auto* w = new Window(def);
  detail::windows().push_back(w);
  return w;
}

// Example: a screen 1920 wide and a window 801 wide give x = 1119 / 2 = 559. A window larger than
// the screen gets a negative offset.
Point centredPosition(int screenWidth, int screenHeight, int windowWidth, int windowHeight) {
  // Signed integer division drops the fraction toward zero, as the rule asks.
  return {(screenWidth - windowWidth) / 2, (screenHeight - windowHeight) / 2};
}

void centerWindow(std::string_view name, Loc loc) {
  rt::noteLine(loc);
  rt::Proc frame("_CENTERWINDOW");
  Window* w = window(name);
  if (!w) return;
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QSize s = screen->geometry().size();  // the full screen, taskbar included
  const Point p = centredPosition(s.width(), s.height(), w->outerWidth(), w->outerHeight());
  w->moveOuter(p.x, p.y);
}

namespace {

// Runs a window's event loop under the current frame, which names this call meanwhile.
void runLoop(QEventLoop& loop, Loc loc = Loc::current()) {
  const rt::HoldLine hold(loc);
  loop.exec();
}

}  // namespace

void activateWindow(std::string_view name, Loc loc) {
  rt::noteLine(loc);
  rt::Proc frame("_ACTIVATEWINDOW");
  // QPointer turns null if onInit or a nested loop destroys the window through deleteLater.
  QPointer<Window> w = window(name);
  if (!w) return;
  // A second activation only brings the window to the front; it never starts a second loop.
  if (w->activated) {
    bringToFront(name);
    return;
  }
  w->activated = true;
  if (w->kind() == WindowKind::Modal) {
    // The owner is the named one, else the active window, else the first defined window unless
    // that is this one. It is disabled and remembered so releaseWindow can enable it again.
    Window* owner =
        w->definition().owner.empty() ? findWindow(activeWindowName()) : findWindow(w->definition().owner);
    if (!owner && !detail::windows().empty() && detail::windows().front() != w)
      owner = detail::windows().front();
    if (owner && owner != w) {
      owner->setEnabled(false);
      w->disabledOwner = owner;
      // Kept above its owner by the window manager.
      w->winId();
      owner->winId();
      if (w->windowHandle() && owner->windowHandle())
        w->windowHandle()->setTransientParent(owner->windowHandle());
    }
    w->setWindowModality(Qt::ApplicationModal);
  }
  w->show();
  w->raise();
  w->activateWindow();
  if (w->definition().onInit) {
    const rt::HoldLine hold;  // the start action runs from this line
    w->definition().onInit();
  }
  // onInit may have released the window; no loop is started then.
  if (!w || w->released) return;
  QEventLoop loop;
  w->loop = &loop;
  // This blocks until releaseWindow quits the loop.
  runLoop(loop);  // every action of the window runs from here
}

void releaseWindow(std::string_view name, Loc loc) {
  rt::noteLine(loc);
  rt::Proc frame("_RELEASEWINDOW");
  QPointer<Window> w = window(name);
  if (!w || w->released) return;
  // Setting released first makes a nested release from onRelease return early.
  w->released = true;
  // The release action runs while the window and its controls still exist.
  if (w->definition().onRelease) w->definition().onRelease();
  if (!w) return;
  detail::unregisterWindow(w);
  // The owner is enabled before this window hides, so it can take activation back.
  if (Window* owner = w->disabledOwner) {
    owner->setEnabled(true);
  }
  w->hide();
  if (Window* owner = w->disabledOwner) {
    owner->raise();
    owner->activateWindow();
  }
  // Quitting the loop lets activateWindow return. deleteLater defers destruction until control is
  // back in an event loop.
  if (w->loop) w->loop->quit();
  w->deleteLater();
}

void bringToFront(std::string_view name, Loc loc) {
  rt::noteLine(loc);
  rt::Proc frame("_BRINGTOFRONT");
  Window* w = window(name);
  if (!w) return;
  if (w->isMinimized()) w->showNormal();
  w->show();
  w->raise();
  w->activateWindow();
}

void RELEASEALLWINDOWS(Loc loc) {
  rt::noteLine(loc);
  rt::Proc frame("RELEASEALLWINDOWS");
  // Release actions in definition order; windows are not destroyed one by one.
  const std::vector<Window*> all = detail::windows();
  for (Window* w : all) {
    QPointer<Window> guard = w;
    if (guard && !guard->released && guard->definition().onRelease) guard->definition().onRelease();
  }
#ifndef KELVO_NO_ENGINE
  engine::DBCLOSEALL();
#endif
  EXITPROCESS(0);
}

void EXITPROCESS(int code) {
  // A hook replaces the whole exit: the scratch folder is kept and control returns to the caller.
  if (g_exitHook) {
    g_exitHook(code);
    return;
  }
#ifndef KELVO_NO_ENGINE
  engine::removeScratchFolder();
#endif
  std::fflush(nullptr);
  // C streams are flushed first, because _Exit runs neither static destructors nor atexit
  // handlers.
  std::_Exit(code);
}

ExitHook setExitHook(ExitHook hook) {
  ExitHook old = std::move(g_exitHook);
  g_exitHook = std::move(hook);
  return old;
}

void doEvents() {
  QApplication::processEvents(QEventLoop::AllEvents);
}

namespace {
OpenUrlHook g_openUrlHook;
}

void openUrl(const std::string& address) {
  if (g_openUrlHook) {
    g_openUrlHook(address);
    return;
  }
  // When a hook is set, it receives the address instead.
  QDesktopServices::openUrl(QUrl(toQt(address)));  // the result is ignored
}

OpenUrlHook setOpenUrlHook(OpenUrlHook hook) {
  OpenUrlHook old = std::move(g_openUrlHook);
  g_openUrlHook = std::move(hook);
  return old;
}

}  // namespace kit
