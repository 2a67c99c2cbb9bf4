// Runs a shell command for the tests that drive other programs (python readers, pgdbf,
// GDAL) and returns its standard output.
#pragma once

#include <cstdio>
#include <string>

namespace enginetest {

// Returns what `cmd` wrote to its standard output; `ok` tells whether it exited 0.
inline std::string runCommand(const std::string& cmd, bool& ok) {
  std::string out;
  std::FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) {
    ok = false;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ok = ::pclose(p) == 0;
  return out;
}

}  // namespace enginetest
