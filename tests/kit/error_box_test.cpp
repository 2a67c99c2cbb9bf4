// DEFERROR's three answers, the log entry and box of a fatal error, the kit's usage
// error form, and a log that cannot be written.
#include "kit/error_box.h"

#include <QApplication>
#include <stdexcept>

#include "kit/busy_cursor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/db.h"
#include "kit_test_support.h"
#include "rt/errorlog.h"
#include "rt/proc.h"

namespace fs = std::filesystem;

namespace {

// Reads the whole file in binary mode, so the log's "\r\n" pairs and the table header's raw bytes
// come back unchanged for the byte-level checks below.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs each test in a fresh current directory with the box and exit replaced.
class ErrorBox : public ::testing::Test {
 protected:
  // The directory name joins the process id and the test name, so each test of a run gets its own
  // directory and remove_all first clears whatever an earlier run with the same id left there.
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("kelvo-errorbox-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    old_ = fs::current_path();
    // The log is expected at dir_ / "ErrorLog.Htm" while DEFERROR is given no path, so the current
    // directory must be dir_ before any error is raised.
    fs::current_path(dir_);
    // Records every box and flags an exit that came before its own box: when the n-th box shows,
    // exactly n - 1 exits may have happened, so the first box needs exit_.calls == 0 and the
    // second needs 1.
    kit::setErrorBoxHook([this](const std::string& title, const std::string& text) {
      boxes_.push_back({title, text});
      exitBeforeBox_ = exitBeforeBox_ || exit_.calls != static_cast<int>(boxes_.size()) - 1;
    });
    // The hook saved here is the throwing one installed by main, and TearDown puts it back so the
    // other window tests again get kit::UsageError instead of a box.
    usageHook_ = kit::setUsageErrorHook(nullptr);  // the real MSGKITERROR path
    // NETERR is shared run-time state; clearing it keeps a flag set by an earlier test from
    // reaching these checks.
    rt::setNETERR(false);
  }
  void TearDown() override {
    kit::setErrorBoxHook(nullptr);
    kit::setUsageErrorHook(usageHook_);
    // The earlier current directory is restored before dir_ is removed, so the process is never
    // left standing in a deleted directory.
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  std::string log() const { return readFile(dir_ / "ErrorLog.Htm"); }
  bool logExists() const { return fs::exists(dir_ / "ErrorLog.Htm"); }

  fs::path dir_, old_;
  std::vector<std::pair<std::string, std::string>> boxes_;
  // Built with the fixture, before SetUp, so its exit hook catches every exit in each test and is
  // restored when the fixture is destroyed.
  kittest::ExitCatcher exit_;
  // Sticky once set: one out-of-order box fails the whole test.
  bool exitBeforeBox_ = false;
  kit::UsageErrorHook usageHook_;
};

// A DBFCDX/1001 open error on a fixed file name; os becomes the OS code shown as "(DOS Error n)"
// and canDefault decides whether a Default answer is allowed.
rt::ErrorRecord openError(int os, bool canDefault) {
  rt::ErrorRecord e;
  e.genCode = rt::EG_OPEN;
  e.subsystem = "DBFCDX";
  e.subCode = 1001;
  e.fileName = "/datos/x.dbf";
  e.osCode = os;
  e.canDefault = canDefault;
  return e;
}

// Each record gets its answer with value 0 and no box, exit or log file; only the two errors
// answered Default set NETERR, and the zero division leaves it false.
TEST_F(ErrorBox, ToleratedErrorsPassSilently) {
  struct Case {
    rt::ErrorRecord err;
    rt::Answer::Kind kind;
    bool netErr;
  } cases[] = {
      {[] {
         rt::ErrorRecord e;
         e.genCode = rt::EG_ZERODIV;
         e.subsystem = "BASE";
         e.subCode = 1340;
         return e;
       }(),
       rt::Answer::Substitute, false},
      {openError(32, true), rt::Answer::Default, true},
      {[] {
         rt::ErrorRecord e;
         e.genCode = rt::EG_APPENDLOCK;
         e.subsystem = "DBCMD";
         e.subCode = 1024;
         e.canDefault = true;
         return e;
       }(),
       rt::Answer::Default, true},
  };
  for (const Case& c : cases) {
    // Cleared before each case, so the NETERR checked below is set by that case alone.
    rt::setNETERR(false);
    const rt::Answer a = kit::DEFERROR(c.err);
    EXPECT_EQ(a.kind, c.kind) << c.err.genCode;
    EXPECT_EQ(a.value, 0);
    EXPECT_EQ(rt::NETERR(), c.netErr) << c.err.genCode;
  }
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(exit_.calls, 0);
  EXPECT_FALSE(logExists());
}

TEST_F(ErrorBox, OtherErrorsLogShowTheBoxAndExitZero) {
  // A sharing violation that cannot default, and a plain open failure, are fatal.
  for (const rt::ErrorRecord& e : {openError(32, false), openError(2, true)}) {
    // Frames live for one loop pass; the inner one's 0 is printed as "DBUSEAREA(0)", while the
    // outer one's number is not checked.
    rt::Proc outer("EDITARDBF");
    rt::Proc inner("DBUSEAREA", 0);
    kit::DEFERROR(e);
  }
  ASSERT_EQ(boxes_.size(), 2u);
  EXPECT_EQ(exit_.calls, 2);
  EXPECT_EQ(exit_.code, 0);
  EXPECT_FALSE(exitBeforeBox_);
  EXPECT_EQ(boxes_[1].first, "Program Error");
  const std::string msg = "Error DBFCDX/1001  Error de apertura: /datos/x.dbf (DOS Error 2)";
  // Four extra characters: the message must be followed by exactly one blank line, "\r\n\r\n",
  // before the call stack.
  EXPECT_EQ(boxes_[1].second.substr(0, msg.size() + 4), msg + "\r\n\r\n");
  EXPECT_NE(boxes_[1].second.find("Called from DBUSEAREA(0)\r\nCalled from EDITARDBF("),
            std::string::npos);
  // One head, two entries, in order.
  const std::string text = log();
  // rfind with position 0 tests "starts with"; the find from 1 then proves the head was written
  // once for both entries.
  EXPECT_EQ(text.rfind("<HTML>", 0), 0u);
  EXPECT_EQ(text.find("<HTML>", 1), std::string::npos);
  const auto first = text.find("(DOS Error 32)</p><BR>\r\n");
  const auto second = text.find(msg + "</p><BR>\r\n");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(first, second);
  EXPECT_NE(text.find("Called from DBUSEAREA(0)\r\n<BR>\r\n"), std::string::npos);
  // Each entry ends the file with "<HR>\r\n", so the last six characters show the second entry was
  // the last thing written.
  EXPECT_EQ(text.substr(text.size() - 6), "<HR>\r\n");
}

TEST_F(ErrorBox, TablesAreClosedWithTheirChangesBeforeTheBox) {
  // A record appended and written but not committed: when the box shows, no table is
  // open any more and the record is in the table file.
  ASSERT_TRUE(engine::DBCREATE((dir_ / "T.dbf").string(), {{"NOMBRE", "C", 10, 0}}));
  ASSERT_TRUE(engine::DBUSEAREA(true, "DBFCDX", (dir_ / "T.dbf").string()));
  ASSERT_TRUE(engine::DBAPPEND());
  engine::FIELDPUT(1, std::string("PEPE"));
  bool usedAtBox = true;
  std::string fileAtBox;
  // This hook replaces the recording one, so boxes_ stays empty here; it samples the table state
  // at the moment the box would show.
  kit::setErrorBoxHook([&](const std::string&, const std::string&) {
    usedAtBox = engine::USED();
    fileAtBox = readFile(dir_ / "T.dbf");
  });
  kit::DEFERROR(openError(2, false));
  EXPECT_EQ(exit_.calls, 1);
  EXPECT_FALSE(usedAtBox);
  ASSERT_GE(fileAtBox.size(), 8u);
  EXPECT_EQ(static_cast<unsigned char>(fileAtBox[4]), 1u);  // record count
  // The field is 10 wide, so the stored value is "PEPE" padded with six blanks.
  EXPECT_NE(fileAtBox.find("PEPE      "), std::string::npos);
}

// The busy cursor is back however its scope ends, nested scopes included; an error
// that ends the program shows its box under the normal cursor.
TEST_F(ErrorBox, BusyCursorIsBackOnEveryOutcome) {
  // Any override cursor counts as busy; shown() gives how many BusyCursor scopes are still active.
  auto busy = [] { return QApplication::overrideCursor() != nullptr; };
  ASSERT_FALSE(busy());
  {
    kit::BusyCursor outer;
    EXPECT_TRUE(busy());
    try {
      kit::BusyCursor inner;
      EXPECT_EQ(kit::BusyCursor::shown(), 2);
      throw std::runtime_error("x");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(kit::BusyCursor::shown(), 1);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    // Ending the outer cursor early removes it at once, and leaving its scope afterwards must not
    // change the cursor again.
    outer.end();
    EXPECT_FALSE(busy());
  }
  EXPECT_FALSE(busy());

  bool busyAtBox = true;
  kit::setErrorBoxHook([&](const std::string&, const std::string&) { busyAtBox = busy(); });
  {
    // Two cursors are active when the fatal error shows its box; after their scope ends the count
    // must be 0, not below it and not a cursor put back.
    kit::BusyCursor a, b;
    kit::DEFERROR(openError(2, false));
    EXPECT_EQ(exit_.calls, 1);
  }
  EXPECT_FALSE(busyAtBox);
  EXPECT_FALSE(busy());
  EXPECT_EQ(kit::BusyCursor::shown(), 0);
}

TEST_F(ErrorBox, UnwritableLogStillShowsTheBoxAndExits) {
  // A directory in the log's place: it can be neither created nor opened as a file
  // (a read-only file does not stop root, so this is the portable form).
  fs::create_directory(dir_ / "ErrorLog.Htm");
  kit::DEFERROR(openError(2, false));
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(exit_.calls, 1);
  EXPECT_EQ(exit_.code, 0);
  // The directory is left as it was: the failed log write neither removes nor replaces it.
  EXPECT_TRUE(fs::is_directory(dir_ / "ErrorLog.Htm"));
}

TEST_F(ErrorBox, ReadOnlyLogStillShowsTheBoxAndExits) {
  { std::ofstream(dir_ / "ErrorLog.Htm") << "old"; }
  ::chmod((dir_ / "ErrorLog.Htm").c_str(), 0444);
  kit::DEFERROR(openError(2, false));
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(exit_.code, 0);
  // Run as root the write goes through, so the unchanged content is checked only for other users.
  if (::geteuid() != 0) {
    EXPECT_EQ(log(), "old");  // root writes through permissions
  }
}

TEST_F(ErrorBox, UsageErrorEntryStartsWithTheKitVersionLine) {
  kit::WindowSpec s;
  s.name = "Win_2";
  // The window is left defined by this test and released by releaseAll below, since this fixture's
  // TearDown does not release windows.
  kit::defineWindow(s);
  {
    rt::Proc frame("CREABR");
    // With the usage hook cleared in SetUp this does not throw: the real path shows the box, calls
    // the caught exit and returns here.
    kit::getProperty("Win_2", "BR_9", "Value");  // not defined
  }
  kittest::releaseAll();
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(exit_.code, 0);
  const std::string version = kit::kitVersionLine();
  EXPECT_NE(version.find("Qt"), std::string::npos);
  EXPECT_NE(version.find("-bit"), std::string::npos);
  const std::string& box = boxes_[0].second;
  const std::string message = "Control: BR_9 Of Win_2 Not defined. Program Terminated";
  // The box starts with the kit version line, then the message, one blank line and the stack whose
  // innermost frame is GETCONTROLHANDLE.
  EXPECT_EQ(box.rfind(version + "\r\n" + message + "\r\n\r\nCalled from GETCONTROLHANDLE(", 0), 0u);
  EXPECT_NE(box.find("Called from GETPROPERTY("), std::string::npos);
  EXPECT_NE(box.find("Called from CREABR("), std::string::npos);
  const std::string text = log();
  const auto head = text.find("<HR>\r\n");
  ASSERT_NE(head, std::string::npos);
  // Six characters skip the first "<HR>\r\n", which ends the head, leaving the entry alone.
  const std::string entry = text.substr(head + 6);
  EXPECT_EQ(entry.rfind("Date:", 0), 0u);  // no colour class
  EXPECT_NE(entry.find("<BR>\r\nError: " + version + "<BR>\r\n" + message +
                       "<BR>\r\nCalled from GETCONTROLHANDLE("),
            std::string::npos);
}

TEST_F(ErrorBox, ErrorSysInstallsTheHandler) {
  // After this, run-time errors reach DEFERROR: the zero division is answered Substitute with no
  // box, and the unused-area error is fatal and shows one.
  kit::ERRORSYS();
  const rt::Answer a = rt::raise(rt::EG_ZERODIV, "BASE", 1340);
  EXPECT_EQ(a.kind, rt::Answer::Substitute);
  rt::raise(rt::EG_NOTABLE, "DBCMD", 2001, {}, "DBSETORDER");
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].second.rfind("Error DBCMD/2001  Area de trabajo no usada: DBSETORDER\r\n", 0),
            0u);
  static std::vector<rt::ErrorRecord> seen;
  // Puts back a recording handler like the one main installs, so later tests' run-time errors are
  // no longer fatal; the static vector outlives the handler.
  rt::setErrorHandler(rt::RecordingHandler{&seen});
}

}  // namespace
