// The message line of an error record and the HTML error log "ErrorLog.Htm".
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "rt/errors.h"

namespace rt {

inline constexpr const char* kErrorLogName = "ErrorLog.Htm";

// The message line: severity word, subsystem/subcode, description, file or operation,
// and " (DOS Error N)" when the OS code is not 0.
std::string ERRORMESSAGE(const ErrorRecord& e);

// Date and time texts for the log's head lines ("dd-mm-yyyy" and "hh:mm:ss").
struct Stamp {
  std::string date;
  std::string time;
};
Stamp nowStamp();

// The three head lines of a new log, each without its line end.
std::vector<std::string> logHeadLines();
// The lines of a run-time error entry and of a kit usage-error entry (no line ends;
// trailing blanks already removed, "Called from" lines keep their CR LF text).
std::vector<std::string> runtimeEntryLines(const std::string& messageLine,
                                           const std::vector<std::string>& calledFrom,
                                           const Stamp& when);
std::vector<std::string> kitEntryLines(const std::string& versionLine,
                                       const std::string& message,
                                       const std::vector<std::string>& calledFrom,
                                       const Stamp& when);

// Opens the log in `dir` (the current directory when empty) for appending, creating it
// with its head when missing; nullptr when it can be neither created nor opened.
std::FILE* HTML_ERRORLOG(const std::string& dir = {});
// Appends lines, each ended with CR LF; false on failure.
bool writeLogLines(std::FILE* f, const std::vector<std::string>& lines);

// The box text of a run-time error: message line, two line breaks, each procedure line
// followed by a line break.
std::string runtimeBoxText(const std::string& messageLine,
                           const std::vector<std::string>& calledFrom);
std::string kitBoxText(const std::string& versionLine, const std::string& message,
                       const std::vector<std::string>& calledFrom);

}  // namespace rt
