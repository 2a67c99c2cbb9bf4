// The value type that crosses the kit's property/method interface: an rt::Value
// (nil, text, number, date, logical) or a list of texts (a grid row).
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "rt/value.h"

namespace kit {

class Var {
 public:
  Var() = default;
  Var(rt::Value v) : scalar_(std::move(v)) {}
  Var(const char* s) : scalar_(std::string(s)) {}
  Var(std::string s) : scalar_(std::move(s)) {}
  Var(double d) : scalar_(d) {}
  Var(int n) : scalar_(static_cast<double>(n)) {}
  Var(long n) : scalar_(static_cast<double>(n)) {}
  Var(unsigned n) : scalar_(static_cast<double>(n)) {}
  Var(bool b) : scalar_(b) {}
  Var(rt::Date d) : scalar_(d) {}
  Var(std::vector<std::string> list) : list_(std::move(list)), isList_(true) {}

  bool isNil() const { return !isList_ && rt::isNil(scalar_); }
  bool isText() const { return !isList_ && rt::isText(scalar_); }
  bool isNumber() const { return !isList_ && rt::isNumber(scalar_); }
  bool isDate() const { return !isList_ && rt::isDate(scalar_); }
  bool isLogical() const { return !isList_ && rt::isLogical(scalar_); }
  bool isList() const { return isList_; }

  // Accessors REQUIRE the matching is*() (check first; a control that receives the
  // wrong type reports it with kit::typeError). On mismatch they return an empty value.
  const std::string& text() const;
  double number() const;
  int integer() const;  // number() truncated toward zero
  bool logical() const;
  rt::Date date() const;
  const std::vector<std::string>& list() const { return list_; }
  const rt::Value& value() const { return scalar_; }  // nil for a list

  friend bool operator==(const Var& a, const Var& b) {
    return a.isList_ == b.isList_ && a.scalar_ == b.scalar_ && a.list_ == b.list_;
  }

 private:
  rt::Value scalar_;
  std::vector<std::string> list_;
  bool isList_ = false;
};

// Extra arguments of a property or method ("Item" with a row number, "Cell" with
// row and column, "AddItem" with a list of texts).
using Args = std::vector<Var>;

}  // namespace kit
