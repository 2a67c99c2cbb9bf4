// kelvo-bench: the benchmark driver. Each file in bench/ adds its subcommands with
//   static bench::Register r("name", fn, "usage text");
// and the driver runs `kelvo-bench NAME ARGS...` by looking the name up.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace bench {

// A subcommand gets the arguments after its name; it returns the process exit code.
using Command = std::function<int(const std::vector<std::string>& args)>;

struct Entry {
  Command run;
  std::string usage;
};

// The registered subcommands by name.
std::map<std::string, Entry>& registry();

struct Register {
  Register(const std::string& name, Command fn, std::string usage = {}) {
    registry()[name] = Entry{std::move(fn), std::move(usage)};
  }
  // For a subcommand written as main-style fn(argc, argv) over the arguments after
  // its name (argv[0] is the first argument).
  Register(const std::string& name, int (*fn)(int, char**), std::string usage = {}) {
    registry()[name] = Entry{[fn](const std::vector<std::string>& args) {
                               std::vector<std::string> copy = args;
                               std::vector<char*> argv;
                               for (auto& a : copy) argv.push_back(a.data());
                               argv.push_back(nullptr);
                               return fn(int(copy.size()), argv.data());
                             },
                             std::move(usage)};
  }
};

// Monotonic wall-clock seconds.
double now();

// Installs an error handler that prints the error record and ends the process with
// exit code 2 (a benchmark has no use for a failed operation's default outcome).
void installFailFastHandler();

}  // namespace bench
