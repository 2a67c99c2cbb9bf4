// The compiled form of an expression: a flat array of nodes, children before their
// parents, evaluated recursively from the root into one scratch value per node.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "expr/expr.h"
#include "expr/functions.h"
#include "rt/value.h"

namespace expr {

enum class Op : uint8_t {
  Literal,  // value preset in the node's slot
  Field,    // index
  Var,      // name, read through rt::getVar
  Neg, Pos, Not,
  Add, Sub, Mul, Div, Mod, Pow,
  Eq, ExactEq, Ne, Lt, Le, Gt, Ge, Contains,
  And, Or,
  Call,     // fn with args[first .. first + count)
};

struct Node {
  Op op = Op::Literal;
  Fn fn = Fn::None;
  int a = -1, b = -1;      // operands
  int first = 0, count = 0; // call arguments in Program::args
  int index = 0;           // field index
  std::string name;        // variable name
  // Static width and decimals of a numeric result, for STR() without a length.
  int numLen = 0, numDec = 0;
  int depth = 1;
};

struct Program {
  std::string text;
  std::vector<Node> nodes;
  std::vector<int> args;
  int root = -1;
  mutable std::vector<rt::Value> slots;  // literals preset; others scratch

  // Evaluates node n; the reference stays valid until the next evaluation.
  const rt::Value& ev(int n, Context& ctx) const;
  const rt::Value& call(int n, const Node& node, Context& ctx) const;
};

// Thrown inside evaluation when the handler answered Default: the result is nil.
struct AbortEval {};

// Raises a "BASE" error from evaluation and returns the substitute number, or throws
// AbortEval when the handler answered Default.
double raiseEval(int genCode, int subCode, const std::string& operation);

}  // namespace expr
