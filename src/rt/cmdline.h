// The command-line rule: items split at blanks outside double quotes, switches
// beginning with "//" dropped, the first remaining argument becomes the table path.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace rt {

// Splits a raw command line into items (the first item is the program itself).
std::vector<std::string> splitCommandLine(std::string_view line);

// The arguments passed on to MAIN: items after the first, without "//" switches.
std::vector<std::string> mainArguments(const std::vector<std::string>& items);

// The first argument or "" when there is none.
std::string firstArgument(const std::vector<std::string>& items);

}  // namespace rt
