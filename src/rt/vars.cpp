/*
 * Keeps memory variables in a static map from upper-cased name to a stack of values; reads and
 * setVar use the top. publicVar fills only an empty stack and never overwrites. PrivateVar pushes
 * a value and pops it at its end, hiding outer values meanwhile.
 */
#include "rt/vars.h"

#include <map>
#include <vector>

#include "rt/codepage.h"

namespace rt {

namespace {

// Each name holds a stack: the process-wide variable at the bottom, window-run
// variables above it; the top one is the visible one.
std::map<std::string, std::vector<Value>>& store() {
  static std::map<std::string, std::vector<Value>> s;
  return s;
}

// "carchivo" and "CARCHIVO" share one slot.
std::string key(std::string_view name) { return upper(name); }

}  // namespace

void publicVar(std::string_view name, Value init) {
  auto& slot = store()[key(name)];
  if (slot.empty()) slot.push_back(std::move(init));
}

std::optional<Value> getVar(std::string_view name) {
  auto it = store().find(key(name));
  // A slot emptied by a PrivateVar pop stays in the map, so both checks are needed.
  if (it == store().end() || it->second.empty()) return std::nullopt;
  return it->second.back();
}

std::string getText(std::string_view name) {
  auto it = store().find(key(name));
  if (it == store().end() || it->second.empty()) return {};
  if (const auto* s = std::get_if<std::string>(&it->second.back())) return *s;
  return {};
}

void setVar(std::string_view name, Value v) {
  auto& slot = store()[key(name)];
  // A value created here sits at the bottom of the stack, so no PrivateVar pop removes it.
  if (slot.empty()) slot.push_back(std::move(v));
  else slot.back() = std::move(v);
}

bool varExists(std::string_view name) {
  auto it = store().find(key(name));
  return it != store().end() && !it->second.empty();
}

PrivateVar::PrivateVar(std::string name, Value init) : name_(key(name)) {
  store()[name_].push_back(std::move(init));
}

// This pops the top value, which is its own only when PrivateVars end in reverse order of
// creation.
PrivateVar::~PrivateVar() {
  auto it = store().find(name_);
  if (it != store().end() && !it->second.empty()) it->second.pop_back();
}

}  // namespace rt
