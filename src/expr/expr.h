// Run-time expressions: an xBase expression text (an index key, a FOR condition, a
// filter) is compiled once into a tree whose field references are already resolved,
// then evaluated per record many times. The layer knows nothing of the table engine:
// records are reached through the Context interface below.
//
// Errors go through rt::raise with subsystem "BASE" (syntax, unknown function, unknown
// variable or alias, argument types, zero division, too complex an expression).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "rt/value.h"

namespace expr {

// What an expression can see of the current record. The engine implements it for a
// work area (and for a blank record when it sizes an index key).
struct Context {
  virtual ~Context();

  // Resolves a field name at compile time. `alias` is empty for an unaliased name and
  // for FIELD->NAME. Both arrive upper-cased through the code page; compare them
  // without letter case.
  // The returned index is opaque to this layer: it is only handed back to field() and
  // the size queries, so it may encode a work area as well as a field position.
  virtual std::optional<int> fieldIndex(std::string_view alias, std::string_view name) = 0;
  // The field's value in the current record (text blank-padded to the field width,
  // memo contents as text, number, date, logical).
  virtual rt::Value field(int index) = 0;
  // Same as field(), written into `out`; override to reuse the capacity of the text
  // already held by `out` (the evaluator keeps one value per node between records).
  virtual void fieldInto(int index, rt::Value& out) { out = field(index); }
  // Width and decimals of a numeric field, used by STR() without a length (xBase gives
  // a field's own width there). 0 when unknown: STR() then uses width 10.
  virtual int fieldLength(int index) { (void)index; return 0; }
  virtual int fieldDecimals(int index) { (void)index; return 0; }
  // False when `alias` names no open work area: ALIAS->NAME then raises
  // "No existe el alias" instead of "No existe la variable".
  virtual bool aliasExists(std::string_view alias) { (void)alias; return true; }

  virtual bool deleted() = 0;     // DELETED()
  virtual uint32_t recno() = 0;   // RECNO()
};

struct Program;  // the compiled tree (expr_tree.h)

// A compiled expression. Evaluation keeps one scratch value per node inside the
// object (so repeated evaluation does not allocate for most texts): one Expr must not
// be evaluated by two threads at once; clone() gives an independent copy.
class Expr {
 public:
  explicit Expr(std::unique_ptr<Program> program);  // built by compile()
  ~Expr();
  Expr(const Expr&) = delete;
  Expr& operator=(const Expr&) = delete;

  // Evaluates on the context's current record. REQUIRES: `ctx` resolves field indexes
  // as the context given to compile() did. When an error raised meanwhile is answered
  // Default, the result is nil.
  rt::Value eval(Context& ctx) const;
  // Evaluates and writes the result into `out` (reusing its text capacity).
  void evalInto(Context& ctx, rt::Value& out) const;
  // True only when the result is the logical .T. (nil or a non-logical result: false).
  bool evalLogical(Context& ctx) const;

  // The expression text as compiled.
  const std::string& text() const;
  // The field index when the whole expression is one field reference (the engine may
  // then read the field directly); nullopt otherwise.
  std::optional<int> singleField() const;

  std::unique_ptr<Expr> clone() const;

 private:
  std::unique_ptr<Program> program_;
};

// Compiles `text`, resolving field names through `ctx` (an unaliased name that is not a
// field is a memory variable, read at every evaluation through rt::getVar; M->NAME and
// MEMVAR->NAME always name a variable). Raises EG_SYNTAX, EG_NOFUNC, EG_ARG (wrong
// number of arguments), EG_NOALIAS/EG_NOVAR (ALIAS->NAME that does not resolve) or
// EG_COMPLEXITY (nesting deeper than kMaxDepth); returns nullptr when the handler
// answers Default.
std::unique_ptr<Expr> compile(std::string_view text, Context& ctx);

// Limits that keep hostile text from exhausting the stack or memory.
inline constexpr int kMaxDepth = 256;               // nesting of the expression tree
inline constexpr size_t kMaxText = 1u << 20;        // longest text an operation builds

// Type letter ("C", "N", "D", "L", "U") and length of a value, as an index key is sized
// from the key evaluated on a blank record: text length for "C", 8 for "N" and "D",
// 1 for "L", 0 for nil.
struct ValueShape {
  char type = 'U';
  size_t length = 0;
};
ValueShape shapeOf(const rt::Value& v);

}  // namespace expr
