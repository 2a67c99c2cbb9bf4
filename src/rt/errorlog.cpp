/*
 * Builds the texts of error reports: the one-line message of an error record, the HTML lines of
 * log entries and the plain text of error boxes. It also opens the HTML log for appending.
 * HTML_ERRORLOG writes the head lines only when it creates the file. Entry lines from
 * runtimeEntryLines or kitEntryLines then go to writeLogLines, which adds CR LF after each line
 * and flushes.
 */
#include "rt/errorlog.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <sys/stat.h>

#include "rt/dates.h"

namespace rt {

namespace {

// Inline CSS for the head line; the "updated" class styles the date line of run-time entries.
constexpr const char* kStyle =
    "<style> body{ font-family: sans-serif;background-color: #ffffff;font-size: 75%;color: "
    "#000000;}h1{font-family: sans-serif;font-size: 150%;color: #0000cc;font-weight: "
    "bold;background-color: #f0f0f0;}.updated{font-family: sans-serif;color: #cc0000;font-size: "
    "110%;}.normaltext{font-family: sans-serif;font-size: 100%;color: #000000;font-weight: "
    "normal;text-transform: none;text-decoration: none;}</style>";

// Removes trailing blanks (only blanks) and adds the line break tag.
std::string br(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  // Only spaces are stripped, so tabs and the CR LF of "Called from" texts stay before the tag.
  return text + "<BR>";
}

void addCalledFrom(std::vector<std::string>& lines, const std::vector<std::string>& calledFrom) {
  // Each "Called from" text ends with its own CR LF, so "<BR>" lands on a line of its own.
  for (const auto& c : calledFrom) lines.push_back(br(c + "\r\n"));
}

}  // namespace

std::string ERRORMESSAGE(const ErrorRecord& e) {
  // A severity above 1 is an error, 1 or less a warning. For example, severity 2, subsystem
  // "TERM", subcode 12 and file "data.dbf" give "Error TERM/12: data.dbf".
  std::string s = e.severity > 1 ? "Error" : "Warning";
  s += ' ';
  s += e.subsystem ? *e.subsystem : std::string("???");
  s += '/';
  s += e.subCode ? std::to_string(*e.subCode) : std::string("??" "?");
  if (e.description) s += "  " + *e.description;
  // The file name takes precedence, and the operation shows only when there is no file name.
  if (!e.fileName.empty()) s += ": " + e.fileName;
  else if (!e.operation.empty()) s += ": " + e.operation;
  if (e.osCode != 0) s += " (DOS Error " + std::to_string(e.osCode) + ")";
  return s;
}

Stamp nowStamp() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char tbuf[16];
  std::snprintf(tbuf, sizeof tbuf, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  // The date uses the display form from formatDate; the time is zero-padded 24-hour.
  return {formatDate(Date{julianDay(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday)}), tbuf};
}

std::vector<std::string> logHeadLines() {
  return {std::string("<HTML><HEAD><TITLE>Errorlog File</TITLE></HEAD>") + kStyle + "<BODY>",
          "<H1 Align=Center>Errorlog File</H1><BR>", "<HR>"};
}

std::vector<std::string> runtimeEntryLines(const std::string& messageLine,
                                           const std::vector<std::string>& calledFrom,
                                           const Stamp& when) {
  std::vector<std::string> lines;
  // This line opens the paragraph that the message line closes with "</p>".
  lines.push_back(br("<p class=\"updated\">Date:" + when.date + "  Time: " + when.time));
  lines.push_back(br(messageLine + "</p>"));
  addCalledFrom(lines, calledFrom);
  lines.push_back("<HR>");
  return lines;
}

std::vector<std::string> kitEntryLines(const std::string& versionLine, const std::string& message,
                                       const std::vector<std::string>& calledFrom,
                                       const Stamp& when) {
  std::vector<std::string> lines;
  lines.push_back(br("Date:" + when.date + "  Time: " + when.time));
  lines.push_back(br("Error: " + versionLine));
  lines.push_back(br(message));
  addCalledFrom(lines, calledFrom);
  lines.push_back("<HR>");
  return lines;
}

std::FILE* HTML_ERRORLOG(const std::string& dir) {
  const std::string path = dir.empty() ? std::string(kErrorLogName) : dir + "/" + kErrorLogName;
  struct stat st;
  // Any stat failure is taken to mean the file is missing, so the log is created and given its
  // head. If the head cannot be written, the file is closed and nullptr is returned.
  if (::stat(path.c_str(), &st) != 0) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return nullptr;
    if (!writeLogLines(f, logHeadLines())) {
      std::fclose(f);
      return nullptr;
    }
    return f;
  }
  // A log whose write permissions are all clear is read-only for everyone: root's
  // permission override would let the open through.
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return nullptr;
  // "r+b" opens without truncating, and the seek to the end makes later writes append after the
  // existing entries.
  std::FILE* f = std::fopen(path.c_str(), "r+b");
  if (!f) return nullptr;
  if (std::fseek(f, 0, SEEK_END) != 0) {
    std::fclose(f);
    return nullptr;
  }
  return f;
}

bool writeLogLines(std::FILE* f, const std::vector<std::string>& lines) {
  if (!f) return false;
  for (const auto& l : lines) {
    // Stops at the first short write; the lines written before it stay in the file.
    if (std::fwrite(l.data(), 1, l.size(), f) != l.size()) return false;
    if (std::fwrite("\r\n", 1, 2, f) != 2) return false;
  }
  // The flush hands the entry to the system before returning, and its result decides success.
  return std::fflush(f) == 0;
}

std::string runtimeBoxText(const std::string& messageLine,
                           const std::vector<std::string>& calledFrom) {
  // Same content as the log entry but plain: CR LF separators and no HTML or stamp.
  std::string s = messageLine + "\r\n\r\n";
  for (const auto& c : calledFrom) s += c + "\r\n";
  return s;
}

std::string kitBoxText(const std::string& versionLine, const std::string& message,
                       const std::vector<std::string>& calledFrom) {
  // The kit form puts the version line above the message, then a blank line and the procedure
  // lines.
  std::string s = versionLine + "\r\n" + message + "\r\n\r\n";
  for (const auto& c : calledFrom) s += c + "\r\n";
  return s;
}

}  // namespace rt
