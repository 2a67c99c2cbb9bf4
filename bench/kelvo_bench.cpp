// The benchmark driver: dispatches to the registered subcommands.
#include "kelvo_bench.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "rt/errorlog.h"
#include "rt/errors.h"

namespace bench {

std::map<std::string, Entry>& registry() {
  static std::map<std::string, Entry> r;
  return r;
}

double now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void installFailFastHandler() {
  rt::setErrorHandler([](const rt::ErrorRecord& e) -> rt::Answer {
    std::fprintf(stderr, "kelvo-bench: %s\n", rt::ERRORMESSAGE(e).c_str());
    std::exit(2);
  });
}

}  // namespace bench

static int usage() {
  std::fprintf(stderr, "usage: kelvo-bench COMMAND ARGS...\n");
  for (auto& [name, e] : bench::registry())
    std::fprintf(stderr, "  %s %s\n", name.c_str(), e.usage.c_str());
  return 1;
}

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  auto it = bench::registry().find(argv[1]);
  if (it == bench::registry().end()) return usage();
  bench::installFailFastHandler();
  std::vector<std::string> args(argv + 2, argv + argc);
  return it->second.run(args);
}
