// Fuzz target for the expression compiler and evaluator: any byte string is compiled
// against a small record and, when it compiles, evaluated twice. Errors must reach the
// handler; nothing may crash, hang or exhaust the stack.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "expr/expr.h"
#include "rt/errors.h"
#include "rt/vars.h"

namespace {

struct FuzzContext : expr::Context {
  std::optional<int> fieldIndex(std::string_view alias, std::string_view name) override {
    if (!alias.empty() && alias != "T") return std::nullopt;
    static const char* kNames[] = {"C", "N", "D", "L", "M"};
    for (int i = 0; i < 5; ++i)
      if (name == kNames[i]) return i;
    return std::nullopt;
  }
  rt::Value field(int index) override {
    switch (index) {
      case 0: return std::string("Texto \xd1" "and\xfa  ");
      case 1: return -12.5;
      case 2: return rt::Date{2460000};
      case 3: return true;
      default: return std::string(300, 'x');
    }
  }
  int fieldLength(int index) override { return index == 1 ? 8 : 0; }
  int fieldDecimals(int index) override { return index == 1 ? 2 : 0; }
  bool aliasExists(std::string_view alias) override { return alias == "T"; }
  bool deleted() override { return false; }
  uint32_t recno() override { return 3; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool init = [] {
    rt::setVar("V", std::string("ABC"));
    rt::setVar("W", 2.0);
    return true;
  }();
  (void)init;
  if (size == 0) return 0;
  // The first byte picks the handler's answer: throw (as the tests do), Default, or a
  // substitute value, so every unwinding path is exercised.
  int mode = data[0] % 3;
  rt::setErrorHandler([mode](const rt::ErrorRecord& e) -> rt::Answer {
    if (mode == 0) throw rt::RaisedError(e);
    if (mode == 1) return {rt::Answer::Default, 0};
    return {rt::Answer::Substitute, 1};
  });
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  FuzzContext ctx;
  try {
    if (auto e = expr::compile(text, ctx)) {
      rt::Value v = e->eval(ctx);
      e->evalInto(ctx, v);
      (void)e->evalLogical(ctx);
      (void)expr::shapeOf(v);
    }
  } catch (const rt::RaisedError&) {
  }
  return 0;
}
