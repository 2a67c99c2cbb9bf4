// Run-time error records and the handler hook every layer raises through.
#pragma once

#include <functional>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <vector>

namespace rt {

// Generic error codes used by this system (they select the description).
enum GenCode : int {
  EG_ARG = 1,
  EG_BOUND = 2,
  EG_STROVERFLOW = 3,
  EG_NUMOVERFLOW = 4,
  EG_ZERODIV = 5,
  EG_NUMERR = 6,
  EG_SYNTAX = 7,
  EG_COMPLEXITY = 8,
  EG_MEM = 11,
  EG_NOFUNC = 12,
  EG_NOMETHOD = 13,
  EG_NOVAR = 14,
  EG_NOALIAS = 15,
  EG_NOVARMETHOD = 16,
  EG_BADALIAS = 17,
  EG_DUPALIAS = 18,
  EG_CREATE = 20,
  EG_OPEN = 21,
  EG_CLOSE = 22,
  EG_READ = 23,
  EG_WRITE = 24,
  EG_PRINT = 25,
  EG_UNSUPPORTED = 30,
  EG_LIMIT = 31,
  EG_CORRUPTION = 32,
  EG_DATATYPE = 33,
  EG_DATAWIDTH = 34,
  EG_NOTABLE = 35,
  EG_NOORDER = 36,
  EG_SHARED = 37,
  EG_UNLOCKED = 38,
  EG_READONLY = 39,
  EG_APPENDLOCK = 40,
  EG_LOCK = 41,
};

// OS code of a sharing violation (another process holds the file).
inline constexpr int kOsSharingViolation = 32;

// The record a failing operation fills before calling the handler.
struct ErrorRecord {
  int genCode = 0;
  std::optional<std::string> subsystem;   // "BASE", "DBCMD", "DBFCDX", ...
  std::optional<int> subCode;             // the raiser's own code
  std::optional<std::string> description; // filled from genCode when left empty
  std::string fileName;
  std::string operation;
  int osCode = 0;
  int severity = 2;  // 0 none, 1 warning, 2 error, 3 catastrophic
  bool canDefault = false;
};

// What the handler answers for a failed operation.
struct Answer {
  enum Kind { Substitute, Default } kind = Default;
  double value = 0;  // the substitute result (zero division gives 0)
};

using ErrorHandler = std::function<Answer(const ErrorRecord&)>;

// Installs the process-wide handler and returns the previous one.
ErrorHandler setErrorHandler(ErrorHandler handler);

// Fills the description when missing and calls the handler synchronously.
// With no handler installed the error is thrown as RaisedError.
Answer raise(ErrorRecord err);

// Convenience: builds and raises an error record in one call.
Answer raise(int genCode, const std::string& subsystem, int subCode,
             const std::string& fileName = {}, const std::string& operation = {},
             int osCode = 0, bool canDefault = false);

// Spanish description of a generic code ("" for codes without one).
std::string describe(int genCode);

// The network-error flag that tolerated failures raise.
bool NETERR();
void setNETERR(bool on);

// Thrown by the test handler (and by raise with no handler) to unwind a failed operation.
struct RaisedError : std::runtime_error {
  ErrorRecord record;
  explicit RaisedError(ErrorRecord r);
};

// A handler for tests: remembers every error and throws RaisedError, except that
// zero division yields 0 and the two tolerated cases answer Default as the program does.
struct RecordingHandler {
  std::vector<ErrorRecord>* seen;
  Answer operator()(const ErrorRecord& e) const;
};

// True for the errors the program lets pass silently (shared open, append lock).
bool isToleratedDefault(const ErrorRecord& e);

}  // namespace rt
