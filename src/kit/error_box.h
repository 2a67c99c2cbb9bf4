// The run-time error handler DEFERROR, the "Program Error" box SHOWERROR and the kit's
// fatal usage error MSGKITERROR. The log texts come from rt/errorlog.h.
// A control type of its own (see controls.h for how it registers) reports misuse through
// MSGKITERROR or kit::typeError, never by throwing.
#pragma once

#include <functional>
#include <source_location>
#include <stdexcept>
#include <string>

#include "rt/errors.h"

namespace kit {

// Installs DEFERROR as the run-time error handler (first step of start-up).
void ERRORSYS();

// The handler: zero division -> 0; open with OS code 32 or append lock, when the
// operation can default -> NETERR raised and the default outcome; every other error ->
// log entry, box, exit code 0 (does not return in the program).
rt::Answer DEFERROR(const rt::ErrorRecord& e);

// Closes every open table, shows the "Program Error" box (critical icon, one OK button,
// above every window) and ends the process with exit code 0.
void SHOWERROR(const std::string& boxText);

// The kit's fatal usage error: log entry (kit form), box, exit code 0. The procedure
// lines start with the kit operation that detected the misuse (its rt::Proc frame).
// With a usage hook installed the hook is called instead (it may throw UsageError);
// if it returns, MSGKITERROR returns too and the caller carries on safely.
void MSGKITERROR(const std::string& message,
                 std::source_location loc = std::source_location::current());

// The kit's version line of usage-error entries and boxes.
std::string kitVersionLine();

// ---- hooks for tests ---------------------------------------------------------------
struct UsageError : std::runtime_error {
  explicit UsageError(const std::string& m) : std::runtime_error(m) {}
};
using UsageErrorHook = std::function<void(const std::string& message)>;
UsageErrorHook setUsageErrorHook(UsageErrorHook hook);  // returns the previous hook

// Replaces the box of SHOWERROR (title, text); the exit that follows still goes through
// kit::EXITPROCESS (and its test hook).
using ErrorBoxHook = std::function<void(const std::string& title, const std::string& text)>;
ErrorBoxHook setErrorBoxHook(ErrorBoxHook hook);

}  // namespace kit
