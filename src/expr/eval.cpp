// Evaluation of the operators, and the Expr entry points.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "expr/expr_tree.h"
#include "rt/codepage.h"
#include "rt/errors.h"
#include "rt/vars.h"

namespace expr {
namespace {

// Subcode for a text result longer than kMaxText.
constexpr int kSubNoVar = 1003;
constexpr int kSubOverflow = 1209;

// The text held by a slot, turning the slot into text first (keeps its capacity when it
// already held text from the previous record).
std::string& textSlot(rt::Value& v) {
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  return v.emplace<std::string>();
}

// Text comparison with xBase's non-exact rule: only as many bytes as the right operand
// has are compared, so "ABC" = "AB" holds and anything equals "". A left operand that
// runs out first is smaller. Order follows the code page's collation.
int compareText(const std::string& l, const std::string& r) {
  // With "ABC" = "AB", n is 2, the bytes match and the left side is not shorter, so the result is
  // 0; "AB" = "ABC" gives -1. Bytes that are identical skip the collation loop.
  if (r.empty()) return 0;
  size_t n = std::min(l.size(), r.size());
  if (std::memcmp(l.data(), r.data(), n) != 0) {
    for (size_t i = 0; i < n; ++i) {
      unsigned char wl = rt::collationWeight(static_cast<unsigned char>(l[i]));
      unsigned char wr = rt::collationWeight(static_cast<unsigned char>(r[i]));
      if (wl != wr) return wl < wr ? -1 : 1;
    }
  }
  return l.size() < r.size() ? -1 : 0;
}

// Subcode of each operator's argument error; other operations get 0.
int subCodeOf(Op op) {
  switch (op) {
    case Op::ExactEq: return 1070;
    case Op::Eq: return 1071;
    case Op::Ne: return 1072;
    case Op::Lt: return 1073;
    case Op::Le: return 1074;
    case Op::Gt: return 1075;
    case Op::Ge: return 1076;
    case Op::Not: return 1077;
    case Op::And: return 1078;
    case Op::Or: return 1079;
    case Op::Neg: case Op::Pos: return 1080;
    case Op::Add: return 1081;
    case Op::Sub: return 1082;
    case Op::Mul: return 1083;
    case Op::Div: return 1084;
    case Op::Mod: return 1085;
    case Op::Pow: return 1088;
    case Op::Contains: return 1109;
    default: return 0;
  }
}

const char* symbolOf(Op op) {
  switch (op) {
    case Op::ExactEq: return "==";
    case Op::Eq: return "=";
    case Op::Ne: return "<>";
    case Op::Lt: return "<";
    case Op::Le: return "<=";
    case Op::Gt: return ">";
    case Op::Ge: return ">=";
    case Op::Not: return ".NOT.";
    case Op::And: return ".AND.";
    case Op::Or: return ".OR.";
    case Op::Neg: return "-";
    case Op::Pos: return "+";
    case Op::Add: return "+";
    case Op::Sub: return "-";
    case Op::Mul: return "*";
    case Op::Div: return "/";
    case Op::Mod: return "%";
    case Op::Pow: return "^";
    case Op::Contains: return "$";
    default: return "";
  }
}

// The argument error of an operator; the handler's substitute becomes the result.
const rt::Value& argError(Op op, rt::Value& out) {
  out = raiseEval(rt::EG_ARG, subCodeOf(op), symbolOf(op));
  return out;
}

// Called only from compare(), so any relation not listed above is >=.
bool ordered(Op op, int c) {
  switch (op) {
    case Op::Eq: case Op::ExactEq: return c == 0;
    case Op::Ne: return c != 0;
    case Op::Lt: return c < 0;
    case Op::Le: return c <= 0;
    case Op::Gt: return c > 0;
    default: return c >= 0;  // Ge
  }
}

template <typename T>
int threeWay(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

const rt::Value& compare(Op op, const rt::Value& l, const rt::Value& r, rt::Value& out) {
  int c;
  // Mixed types: with = or ==, a nil against a value gives false and with <> it gives true; every
  // other mixture raises an argument error.
  if (l.index() != r.index()) {
    // Nil equals only nil; a nil never orders against anything.
    if ((rt::isNil(l) || rt::isNil(r)) && (op == Op::Eq || op == Op::ExactEq || op == Op::Ne)) {
      out = (op == Op::Ne);
      return out;
    }
    return argError(op, out);
  }
  if (const auto* ls = std::get_if<std::string>(&l)) {
    const auto& rs = std::get<std::string>(r);
    // == means exact equality of bytes and length; = applies the non-exact rule of compareText.
    if (op == Op::ExactEq) {
      out = (*ls == rs);
      return out;
    }
    c = compareText(*ls, rs);
  } else if (const auto* ln = std::get_if<double>(&l)) {
    c = threeWay(*ln, std::get<double>(r));
  } else if (const auto* ld = std::get_if<rt::Date>(&l)) {
    // Dates order by Julian day and logicals order false before true.
    c = threeWay(ld->jd, std::get<rt::Date>(r).jd);
  } else if (const auto* lb = std::get_if<bool>(&l)) {
    c = threeWay(int(*lb), int(std::get<bool>(r)));
  } else {
    if (op != Op::Eq && op != Op::ExactEq && op != Op::Ne) return argError(op, out);
    c = 0;  // nil and nil
  }
  out = ordered(op, c);
  return out;
}

void checkLength(size_t n, const char* op) {
  // The text is not built when it is too long, and even a substitute from the handler cannot stand
  // in for it.
  if (n > kMaxText) {
    raiseEval(rt::EG_STROVERFLOW, kSubOverflow, op);
    throw AbortEval{};  // a number cannot stand in for a text
  }
}

}  // namespace

// Returns the handler's substitute as the result; any other answer throws AbortEval, which
// evalInto and evalLogical catch.
double raiseEval(int genCode, int subCode, const std::string& operation) {
  rt::Answer a = rt::raise(genCode, "BASE", subCode, {}, operation);
  if (a.kind == rt::Answer::Substitute) return a.value;
  throw AbortEval{};
}

// Each node writes into its own slot, which this const method may assign, and returns a reference
// to it. An operand's result therefore stays valid while its parent uses it.
const rt::Value& Program::ev(int n, Context& ctx) const {
  const Node& node = nodes[n];
  rt::Value& out = slots[n];
  switch (node.op) {
    case Op::Literal:
      return out;
    case Op::Field:
      ctx.fieldInto(node.index, out);
      return out;
    case Op::Var: {
      // Looked up at every evaluation; a missing variable's result is the handler's substitute.
      std::optional<rt::Value> v = rt::getVar(node.name);
      if (!v) out = raiseEval(rt::EG_NOVAR, kSubNoVar, node.name);
      else out = std::move(*v);
      return out;
    }
    case Op::Call:
      return call(n, node, ctx);
    case Op::And:
    case Op::Or: {
      const rt::Value& l = ev(node.a, ctx);
      if (!rt::isLogical(l)) return argError(node.op, out);
      bool lv = std::get<bool>(l);
      // .OR. with true on the left and .AND. with false on the left return without evaluating the
      // right operand, so errors on that side are never raised.
      if (lv == (node.op == Op::Or)) {  // decided by the left operand
        out = lv;
        return out;
      }
      const rt::Value& r = ev(node.b, ctx);
      if (!rt::isLogical(r)) return argError(node.op, out);
      out = std::get<bool>(r);
      return out;
    }
    case Op::Not: {
      const rt::Value& v = ev(node.a, ctx);
      if (!rt::isLogical(v)) return argError(node.op, out);
      out = !std::get<bool>(v);
      return out;
    }
    case Op::Neg:
    case Op::Pos: {
      const rt::Value& v = ev(node.a, ctx);
      const double* d = std::get_if<double>(&v);
      if (!d) return argError(node.op, out);
      out = node.op == Op::Neg ? -*d : *d;
      return out;
    }
    default:
      break;
  }

  // All the remaining operators evaluate both operands before checking their types.
  const rt::Value& l = ev(node.a, ctx);
  const rt::Value& r = ev(node.b, ctx);
  switch (node.op) {
    case Op::Eq: case Op::ExactEq: case Op::Ne:
    case Op::Lt: case Op::Le: case Op::Gt: case Op::Ge:
      return compare(node.op, l, r, out);
    case Op::Contains: {
      const auto* ls = std::get_if<std::string>(&l);
      const auto* rs = std::get_if<std::string>(&r);
      if (!ls || !rs) return argError(node.op, out);
      // True when the left text occurs in the right text; "" $ "X" is true.
      out = rs->find(*ls) != std::string::npos;
      return out;
    }
    default:
      break;
  }

  const double* ln = std::get_if<double>(&l);
  const double* rn = std::get_if<double>(&r);
  if (node.op == Op::Add || node.op == Op::Sub) {
    const auto* ls = std::get_if<std::string>(&l);
    const auto* rs = std::get_if<std::string>(&r);
    if (ls && rs) {
      checkLength(ls->size() + rs->size(), symbolOf(node.op));
      std::string& s = textSlot(out);
      if (node.op == Op::Add) {
        s.assign(*ls);
        s.append(*rs);
      } else {
        // "-" moves the left operand's trailing blanks to the end of the result.
        size_t keep = ls->find_last_not_of(' ');
        keep = keep == std::string::npos ? 0 : keep + 1;
        s.assign(*ls, 0, keep);
        s.append(*rs);
        s.append(ls->size() - keep, ' ');
      }
      return out;
    }
    const auto* ld = std::get_if<rt::Date>(&l);
    const auto* rd = std::get_if<rt::Date>(&r);
    // Day arithmetic in 64 bits, the result kept within the Julian day range (below
    // day 1 a date is the empty date).
    auto shift = [](int32_t jd, double days) {
      // A NaN day count shifts by 0; day 10 minus 20 days clamps to 0, the empty date.
      double d = std::isnan(days) ? 0 : std::clamp(std::round(days), -4e9, 4e9);
      int64_t r = std::clamp<int64_t>(int64_t(jd) + int64_t(d), 0, INT32_MAX);
      return rt::Date{int32_t(r)};
    };
    if (ld && rn) {
      out = shift(ld->jd, node.op == Op::Add ? *rn : -*rn);
      return out;
    }
    // Only number + date is accepted in this order; number - date falls through to the argument
    // error.
    if (ln && rd && node.op == Op::Add) {
      out = shift(rd->jd, *ln);
      return out;
    }
    if (ld && rd && node.op == Op::Sub) {
      // Date minus date gives the number of days between them.
      out = double(ld->jd) - double(rd->jd);
      return out;
    }
  }
  if (!ln || !rn) return argError(node.op, out);
  double a = *ln, b = *rn;
  switch (node.op) {
    case Op::Add: out = a + b; break;
    case Op::Sub: out = a - b; break;
    case Op::Mul: out = a * b; break;
    case Op::Div:
      // A substitute from the handler becomes the quotient; otherwise the evaluation is abandoned.
      if (b == 0) out = raiseEval(rt::EG_ZERODIV, 1340, "/");
      else out = a / b;
      break;
    case Op::Mod:
      if (b == 0) out = raiseEval(rt::EG_ZERODIV, 1341, "%");
      else out = std::fmod(a, b);
      break;
    case Op::Pow: out = std::pow(a, b); break;
    default: return argError(node.op, out);
  }
  return out;
}

// ---- Expr ----------------------------------------------------------------------------

Context::~Context() = default;

Expr::Expr(std::unique_ptr<Program> program) : program_(std::move(program)) {}
Expr::~Expr() = default;

const std::string& Expr::text() const { return program_->text; }

rt::Value Expr::eval(Context& ctx) const {
  rt::Value out;
  evalInto(ctx, out);
  return out;
}

// When out already holds text, the result is assigned into it so its capacity is reused; an
// aborted evaluation leaves out as nil.
void Expr::evalInto(Context& ctx, rt::Value& out) const {
  try {
    const rt::Value& v = program_->ev(program_->root, ctx);
    const auto* s = std::get_if<std::string>(&v);
    auto* o = std::get_if<std::string>(&out);
    if (s && o) o->assign(*s);
    else out = v;
  } catch (const AbortEval&) {
    out = std::monostate{};
  }
}

bool Expr::evalLogical(Context& ctx) const {
  try {
    const rt::Value& v = program_->ev(program_->root, ctx);
    const bool* b = std::get_if<bool>(&v);
    // A result that is not a logical counts as false, and so does an aborted evaluation.
    return b && *b;
  } catch (const AbortEval&) {
    return false;
  }
}

std::optional<int> Expr::singleField() const {
  const Node& root = program_->nodes[program_->root];
  // Only an expression that is a single field, with nothing around it, reports that field's index.
  if (root.op == Op::Field) return root.index;
  return std::nullopt;
}

std::unique_ptr<Expr> Expr::clone() const {
  // The copy gets its own Program, so evaluating it writes to slots apart from this one's.
  return std::make_unique<Expr>(std::make_unique<Program>(*program_));
}

ValueShape shapeOf(const rt::Value& v) {
  ValueShape s;
  s.type = rt::valueType(v);
  // Text reports its byte length, numbers and dates report 8 and logicals report 1.
  if (const auto* t = std::get_if<std::string>(&v)) s.length = t->size();
  else if (rt::isNumber(v) || rt::isDate(v)) s.length = 8;
  else if (rt::isLogical(v)) s.length = 1;
  return s;
}

}  // namespace expr
