// The parser: recursive descent over the xBase operator levels, building the node
// array and resolving field names through the context as it goes.
//
// Levels, loosest first: .OR.; .AND.; .NOT./!; comparisons and $; + -; * / %; ** ^;
// unary + -; operands (literals, names, ALIAS->NAME, calls, parentheses).
#include <algorithm>
#include <utility>

#include "expr/expr_tree.h"
#include "expr/lexer.h"
#include "rt/errors.h"

namespace expr {
namespace {

// Subcodes passed to rt::raise with the general codes below; the value 1003 for an unknown
// variable is the same one that eval.cpp raises when a variable is missing at evaluation time.
constexpr int kSubSyntax = 1449;
constexpr int kSubNoFunc = 1001;
constexpr int kSubNoAlias = 1002;
constexpr int kSubNoVar = 1003;
constexpr int kSubComplex = 1450;

// Unwinds the parser after an error whose handler returned (Default or a substitute).
struct CompileAbort {};

// Keeps one token of lookahead in tok_. Each parse method reads the tokens of its level and
// returns the index of the node it added to prog_->nodes, or of an operand node it passed through
// unchanged; children are always added before their parent.
class Parser {
 public:
  Parser(std::string_view text, Context& ctx) : text_(text), lex_(text), ctx_(ctx) {
    // Reads the first token so that every parse method can inspect tok_ without reading ahead
    // itself.
    advance();
  }

  std::unique_ptr<Program> run() {
    int root = parseOr();
    // Anything left after the loosest level, such as the B of "A B" or a stray ")", is a syntax
    // error rather than being ignored.
    if (tok_.kind != Tok::End) syntaxError();
    prog_->root = root;
    // Copied because text_ is only a view of the caller's string.
    prog_->text.assign(text_);
    return std::move(prog_);
  }

 private:
  void advance() { tok_ = lex_.next(); }

  [[noreturn]] void fail(int genCode, int subCode, const std::string& operation) {
    // The handler's answer is not used: the throw always abandons the parse, and compile() turns
    // it into a nullptr result.
    rt::raise(genCode, "BASE", subCode, {}, operation);
    throw CompileAbort{};
  }
  // The operation of a syntax error is the text itself, cut to a readable length.
  [[noreturn]] void syntaxError() {
    std::string shown(text_.substr(0, 80));
    fail(rt::EG_SYNTAX, kSubSyntax, shown);
  }

  void expect(Tok k) {
    if (tok_.kind != k) syntaxError();
    advance();
  }

  // Guards the parser's own recursion (parentheses, calls, chains of unary operators).
  struct Nest {
    Parser& p;
    // Counts a level on entry and gives it back in the destructor, so the count stays right when
    // fail() throws out of a nested level.
    explicit Nest(Parser& parser) : p(parser) {
      if (++p.nesting_ > kMaxDepth) p.fail(rt::EG_COMPLEXITY, kSubComplex, "");
    }
    ~Nest() { --p.nesting_; }
  };

  int add(Node n) {
    // A node's depth is one more than its deepest child, counting operands a and b and call
    // arguments in prog_->args; for a+b+c the fields are 1, a+b is 2 and (a+b)+c is 3.
    int depth = 0;
    if (n.a >= 0) depth = std::max(depth, prog_->nodes[n.a].depth);
    if (n.b >= 0) depth = std::max(depth, prog_->nodes[n.b].depth);
    for (int i = 0; i < n.count; ++i)
      depth = std::max(depth, prog_->nodes[prog_->args[n.first + i]].depth);
    n.depth = depth + 1;
    // The evaluator recurses along the tree, so its depth is bounded as well as the
    // parser's (a long chain a+b+c+... is deep without any nesting).
    if (n.depth > kMaxDepth) fail(rt::EG_COMPLEXITY, kSubComplex, "");
    prog_->nodes.push_back(std::move(n));
    // Keeps slots parallel to nodes, giving each node its own result storage.
    prog_->slots.emplace_back();
    return int(prog_->nodes.size()) - 1;
  }

  int binary(Op op, int a, int b) {
    Node n;
    n.op = op;
    n.a = a;
    n.b = b;
    const Node& na = prog_->nodes[a];
    const Node& nb = prog_->nodes[b];
    // Decimal rules for the display shape: 2 and 3 decimals give 3 for + - %, 5 for * (capped at
    // 9) and 3 for /; 0 and 0 give 2 for /.
    switch (op) {
      case Op::Add: case Op::Sub: case Op::Mod:
        n.numDec = std::max(na.numDec, nb.numDec);
        break;
      case Op::Mul:
        n.numDec = std::min(na.numDec + nb.numDec, 9);
        break;
      case Op::Div:
        n.numDec = std::max({na.numDec, nb.numDec, 2});
        break;
      default:
        break;
    }
    return add(std::move(n));
  }

  int unary(Op op, int a) {
    Node n;
    n.op = op;
    n.a = a;
    // .NOT. yields a logical, so it takes no numeric width; a sign keeps its operand's length and
    // decimals.
    if (op != Op::Not) {
      n.numLen = prog_->nodes[a].numLen;
      n.numDec = prog_->nodes[a].numDec;
    }
    return add(std::move(n));
  }

  int parseOr() {
    // parseOr is re-entered for each parenthesis and each call argument, so this guard counts
    // those nestings.
    Nest guard(*this);
    int left = parseAnd();
    while (tok_.kind == Tok::Or) {
      advance();
      left = binary(Op::Or, left, parseAnd());
    }
    return left;
  }

  int parseAnd() {
    int left = parseNot();
    while (tok_.kind == Tok::And) {
      advance();
      left = binary(Op::And, left, parseNot());
    }
    return left;
  }

  int parseNot() {
    if (tok_.kind == Tok::Not) {
      Nest guard(*this);
      advance();
      return unary(Op::Not, parseNot());
    }
    return parseRel();
  }

  // Comparisons and $ share one level and chain left to right, so a < b = c parses as (a < b) = c.
  int parseRel() {
    int left = parseAdd();
    for (;;) {
      Op op;
      switch (tok_.kind) {
        case Tok::Eq: op = Op::Eq; break;
        case Tok::ExactEq: op = Op::ExactEq; break;
        case Tok::Ne: op = Op::Ne; break;
        case Tok::Lt: op = Op::Lt; break;
        case Tok::Le: op = Op::Le; break;
        case Tok::Gt: op = Op::Gt; break;
        case Tok::Ge: op = Op::Ge; break;
        case Tok::Dollar: op = Op::Contains; break;
        default: return left;
      }
      advance();
      left = binary(op, left, parseAdd());
    }
  }

  int parseAdd() {
    int left = parseMul();
    for (;;) {
      Op op;
      if (tok_.kind == Tok::Plus) op = Op::Add;
      else if (tok_.kind == Tok::Minus) op = Op::Sub;
      else return left;
      advance();
      left = binary(op, left, parseMul());
    }
  }

  int parseMul() {
    int left = parsePow();
    for (;;) {
      Op op;
      if (tok_.kind == Tok::Star) op = Op::Mul;
      else if (tok_.kind == Tok::Slash) op = Op::Div;
      else if (tok_.kind == Tok::Percent) op = Op::Mod;
      else return left;
      advance();
      left = binary(op, left, parsePow());
    }
  }

  int parsePow() {
    int left = parseUnary();
    // Left-associative: 2^3^2 is built as (2^3)^2.
    while (tok_.kind == Tok::Power) {
      advance();
      left = binary(Op::Pow, left, parseUnary());
    }
    return left;
  }

  int parseUnary() {
    // A .NOT. met here, for example after a comparison operator as in a = !b, binds tighter than
    // the comparison.
    if (tok_.kind == Tok::Minus || tok_.kind == Tok::Plus || tok_.kind == Tok::Not) {
      Nest guard(*this);
      Op op = tok_.kind == Tok::Minus ? Op::Neg : tok_.kind == Tok::Plus ? Op::Pos : Op::Not;
      advance();
      return unary(op, parseUnary());
    }
    return parsePrimary();
  }

  int literal(rt::Value v, int dec = 0) {
    Node n;
    n.op = Op::Literal;
    n.numDec = dec;
    int id = add(std::move(n));
    // The value is stored when compiling; evaluating a literal just returns this slot.
    prog_->slots[id] = std::move(v);
    return id;
  }

  int parsePrimary() {
    switch (tok_.kind) {
      case Tok::Number: {
        double v = tok_.number;
        // Capped at 9, the same limit that multiplication uses.
        int dec = std::min(tok_.decimals, 9);
        advance();
        return literal(v, dec);
      }
      case Tok::Text: {
        std::string s = std::move(tok_.text);
        advance();
        return literal(std::move(s));
      }
      case Tok::Logical: {
        bool b = tok_.logical;
        advance();
        return literal(b);
      }
      case Tok::Date: {
        rt::Date d = tok_.date;
        advance();
        return literal(d);
      }
      case Tok::LParen: {
        // Parentheses produce no node of their own; only the inner expression's index is returned.
        advance();
        int inner = parseOr();
        expect(Tok::RParen);
        return inner;
      }
      case Tok::Ident:
        return parseName();
      default:
        syntaxError();
    }
  }

  int parseName() {
    std::string name = std::move(tok_.text);
    advance();
    // Alias names are matched in the spelling the lexer delivers: M and MEMVAR always make a
    // variable, and FIELD and _FIELD use an empty alias to look the name up without naming an
    // area.
    if (tok_.kind == Tok::LParen) return parseCall(name);
    if (tok_.kind == Tok::Arrow) {
      advance();
      if (tok_.kind != Tok::Ident) syntaxError();
      std::string member = std::move(tok_.text);
      advance();
      if (name == "M" || name == "MEMVAR") return variable(std::move(member));
      std::string alias = (name == "FIELD" || name == "_FIELD") ? std::string() : name;
      std::optional<int> idx = ctx_.fieldIndex(alias, member);
      // Reports an alias error only when a named alias does not exist; otherwise the member is an
      // unknown name.
      if (!idx) {
        if (!alias.empty() && !ctx_.aliasExists(alias))
          fail(rt::EG_NOALIAS, kSubNoAlias, alias);
        fail(rt::EG_NOVAR, kSubNoVar, member);
      }
      return field(*idx);
    }
    // An unaliased name is a field of the current record when there is one, else a
    // memory variable looked up at every evaluation.
    if (std::optional<int> idx = ctx_.fieldIndex({}, name)) return field(*idx);
    return variable(std::move(name));
  }

  int field(int index) {
    Node n;
    n.op = Op::Field;
    n.index = index;
    // A negative length from the context becomes 0 and decimals are kept within 0 to 99.
    n.numLen = std::max(0, ctx_.fieldLength(index));
    n.numDec = std::clamp(ctx_.fieldDecimals(index), 0, 99);
    return add(std::move(n));
  }

  int variable(std::string name) {
    Node n;
    n.op = Op::Var;
    n.name = std::move(name);
    return add(std::move(n));
  }

  int parseCall(const std::string& name) {
    Nest guard(*this);
    // The function name is checked before its arguments are read; tok_ still holds the '(' that
    // parseName saw.
    const FnInfo* info = findFunction(name);
    if (!info) fail(rt::EG_NOFUNC, kSubNoFunc, name);
    advance();  // '('
    std::vector<int> args;
    if (tok_.kind != Tok::RParen) {
      for (;;) {
        args.push_back(parseOr());
        if (tok_.kind != Tok::Comma) break;
        advance();
      }
    }
    expect(Tok::RParen);
    // The argument count is checked only after every argument has been parsed and added.
    if (int(args.size()) < info->minArgs || int(args.size()) > info->maxArgs)
      fail(rt::EG_ARG, info->subCode, info->name);
    Node n;
    n.op = Op::Call;
    n.fn = info->fn;
    n.first = int(prog_->args.size());
    n.count = int(args.size());
    prog_->args.insert(prog_->args.end(), args.begin(), args.end());
    switch (info->fn) {
      case Fn::ABS:
        n.numLen = prog_->nodes[args[0]].numLen;
        n.numDec = prog_->nodes[args[0]].numDec;
        break;
      case Fn::IIF:
        n.numLen = prog_->nodes[args[1]].numLen;
        n.numDec = std::max(prog_->nodes[args[1]].numDec, prog_->nodes[args[2]].numDec);
        break;
      case Fn::ROUND:
        // Only a literal decimal count sets the shape: ROUND(x, 2) gives 2 decimals, while 0, a
        // negative number or 10 or more gives 0; a computed count leaves the default.
        if (prog_->nodes[args[1]].op == Op::Literal) {
          if (const double* d = std::get_if<double>(&prog_->slots[args[1]]))
            n.numDec = *d > 0 && *d < 10 ? int(*d) : 0;
        }
        break;
      default:
        break;
    }
    return add(std::move(n));
  }

  std::string_view text_;
  Lexer lex_;
  Context& ctx_;
  Token tok_;
  int nesting_ = 0;
  std::unique_ptr<Program> prog_ = std::make_unique<Program>();
};

}  // namespace

// Only errors that pass through fail() are caught here; any other exception leaves this function.
std::unique_ptr<Expr> compile(std::string_view text, Context& ctx) {
  try {
    Parser parser(text, ctx);
    return std::make_unique<Expr>(parser.run());
  } catch (const CompileAbort&) {
    return nullptr;
  }
}

}  // namespace expr
