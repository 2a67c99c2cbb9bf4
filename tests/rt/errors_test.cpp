/*
 * Covers the error layer. ERRORMESSAGE builds one line from an ErrorRecord. raise fills a record,
 * passes it to the installed handler, then either throws RaisedError or returns an Answer for the
 * cases it tolerates. Proc frames form a call stack that calledFromLines and procLines read
 * innermost first. setErrorHandler returns the previous handler, which each test puts back at its
 * end.
 */
#include <gtest/gtest.h>

#include "rt/errorlog.h"
#include "rt/errors.h"
#include "rt/proc.h"

namespace {

// Builds an ErrorRecord field by field; optional fields left empty are shown as question marks in
// the message line.
rt::ErrorRecord rec(int sev, std::optional<std::string> sub, std::optional<int> code,
                    std::optional<std::string> desc, std::string file, std::string op, int os) {
  rt::ErrorRecord e;
  e.severity = sev;
  e.subsystem = std::move(sub);
  e.subCode = code;
  e.description = std::move(desc);
  e.fileName = std::move(file);
  e.operation = std::move(op);
  e.osCode = os;
  return e;
}

// Severity 2 or more reads "Error" and below that "Warning", and the description follows two
// blanks. The file name follows ": ", or the operation when there is no file. A nonzero OS code is
// shown in parentheses, and a missing subsystem, code or description shows as three question
// marks.
TEST(MessageLine, PiecesByTheRules) {
  struct Case {
    rt::ErrorRecord e;
    std::string line;
  } cases[] = {
      {rec(2, "DBFCDX", 1001, "Error de apertura", "/t/x.dbf", "", 2),
       "Error DBFCDX/1001  Error de apertura: /t/x.dbf (DOS Error 2)"},
      {rec(1, "BASE", 1081, "Error de argumento", "", "+", 0),
       "Warning BASE/1081  Error de argumento: +"},
      {rec(0, "BASE", 1, "x", "", "", 0), "Warning BASE/1  x"},
      {rec(3, std::nullopt, std::nullopt, std::nullopt, "", "", 0), "Error ??" "?/??" "?"},
      {rec(2, "DBCMD", 2001, "Area de trabajo no usada", "", "", 0),
       "Error DBCMD/2001  Area de trabajo no usada"},
      {rec(2, "DBFCDX", 1001, "Error de apertura", "f.dbf", "DBUSEAREA", 32),
       "Error DBFCDX/1001  Error de apertura: f.dbf (DOS Error 32)"},
  };
  for (const auto& c : cases) EXPECT_EQ(rt::ERRORMESSAGE(c.e), c.line);
}

TEST(Errors, RaiseFillsTheSpanishDescription) {
  std::vector<rt::ErrorRecord> seen;
  // RecordingHandler appends each raised record to seen; the previous handler is kept so it can be
  // restored.
  auto old = rt::setErrorHandler(rt::RecordingHandler{&seen});
  // The handler sees the record before raise throws, and its description comes from the general
  // code.
  EXPECT_THROW(rt::raise(rt::EG_OPEN, "DBFCDX", 1001, "a.dbf", "", 2), rt::RaisedError);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(*seen[0].description, "Error de apertura");
  EXPECT_EQ(rt::describe(rt::EG_BADALIAS), "Alias con caracteres no v\xE1lidos");
  // describe returns an empty text for a code it has no description for.
  EXPECT_EQ(rt::describe(9), "");
  rt::setErrorHandler(std::move(old));
}

TEST(Errors, ToleratedCasesAnswerDefaultAndRaiseNetErr) {
  std::vector<rt::ErrorRecord> seen;
  auto old = rt::setErrorHandler(rt::RecordingHandler{&seen});
  // NETERR is cleared first so the check below shows that this raise set it.
  rt::setNETERR(false);
  // An open with OS code 32 and canDefault set is tolerated: raise answers Default and sets NETERR
  // instead of throwing.
  EXPECT_EQ(rt::raise(rt::EG_OPEN, "DBFCDX", 1001, "a.dbf", "", 32, true).kind,
            rt::Answer::Default);
  EXPECT_TRUE(rt::NETERR());
  EXPECT_EQ(rt::raise(rt::EG_APPENDLOCK, "DBCMD", 1024, "", "", 0, true).kind,
            rt::Answer::Default);
  // A zero division needs no canDefault: raise answers Substitute with the value 0.
  const auto zero = rt::raise(rt::EG_ZERODIV, "BASE", 1340, "", "/");
  EXPECT_EQ(zero.kind, rt::Answer::Substitute);
  EXPECT_EQ(zero.value, 0);
  // Without canDefault, or with another OS code, the open is not tolerated.
  EXPECT_THROW(rt::raise(rt::EG_OPEN, "DBFCDX", 1001, "a.dbf", "", 32, false), rt::RaisedError);
  EXPECT_THROW(rt::raise(rt::EG_OPEN, "DBFCDX", 1001, "a.dbf", "", 13, true), rt::RaisedError);
  rt::setErrorHandler(std::move(old));
}

void inner() {
  rt::Proc f("DBUSEAREA", 0);
  const auto lines = rt::calledFromLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Called from DBUSEAREA(0)");
  EXPECT_EQ(lines[2].rfind("Called from MAIN(", 0), 0u);
}

// The default argument captures the caller's location; noteLine stores it in the current frame, so
// procLines reports the caller's line.
void editar(rt::SourceLocation at = rt::SourceLocation::current()) {
  rt::Proc f("EDITARDBF");
  rt::noteLine(at);  // a kit call would note the caller's line like this
  const auto lines = rt::procLines();
  EXPECT_EQ(lines[0].name, "EDITARDBF");
  EXPECT_EQ(lines[0].line, static_cast<int>(at.line()));
  inner();
}

TEST(ProcLines, InnermostFirstWithRealLines) {
  rt::Proc f("MAIN");
  editar();
  // Each Proc frame is popped when it goes out of scope, leaving only MAIN.
  ASSERT_EQ(rt::procLines().size(), 1u);  // inner frames are gone again
  EXPECT_EQ(rt::procLines()[0].name, "MAIN");
}

}  // namespace
