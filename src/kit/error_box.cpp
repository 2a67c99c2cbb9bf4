#include "kit/error_box.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QtGlobal>
#include <cstdio>

#include "kit/app.h"
#include "kit/busy_cursor.h"
#include "kit/window.h"
#include "rt/errorlog.h"
#include "rt/proc.h"
#ifndef KELVO_NO_ENGINE
#include "engine/db.h"
#endif

namespace kit {

namespace {

UsageErrorHook g_usageHook;
ErrorBoxHook g_boxHook;
bool g_ending = false;  // a fatal error is being reported: later ones change nothing

void writeEntry(const std::vector<std::string>& lines) {
  std::FILE* f = rt::HTML_ERRORLOG();
  if (!f) return;  // a log that cannot be written costs the entry, not the box
  rt::writeLogLines(f, lines);
  std::fclose(f);
}

}  // namespace

void ERRORSYS() {
  rt::setErrorHandler(DEFERROR);
}

rt::Answer DEFERROR(const rt::ErrorRecord& e) {
  if (e.genCode == rt::EG_ZERODIV) return {rt::Answer::Substitute, 0};
  if (rt::isToleratedDefault(e)) {
    rt::setNETERR(true);
    return {rt::Answer::Default, 0};
  }
  if (g_ending) return {rt::Answer::Default, 0};
  rt::ErrorRecord filled = e;
  if (!filled.description) filled.description = rt::describe(e.genCode);
  const std::string message = rt::ERRORMESSAGE(filled);
  const std::vector<std::string> calledFrom = rt::calledFromLines();
  writeEntry(rt::runtimeEntryLines(message, calledFrom, rt::nowStamp()));
  SHOWERROR(rt::runtimeBoxText(message, calledFrom));
  return {rt::Answer::Default, 0};  // reached only under a test exit hook
}

void SHOWERROR(const std::string& boxText) {
  const bool wasEnding = g_ending;
  g_ending = true;
  if (!wasEnding) {
#ifndef KELVO_NO_ENGINE
    engine::DBCLOSEALL();  // the records changed so far reach the files before the box
#endif
  }
  const char* title = "Program Error";
  BusyCursor::clearAll();  // the box, and the end of the program, under the normal cursor
  if (g_boxHook) {
    g_boxHook(title, boxText);
  } else if (QApplication::instance()) {
    QPointer<QWidget> owner = boxOwner();
    QMessageBox box(QMessageBox::Critical, QString::fromLatin1(title), toQt(boxText),
                    QMessageBox::Ok, owner);
    box.setWindowModality(Qt::ApplicationModal);
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    box.setObjectName(QStringLiteral("ProgramError"));
    box.exec();
    box.hide();
    giveBackFocus(owner);  // when the program goes on (a test's exit hook)
  } else {
    std::fprintf(stderr, "%s\n%s\n", title, boxText.c_str());
  }
  EXITPROCESS(0);
  g_ending = wasEnding;  // only under a test exit hook
}

std::string kitVersionLine() {
  return std::string("Kelvo Window Kit 1.0 (Qt ") + qVersion() + ") " +
#ifdef NDEBUG
         "Release" +
#else
         "Debug" +
#endif
         " " + std::to_string(sizeof(void*) * 8) + "-bit";
}

void MSGKITERROR(const std::string& message, std::source_location loc) {
  if (g_usageHook) {
    g_usageHook(message);
    return;
  }
  rt::noteLine(loc);
  const std::vector<std::string> calledFrom = rt::calledFromLines();
  if (!g_ending)
    writeEntry(rt::kitEntryLines(kitVersionLine(), message, calledFrom, rt::nowStamp()));
  SHOWERROR(rt::kitBoxText(kitVersionLine(), message, calledFrom));
}

UsageErrorHook setUsageErrorHook(UsageErrorHook hook) {
  UsageErrorHook old = std::move(g_usageHook);
  g_usageHook = std::move(hook);
  return old;
}

ErrorBoxHook setErrorBoxHook(ErrorBoxHook hook) {
  ErrorBoxHook old = std::move(g_boxHook);
  g_boxHook = std::move(hook);
  return old;
}

}  // namespace kit
