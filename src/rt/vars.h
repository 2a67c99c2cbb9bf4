// Memory variables: process-wide ones (CARCHIVO) and window-run ones that hide a
// variable of the same name while the window's entry procedure runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "rt/value.h"

namespace rt {

// Creates a process-wide variable unless a variable of that name exists.
void publicVar(std::string_view name, Value init = std::string());

// Reads a variable; nullopt when none of that name exists. Names ignore letter case.
std::optional<Value> getVar(std::string_view name);
// Text of a variable, "" when missing or not text.
std::string getText(std::string_view name);
// Assigns to the visible variable of that name, creating a process-wide one if none.
void setVar(std::string_view name, Value v);
bool varExists(std::string_view name);

// A variable that lives for the lifetime of the object (a window run) and hides
// any variable of the same name meanwhile.
class PrivateVar {
 public:
  PrivateVar(std::string name, Value init = std::string());
  ~PrivateVar();
  PrivateVar(const PrivateVar&) = delete;
  PrivateVar& operator=(const PrivateVar&) = delete;

 private:
  std::string name_;
};

}  // namespace rt
