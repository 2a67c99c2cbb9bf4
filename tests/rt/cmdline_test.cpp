/*
 * Checks how a raw command line is split into items and how the first non-switch argument is
 * picked from those items. It then checks that a raw line and an argv vector reach the same
 * argument for a quoted path with blanks. Splitting and picking are separate steps, so
 * firstArgument and mainArguments take items from either source.
 */
#include <gtest/gtest.h>

#include "rt/cmdline.h"

namespace {

// One input line with the items expected from splitting it; an empty vector means no items at all.
struct SplitCase {
  const char* line;
  std::vector<std::string> items;
};

// Quotes group blanks into one item and are dropped even inside a word ("ab\"c d\"e" gives "abc
// de"). An empty quote pair yields an empty item, tab, CR and LF count as blanks, and an unclosed
// quote runs to the end of the line.
TEST(CommandLine, SplitsAtBlanksOutsideQuotes) {
  const SplitCase cases[] = {
      {"kelvo", {"kelvo"}},
      {"kelvo  a.dbf   b", {"kelvo", "a.dbf", "b"}},
      {"kelvo \"/tmp/my table.dbf\"", {"kelvo", "/tmp/my table.dbf"}},
      {"kelvo /tmp/my table.dbf", {"kelvo", "/tmp/my", "table.dbf"}},
      {"kelvo \"\" x", {"kelvo", "", "x"}},
      {"kelvo\ta\r\nb", {"kelvo", "a", "b"}},
      {"kelvo ab\"c d\"e", {"kelvo", "abc de"}},
      {"kelvo \"unclosed quote", {"kelvo", "unclosed quote"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(rt::splitCommandLine(c.line), c.items) << c.line;
}

struct FirstCase {
  std::vector<std::string> items;
  std::string first;
};

// Item 0 is the program name and items starting with two slashes are skipped as switches. An empty
// item ends the search with an empty result, while one leading slash marks a path, not a switch.
TEST(CommandLine, FirstArgumentSkipsSwitches) {
  const FirstCase cases[] = {
      {{"kelvo"}, ""},
      {{"kelvo", "//INFO", "//F:50", "t.dbf", "other"}, "t.dbf"},
      {{"kelvo", "", "later.dbf"}, ""},
      {{"kelvo", "rel/t.dbf"}, "rel/t.dbf"},
      {{"kelvo", "/x/Pe\xF1" "a.dbf"}, "/x/Pe\xF1" "a.dbf"},
      {{"kelvo", "/single-slash"}, "/single-slash"},
      {{"kelvo", "//"}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(rt::firstArgument(c.items), c.first);
}

TEST(CommandLine, RawLineAndArgvGiveTheSameArgument) {
  // The raw line path (quoting rule) and the argv path agree on a quoted path with blanks.
  const auto raw = rt::splitCommandLine("kelvo //X \"/data/mis tablas/cli.dbf\"");
  const std::vector<std::string> argv = {"kelvo", "//X", "/data/mis tablas/cli.dbf"};
  EXPECT_EQ(rt::firstArgument(raw), rt::firstArgument(argv));
  // mainArguments drops the program name and the switch, keeping only the path.
  EXPECT_EQ(rt::mainArguments(argv), std::vector<std::string>{"/data/mis tablas/cli.dbf"});
}

}  // namespace
