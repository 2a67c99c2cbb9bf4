// Procedure frames: the chain of active procedures and their current source lines,
// innermost first, for the "Called from NAME(LINE)" lines of error reports.
#pragma once

#include <cstddef>
#include <source_location>
#include <string>
#include <utility>
#include <vector>

namespace rt {

// The caller's source line, filled in at the call site as a defaulted argument
// (`SourceLocation loc = SourceLocation::current()`). It works with every compiler the
// project uses, including those whose library lacks std::source_location, and converts
// from std::source_location where that exists.
class SourceLocation {
 public:
  static constexpr SourceLocation current(unsigned line = __builtin_LINE()) noexcept {
    SourceLocation s;
    s.line_ = line;
    return s;
  }
  constexpr SourceLocation() noexcept = default;
#if defined(__cpp_lib_source_location)
  constexpr SourceLocation(const std::source_location& l) noexcept : line_(l.line()) {}
#endif
  constexpr unsigned line() const noexcept { return line_; }

 private:
  unsigned line_ = 0;
};

struct ProcLine {
  std::string name;  // upper case; inline actions are "(b)" + enclosing procedure
  int line = 0;
};

// Opens a frame for the lifetime of the object. A system procedure writes
//   rt::Proc frame("EDITARDBF");
// A procedure that other procedures call takes their call site as a defaulted last
// parameter and notes it first, so the caller's frame names the line of the call:
//   void CREABR(rt::SourceLocation caller = rt::SourceLocation::current()) {
//     rt::noteLine(caller);
//     rt::Proc frame("CREABR");
// Engine functions pass line 0 (they have no source lines of their own):
//   rt::Proc frame("DBUSEAREA", 0);
class Proc {
 public:
  explicit Proc(std::string name, SourceLocation loc = SourceLocation::current());
  Proc(std::string name, int fixedLine);
  ~Proc();
  Proc(const Proc&) = delete;
  Proc& operator=(const Proc&) = delete;
};

// Records the caller's source line in the innermost frame. Kit and engine entry points
// take `rt::SourceLocation loc = rt::SourceLocation::current()` and call this first,
// so the frame of the calling procedure shows the line that made the call.
void noteLine(SourceLocation loc);

// Keeps the innermost frame on the caller's line while a nested event loop runs under
// it: the frame names the line of the call that runs the loop, and code that events run
// meanwhile (a repaint, a key in a grid) cannot write its own lines into it. Frames that
// those events open note their lines as usual.
class HoldLine {
 public:
  explicit HoldLine(SourceLocation loc = SourceLocation::current());
  ~HoldLine();
  HoldLine(const HoldLine&) = delete;
  HoldLine& operator=(const HoldLine&) = delete;

 private:
  size_t depth_;
  bool was_held_ = false;
};

// The active procedures, innermost first.
std::vector<ProcLine> procLines();

// "Called from NAME(LINE)" for each active procedure, innermost first.
std::vector<std::string> calledFromLines();

}  // namespace rt
