/*
 * Keeps a stack of procedure frames in a static vector: Proc pushes on construction and pops on
 * destruction, so frames follow scope nesting. noteLine updates only the innermost frame unless it
 * is fixed or held by HoldLine. procLines reads the stack innermost first.
 */
#include "rt/proc.h"

namespace rt {

namespace {

// A fixed frame keeps its constructor's line; a held one ignores noteLine.
struct Frame {
  std::string name;
  int line;
  bool fixed;
  bool held = false;  // a nested loop runs under it (HoldLine)
};

std::vector<Frame>& frames() {
  static std::vector<Frame> f;
  return f;
}

}  // namespace

Proc::Proc(std::string name, SourceLocation loc) {
  frames().push_back({std::move(name), static_cast<int>(loc.line()), false});
}

Proc::Proc(std::string name, int fixedLine) {
  frames().push_back({std::move(name), fixedLine, true});
}

Proc::~Proc() {
  // This pops the last frame, which is its own only when Proc objects end in reverse order, as
  // scoped locals do.
  if (!frames().empty()) frames().pop_back();
}

void noteLine(SourceLocation loc) {
  auto& f = frames();
  if (!f.empty() && !f.back().fixed && !f.back().held) f.back().line = static_cast<int>(loc.line());
}

// The line is noted before holding, so the frame shows the call site; was_held_ lets nested holds
// restore properly.
HoldLine::HoldLine(SourceLocation loc) : depth_(frames().size()) {
  noteLine(loc);
  if (depth_ > 0) {
    was_held_ = frames()[depth_ - 1].held;
    frames()[depth_ - 1].held = true;
  }
}

HoldLine::~HoldLine() {
  auto& f = frames();
  if (depth_ > 0 && depth_ <= f.size()) f[depth_ - 1].held = was_held_;
}

std::vector<ProcLine> procLines() {
  std::vector<ProcLine> out;
  const auto& f = frames();
  for (auto it = f.rbegin(); it != f.rend(); ++it) out.push_back({it->name, it->line});
  return out;
}

std::vector<std::string> calledFromLines() {
  std::vector<std::string> out;
  for (const auto& p : procLines())
    out.push_back("Called from " + p.name + "(" + std::to_string(p.line) + ")");
  return out;
}

}  // namespace rt
