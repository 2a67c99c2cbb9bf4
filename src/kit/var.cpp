/*
 * Reads a Var's scalar as one kind, giving that kind's empty value (empty text, 0, false, default
 * date) when another kind or a list is held.
 */
#include "kit/var.h"

#include <cmath>

namespace kit {

namespace {
// A lasting empty string, so text() can return a reference on mismatch.
const std::string kEmptyText;
}

const std::string& Var::text() const {
  if (const auto* s = std::get_if<std::string>(&scalar_)) return *s;
  return kEmptyText;
}

double Var::number() const {
  if (const auto* d = std::get_if<double>(&scalar_)) return *d;
  return 0;
}

int Var::integer() const {
  return static_cast<int>(std::trunc(number()));
}

bool Var::logical() const {
  if (const auto* b = std::get_if<bool>(&scalar_)) return *b;
  return false;
}

rt::Date Var::date() const {
  if (const auto* d = std::get_if<rt::Date>(&scalar_)) return *d;
  return {};
}

}  // namespace kit
