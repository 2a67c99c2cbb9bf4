// The benchmark driver: dispatches to the registered subcommands.
#include "kelvo_bench.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "rt/errorlog.h"
#include "rt/errors.h"

namespace bench {

// The registry is a function-local static, so the Register objects that other files construct
// during static initialization can fill it whatever order those files are initialized in.
std::map<std::string, Entry>& registry() {
  static std::map<std::string, Entry> r;
  return r;
}

// The steady clock never goes backwards, but its epoch is arbitrary, so only the difference
// between two calls means anything.
double now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void installFailFastHandler() {
  // The handler never returns an Answer: std::exit ends the process first, so any failed engine
  // operation ends the run with code 2.
  rt::setErrorHandler([](const rt::ErrorRecord& e) -> rt::Answer {
    std::fprintf(stderr, "kelvo-bench: %s\n", rt::ERRORMESSAGE(e).c_str());
    std::exit(2);
  });
}

#ifndef KELVO_BENCH_EDITOR
namespace {

// editor-ops needs the window kit: it runs in kelvo-bench-editor, found beside this
// binary, with the same arguments.
int editorOps(const std::vector<std::string>& args) {
  std::error_code ec;
  // On Linux this link gives this binary's own path. If it cannot be read, the bare name is left
  // for execvp to look up on PATH.
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  const std::string editor =
      ec ? std::string("kelvo-bench-editor") : (self.parent_path() / "kelvo-bench-editor").string();
  std::vector<std::string> words = {editor, "editor-ops"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  // exec replaces the process, so stdio output still in buffers would be lost without this flush.
  std::fflush(nullptr);
  ::execvp(argv[0], argv.data());
  // execvp returns only when it fails, so reaching here means the editor binary could not be
  // started.
  std::perror(editor.c_str());
  return 127;
}

Register editorOpsReg("editor-ops", editorOps, "TABLE");

}  // namespace
#endif

}  // namespace bench

static int usage() {
  std::fprintf(stderr, "usage: kelvo-bench COMMAND ARGS...\n");
  for (auto& [name, e] : bench::registry())
    std::fprintf(stderr, "  %s %s\n", name.c_str(), e.usage.c_str());
  return 1;
}

int main(int argc, char** argv) {
  // A missing or unknown name prints the subcommands in the map's sorted order and exits with 1.
  if (argc < 2) return usage();
  auto it = bench::registry().find(argv[1]);
  if (it == bench::registry().end()) return usage();
  bench::installFailFastHandler();
  std::vector<std::string> args(argv + 2, argv + argc);
  return it->second.run(args);
}
