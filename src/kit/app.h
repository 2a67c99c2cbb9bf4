// The window kit's application layer: start-up, the registry of named windows,
// window activation with nested event loops, release and the exit sequence.
//
// Every name (window, control, property, method) is compared without regard to letter
// case. Texts that cross this interface are Windows-1252 bytes in std::string; the kit
// converts them to and from Unicode at the Qt boundary (rt::cp1252ToUtf8/utf8ToCp1252).
//
// Misuse (an unknown window name, a window name defined while a window of that name
// exists, a wrong value type) is the kit's fatal usage error MSGKITERROR (error_box.h):
// in the program it logs, shows the "Program Error" box and ends the process with exit
// code 0. Tests install a usage hook (kit::setUsageErrorHook) that records the message,
// usually throwing kit::UsageError; if the hook returns, the kit operation carries on
// safely (a lookup returns nullptr, a definition returns the existing window, a property
// read returns a nil Var).
//
// Typical use by a system procedure (no Qt types needed):
//
//   kit::WindowSpec def;
//   def.name = "Win_2"; def.caption = "..."; def.width = 800; def.height = 600;
//   def.kind = kit::WindowKind::Standard; def.onInit = [] { INICIALIZAVARIABLES(); };
//   kit::defineWindow(def);
//   ... define controls (controls.h) ...
//   kit::centerWindow("Win_2");
//   kit::activateWindow("Win_2");   // returns once "Win_2" has been released/closed
//
// New control types (a record grid, a list grid) register themselves through
// kit::registerControl; controls.h shows the pattern.
#pragma once

#include <functional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace kit {

using Loc = std::source_location;
using Action = std::function<void()>;

class Window;  // a top-level QWidget; defined in kit/window.h (Qt side only)

enum class WindowKind {
  Main,      // the program's main window: closing it runs the exit sequence
  Standard,  // an independent top-level window (no owner, own taskbar entry)
  Modal,     // owned by `owner` (or the active window): the owner is disabled while open
};

struct WindowSpec {
  std::string name;     // registry name, e.g. "Win_1"
  std::string caption;  // Windows-1252
  int x = 0, y = 0;
  int width = 0, height = 0;  // outer size, frame included
  WindowKind kind = WindowKind::Standard;
  std::string owner;          // Modal only: owner window name; empty = the active window
  std::string icon = "BASE";  // image resource name; empty = none
  bool minimizeBox = true;
  bool maximizeBox = true;
  bool sizable = true;
  bool systemMenu = true;
  bool noCaption = false;  // caption-less frame (the in-place editor window)
  bool topmost = false;
  Action onInit;     // start action: runs once, after the window is shown
  Action onRelease;  // release action: runs when the window is released / the program exits
};

// Initialises the kit once (QApplication if none exists, default font "Arial" 9,
// tooltip colours, the application event filter owning Alt bindings and the Enter
// rule). `argc`/`argv` are handed to QApplication when the kit creates it.
void INIT(int argc = 0, char** argv = nullptr);
bool initialised();

// Sets the language of the kit's built-in texts ("ES", "EN", ...), which include Qt's
// own dialog texts; false when no translation of that language is installed.
bool SETLANGUAGE(const std::string& id);

// Defines a window, created hidden at its x/y with its outer size. A second definition
// of a name whose window still exists is MSGKITERROR("Window: <name> already defined.
// Program Terminated"); the existing window is returned if the hook returns.
Window* defineWindow(const WindowSpec& def, Loc loc = Loc::current());

// Whether a window of that name exists now (no usage error for a missing one).
bool isWindowDefined(std::string_view name);
// The window of that name; an unknown name is MSGKITERROR and nullptr.
Window* window(std::string_view name, Loc loc = Loc::current());
// The window of that name or nullptr, silently.
Window* findWindow(std::string_view name);
// The names of the existing windows in definition order.
std::vector<std::string> windowNames();
// The name of the active kit window, "" when none is active.
std::string activeWindowName();

// Shows the window, runs its start action once, gives the focus to the first enabled
// tab stop, then runs a nested event loop that returns when the window is released
// (by the program, its close box or Alt+F4). A Modal window disables its owner for that
// time and enables it again (and gives it the focus) when it closes.
void activateWindow(std::string_view name, Loc loc = Loc::current());

// Releases a window: runs its release action, removes its name from the registry (so it
// can be defined again at once), hides it, ends its event loop and deletes it.
void releaseWindow(std::string_view name, Loc loc = Loc::current());

// Brings an existing window to the front and makes it active.
void bringToFront(std::string_view name, Loc loc = Loc::current());

// Moves the window to the centre of the primary screen by the integer rule (below),
// without changing its size or activating it.
void centerWindow(std::string_view name, Loc loc = Loc::current());

// The centring rule: (screen - window) / 2 per axis as signed integers, the fraction
// dropped toward zero; negative on a screen smaller than the window.
struct Point {
  int x = 0, y = 0;
};
Point centredPosition(int screenWidth, int screenHeight, int windowWidth, int windowHeight);

// The exit sequence: the release action of every open window in definition order,
// every table closed (engine::DBCLOSEALL), then the process ends at once with exit
// code 0. No window is destroyed one by one and no event loop returns.
// In the program it does not return; under a test exit hook it returns after the hook.
void RELEASEALLWINDOWS(Loc loc = Loc::current());

// Ends the process with `code` (std::_Exit after flushing stdio) unless a test exit
// hook is installed, in which case the hook is called and EXITPROCESS returns.
void EXITPROCESS(int code = 0);
using ExitHook = std::function<void(int code)>;
ExitHook setExitHook(ExitHook hook);  // returns the previous hook

// Processes pending events (tests and long handlers).
void doEvents();

// Hands an address to the desktop's URL handler (the default browser). Failures are
// silent. Tests replace it with setOpenUrlHook.
void openUrl(const std::string& address);
using OpenUrlHook = std::function<void(const std::string& address)>;
OpenUrlHook setOpenUrlHook(OpenUrlHook hook);

}  // namespace kit
