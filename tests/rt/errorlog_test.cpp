/*
 * Checks the HTML error log. HTML_ERRORLOG opens ErrorLog.Htm in a given folder for appending,
 * writes the page head only when it creates the file, and returns null when the file cannot be
 * written. runtimeEntryLines and kitEntryLines build an entry from a message, called-from lines
 * and a date-time stamp, and writeLogLines writes it to the open file, which the caller then
 * closes. The box-text functions build the plain text of the same entries for a message box.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "rt/errorlog.h"

namespace fs = std::filesystem;

namespace {

// Reads the file as raw bytes so the CRLF line ends are compared exactly.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class ErrorLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps concurrent runs apart, and leftovers from an earlier run are removed
    // before the folder is made again.
    dir_ = fs::temp_directory_path() / ("kelvo-log-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // Full owner rights on the folder let remove_all go into it and delete what the test left
    // behind.
    fs::permissions(dir_, fs::perms::owner_all);
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

TEST_F(ErrorLogTest, NewLogThenAppendedEntryExactBytes) {
  const rt::Stamp when{"05-03-2026", "09:04:03"};
  const std::vector<std::string> called = {"Called from DBUSEAREA(0)", "Called from EDITARDBF(57)",
                                           "Called from MAIN(40)"};
  std::FILE* f = rt::HTML_ERRORLOG(dir_.string());
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(rt::writeLogLines(
      f, rt::runtimeEntryLines("Error DBFCDX/1001  Error de apertura: x.dbf (DOS Error 2)",
                               called, when)));
  std::fclose(f);

  const std::string style =
      "<style> body{ font-family: sans-serif;background-color: #ffffff;font-size: 75%;color: "
      "#000000;}h1{font-family: sans-serif;font-size: 150%;color: #0000cc;font-weight: "
      "bold;background-color: #f0f0f0;}.updated{font-family: sans-serif;color: #cc0000;font-size: "
      "110%;}.normaltext{font-family: sans-serif;font-size: 100%;color: #000000;font-weight: "
      "normal;text-transform: none;text-decoration: none;}</style>";
  // Guards the expected style text itself, so a slip in the string above fails here and not in the
  // byte comparison.
  ASSERT_EQ(style.size(), 402u);
  // The head is written only when the log is created, and its lines end in CRLF.
  const std::string head = "<HTML><HEAD><TITLE>Errorlog File</TITLE></HEAD>" + style +
                           "<BODY>\r\n<H1 Align=Center>Errorlog File</H1><BR>\r\n<HR>\r\n";
  const std::string entry1 =
      "<p class=\"updated\">Date:05-03-2026  Time: 09:04:03<BR>\r\n"
      "Error DBFCDX/1001  Error de apertura: x.dbf (DOS Error 2)</p><BR>\r\n"
      "Called from DBUSEAREA(0)\r\n<BR>\r\n"
      "Called from EDITARDBF(57)\r\n<BR>\r\n"
      "Called from MAIN(40)\r\n<BR>\r\n"
      "<HR>\r\n";
  // A runtime entry wraps the stamp and message in an "updated" paragraph. Each called-from line
  // is followed by CRLF and a BR line, and the entry ends with an HR line.
  EXPECT_EQ(slurp(dir_ / "ErrorLog.Htm"), head + entry1);

  // A second error appends its entry with no second head; trailing blanks are cut.
  f = rt::HTML_ERRORLOG(dir_.string());
  ASSERT_NE(f, nullptr);
  // A kit entry has no paragraph: it puts "Error: " before the title and cuts the trailing blanks
  // from both the title and the message.
  ASSERT_TRUE(rt::writeLogLines(
      f, rt::kitEntryLines("Kelvo kit 0.1 Release 64-bit  ", "Control BR_1 Not defined.   ",
                           {"Called from GETPROPERTY(0)"}, when)));
  std::fclose(f);
  const std::string entry2 =
      "Date:05-03-2026  Time: 09:04:03<BR>\r\n"
      "Error: Kelvo kit 0.1 Release 64-bit<BR>\r\n"
      "Control BR_1 Not defined.<BR>\r\n"
      "Called from GETPROPERTY(0)\r\n<BR>\r\n"
      "<HR>\r\n";
  // Opening an existing log appends only the new entry, with no second head.
  EXPECT_EQ(slurp(dir_ / "ErrorLog.Htm"), head + entry1 + entry2);
}

TEST_F(ErrorLogTest, UnwritableLogIsSkipped) {
  // A read-only log (or, for root, which may write any file, a name that is a folder)
  // can be neither created nor opened: the entry is skipped.
  if (::geteuid() == 0) {
    // Root is not stopped by file permission bits, so a folder with the log's name is what makes
    // the open fail.
    fs::create_directory(dir_ / "ErrorLog.Htm");
  } else {
    std::ofstream(dir_ / "ErrorLog.Htm") << "old";
    fs::permissions(dir_ / "ErrorLog.Htm", fs::perms::owner_read);
  }
  // A null return tells the caller to skip the entry.
  EXPECT_EQ(rt::HTML_ERRORLOG(dir_.string()), nullptr);
}

TEST_F(ErrorLogTest, ReadOnlyLogGetsNoEntryAlsoForRoot) {
  // Mode 444: every write permission clear. Root could open it all the same; the log
  // is read-only for the program whoever runs it, and the file stays as it was.
  const fs::path log = dir_ / "ErrorLog.Htm";
  std::ofstream(log) << "old entries";
  fs::permissions(log, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  std::FILE* f = rt::HTML_ERRORLOG(dir_.string());
  // If the open does succeed, the entry is written so that the content check below also shows
  // whether it reached the file.
  if (f) {
    rt::writeLogLines(f, {"new entry"});
    std::fclose(f);
  }
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(slurp(log), "old entries");
}

TEST(ErrorLog, BoxTexts) {
  // A box text is the message, a blank line, then the called-from lines, each ending in CRLF; the
  // kit form puts its title line before the message.
  EXPECT_EQ(rt::runtimeBoxText("Error X/1  d", {"Called from A(1)", "Called from MAIN(2)"}),
            "Error X/1  d\r\n\r\nCalled from A(1)\r\nCalled from MAIN(2)\r\n");
  EXPECT_EQ(rt::kitBoxText("Kit 1", "msg", {"Called from B(0)"}),
            "Kit 1\r\nmsg\r\n\r\nCalled from B(0)\r\n");
}

}  // namespace
