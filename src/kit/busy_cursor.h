// The busy cursor over the whole application while a long action runs (a save, an
// index build, a sort), and the check that a text box's text fits the code page.
#pragma once

#include <string>

namespace kit {

// Shows the busy cursor while it lives; the cursor as it was comes back when the scope
// ends, however it is left (a return, an exception). The error box puts the normal
// cursor back before it shows, since the program may end under it.
class BusyCursor {
 public:
  BusyCursor();
  ~BusyCursor();
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;

  // Puts the cursor back now, before the scope ends.
  void end();
  // Takes down every busy cursor shown (the ones still in scope then do nothing).
  static void clearAll();
  // How many busy cursors are shown now (for tests).
  static int shown();

 private:
  bool shown_ = false;
};

// Whether the text that control `control` of window `window` shows can be held in
// Windows-1252 without loss: every character has its byte there. True for controls
// without a text of their own.
bool textFitsCodePage(const std::string& window, const std::string& control);

}  // namespace kit
