// Procedure frames: the chain of active procedures and their current source lines,
// innermost first, for the "Called from NAME(LINE)" lines of error reports.
#pragma once

#include <source_location>
#include <string>
#include <utility>
#include <vector>

namespace rt {

struct ProcLine {
  std::string name;  // upper case; inline actions are "(b)" + enclosing procedure
  int line = 0;
};

// Opens a frame for the lifetime of the object. A system procedure writes
//   rt::Proc frame("EDITARDBF");
// Engine functions pass line 0 (they have no source lines of their own):
//   rt::Proc frame("DBUSEAREA", 0);
class Proc {
 public:
  explicit Proc(std::string name, std::source_location loc = std::source_location::current());
  Proc(std::string name, int fixedLine);
  ~Proc();
  Proc(const Proc&) = delete;
  Proc& operator=(const Proc&) = delete;

 private:
  bool fixed_;
};

// Records the caller's source line in the innermost frame. Kit and engine entry points
// take `std::source_location loc = std::source_location::current()` and call this first,
// so the frame of the calling procedure shows the line that made the call.
void noteLine(std::source_location loc);

// The active procedures, innermost first.
std::vector<ProcLine> procLines();

// "Called from NAME(LINE)" for each active procedure, innermost first.
std::vector<std::string> calledFromLines();

}  // namespace rt
