/*
 * Splits a raw command line into items and picks out the arguments passed on to MAIN. Blanks
 * outside double quotes separate items, and quotes only switch quoting on and off without being
 * kept. After the program item, any item beginning with "//" is skipped.
 */
#include "rt/cmdline.h"

namespace rt {

std::vector<std::string> splitCommandLine(std::string_view line) {
  std::vector<std::string> items;
  std::string cur;
  bool quoted = false;
  bool haveItem = false;  // a pair of quotes makes an item even when empty
  for (char ch : line) {
    // A quote inside a word only toggles the mode, so ab"c d"e gives the single item "abc de".
    if (ch == '"') {
      quoted = !quoted;
      haveItem = true;
    } else if (!quoted && (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n')) {
      if (haveItem) {
        items.push_back(cur);
        cur.clear();
        haveItem = false;
      }
    } else {
      cur += ch;
      haveItem = true;
    }
  }
  // Flushes the last item; an unclosed quote simply runs to the end of the line.
  if (haveItem) items.push_back(cur);
  return items;
}

std::vector<std::string> mainArguments(const std::vector<std::string>& items) {
  std::vector<std::string> args;
  // Starting at 1 drops the program item; the rfind with position 0 is a prefix test, so only
  // items beginning with "//" are skipped.
  for (size_t i = 1; i < items.size(); ++i) {
    if (items[i].rfind("//", 0) == 0) continue;
    args.push_back(items[i]);
  }
  return args;
}

std::string firstArgument(const std::vector<std::string>& items) {
  const auto args = mainArguments(items);
  return args.empty() ? std::string() : args.front();
}

}  // namespace rt
