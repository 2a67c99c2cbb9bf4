// Expression compiler and evaluator: operators, functions, comparisons, errors and
// limits, over a small fake record.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "expr/expr.h"
#include "rt/codepage.h"
#include "rt/dates.h"
#include "rt/errors.h"
#include "rt/vars.h"

namespace {

using rt::Value;

// Each column of the fake record has a name that fieldIndex matches without regard to case, the
// value field() hands back, and the width and decimals that fieldLength and fieldDecimals report.
// STR with no width uses the field's own width, so CANTIDAD with len 5 prints as "   42".
struct FakeField {
  std::string name;
  Value value;
  int len = 0;
  int dec = 0;
};

// One record of the table "CLIENTES"; records how often names are resolved.
struct FakeContext : expr::Context {
  // The position in this vector is the field index the compiler binds to. With the fixture's list,
  // CIUDAD is 1, which SingleFieldAndShape expects from singleField().
  std::vector<FakeField> fields;
  bool isDeleted = false;
  // RECNO() inside an expression reads this value, so the Functions case expects 7.0 until a test
  // changes it.
  uint32_t rec = 7;
  // Counts every fieldIndex call, failed ones included. FieldsResolvedOnceVariablesReadEveryTime
  // compares it before and after evaluating to prove that names are resolved only at compile time.
  int lookups = 0;
  // Counts field() calls, one for each time an evaluation reads a bound field.
  int reads = 0;

  // A non-empty alias other than CLIENTES gives nullopt before any name is compared. An empty
  // alias stands for the current table, and an unknown name also gives nullopt.
  std::optional<int> fieldIndex(std::string_view alias, std::string_view name) override {
    ++lookups;
    if (!alias.empty() && !same(alias, "CLIENTES")) return std::nullopt;
    for (size_t i = 0; i < fields.size(); ++i)
      if (same(fields[i].name, name)) return int(i);
    return std::nullopt;
  }
  // fields.at throws std::out_of_range on a bad index instead of reading past the vector.
  Value field(int index) override {
    ++reads;
    return fields.at(size_t(index)).value;
  }
  int fieldLength(int index) override { return fields.at(size_t(index)).len; }
  int fieldDecimals(int index) override { return fields.at(size_t(index)).dec; }
  // Only CLIENTES exists, which is why "OTRA->CIUDAD" ends in EG_NOALIAS with operation "OTRA" in
  // the Errors test.
  bool aliasExists(std::string_view alias) override { return same(alias, "CLIENTES"); }
  bool deleted() override { return isDeleted; }
  uint32_t recno() override { return rec; }

  // Compares byte by byte through std::toupper. The cast to unsigned char keeps bytes above 127,
  // such as Windows-1252 letters, from reaching toupper as negative values.
  static bool same(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (std::toupper((unsigned char)a[i]) != std::toupper((unsigned char)b[i])) return false;
    return true;
  }
};

// The Date holds the Julian day number that rt::julianDay gives for the year, month and day.
Value D(int y, int m, int d) { return rt::Date{rt::julianDay(y, m, d)}; }
// Sources are UTF-8; the system's text (records and expression texts) is Windows-1252.
std::string W(const std::string& utf8) { return rt::utf8ToCp1252(utf8); }
// Wraps W so that expected text values hold the same Windows-1252 bytes the evaluator produces
// from converted sources.
Value T(const char* s) { return W(s); }

// Renders a Value only for failure messages: text in quotes, numbers through std::to_string with
// six decimals, dates as DTOS text, and anything else as NIL.
std::string show(const Value& v) {
  if (auto* s = std::get_if<std::string>(&v)) return "\"" + *s + "\"";
  if (auto* d = std::get_if<double>(&v)) return std::to_string(*d);
  if (auto* dt = std::get_if<rt::Date>(&v)) return "date " + rt::dtos(*dt);
  if (auto* b = std::get_if<bool>(&v)) return *b ? ".T." : ".F.";
  return "NIL";
}

class ExprTest : public ::testing::Test {
 protected:
  // Each error is sent to a RecordingHandler that appends it to errors_. The handler that was
  // there before is kept so TearDown can put it back.
  void SetUp() override {
    previous_ = rt::setErrorHandler(rt::RecordingHandler{&errors_});
    // Character fields are padded to their width the way stored fields are, for example "Málaga"
    // plus four blanks for CIUDAD's 10. The AÑO name goes through W so it is in the record's code
    // page.
    ctx_.fields = {
        {"NOMBRE", T("García Pérez  "), 14, 0},
        {"CIUDAD", T("Málaga    "), 10, 0},
        {"IMPORTE", 1234.5, 12, 2},
        {"CANTIDAD", 42.0, 5, 0},
        {"ALTA", D(2024, 3, 5), 8, 0},
        {"ACTIVO", true, 1, 0},
        {"NOTAS", T(""), 10, 0},
        {W("AÑO"), 1999.0, 4, 0},
    };
  }
  // Restoring the previous handler keeps later tests from writing into this fixture's errors_
  // after it is destroyed.
  void TearDown() override { rt::setErrorHandler(previous_); }

  // run converts UTF-8 source text to Windows-1252. runRaw passes the bytes unchanged, which
  // HostileBytesNeverCrash needs for input that is not valid UTF-8.
  Value run(const std::string& text) { return runRaw(W(text)); }
  Value runRaw(const std::string& text) {
    auto e = expr::compile(text, ctx_);
    // compile gives null when the error handler answers with a default. Returning an empty Value,
    // which is NIL, lets the caller inspect errors_ instead.
    if (!e) return Value{};
    return e->eval(ctx_);
  }

  // Compiles and evaluates, expecting an error; returns the first error recorded.
  rt::ErrorRecord failure(const std::string& text) {
    // Clearing first makes errors_.front() the first error raised by this text and not by an
    // earlier case.
    errors_.clear();
    // Depending on the handler's answer the error may unwind as RaisedError. Catching it keeps the
    // case loop going.
    try {
      run(text);
    } catch (const rt::RaisedError&) {
    }
    EXPECT_FALSE(errors_.empty()) << text;
    // With nothing recorded, a default ErrorRecord comes back so the caller's EXPECTs fail rather
    // than dereferencing an empty vector.
    return errors_.empty() ? rt::ErrorRecord{} : errors_.front();
  }

  // Compile and eval share this context, so tests can change field values between evaluations of
  // one compiled expression.
  FakeContext ctx_;
  std::vector<rt::ErrorRecord> errors_;
  rt::ErrorHandler previous_;
};

struct Case {
  const char* text;
  Value expected;
};

// Doubles are compared within 1e-9 and every other type exactly. An ASSERT failing here returns
// from this helper only, so the remaining cases of that list are skipped.
void expectCases(ExprTest* t, const std::vector<Case>& cases,
                 const std::function<Value(const std::string&)>& run) {
  (void)t;
  for (const Case& c : cases) {
    Value got = run(c.text);
    if (const double* want = std::get_if<double>(&c.expected)) {
      const double* have = std::get_if<double>(&got);
      ASSERT_TRUE(have) << c.text << " gave " << show(got);
      EXPECT_NEAR(*have, *want, 1e-9) << c.text;
    } else {
      EXPECT_EQ(got, c.expected) << c.text << " gave " << show(got);
    }
  }
}

// The lambda routes each case through the fixture's run, so the text is converted from UTF-8
// first.
#define EXPECT_CASES(cases) expectCases(this, cases, [this](const std::string& s) { return run(s); })

TEST_F(ExprTest, Literals) {
  EXPECT_CASES((std::vector<Case>{
      {"12", 12.0},
      {"3.25", 3.25},
      {".5", 0.5},
      {"\"a'b\"", T("a'b")},
      {"'a\"b'", T("a\"b")},
      {"[x\"y'z]", T("x\"y'z")},
      {"\"\"", T("")},
      {".T.", true},
      {".f.", false},
      {".y.", true},
      {"{^2024-03-05}", D(2024, 3, 5)},
      {"{^2024/12/31}", D(2024, 12, 31)},
      {"{}", Value{rt::Date{}}},
      {"  ( 7 )  ", 7.0},
  }));
}

// Exponents chain left to right: 2**3**2 is (2**3)**2 = 64, not 512. Unary minus binds before ^,
// so -2^2 is (-2)^2 = 4. The remainder takes the dividend's sign: -7%3 = -1.
TEST_F(ExprTest, ArithmeticAndPrecedence) {
  EXPECT_CASES((std::vector<Case>{
      {"1+2*3", 7.0},
      {"(1+2)*3", 9.0},
      {"10-4-3", 3.0},
      {"7/2", 3.5},
      {"7%3", 1.0},
      {"-7%3", -1.0},
      {"2^3", 8.0},
      {"2**3**2", 64.0},  // left to right
      {"-2^2", 4.0},      // unary minus binds tighter
      {"--3", 3.0},
      {"-IMPORTE", -1234.5},
      {"+CANTIDAD", 42.0},
      {"IMPORTE*2 + CANTIDAD", 2511.0},
  }));
}

// The minus on text moves the left operand's trailing blanks to the end: 'ab  ' - 'cd ' is "ab" +
// "cd " + "  " = "abcd   ". The date cases rest on 2024 being a leap year: 5 March minus 5 days is
// 29 February, and 31 + 29 + 4 = 64 days since 1 January.
TEST_F(ExprTest, TextAndDateArithmetic) {
  EXPECT_CASES((std::vector<Case>{
      {"'ab' + 'cd'", T("abcd")},
      {"'ab  ' - 'cd '", T("abcd   ")},  // the left blanks go to the end
      {"'   ' - 'x'", T("x   ")},
      {"'ab' - ''", T("ab")},
      {"CIUDAD + '|'", T("Málaga    |")},
      {"CIUDAD - '|'", T("Málaga|    ")},
      {"ALTA + 30", D(2024, 4, 4)},
      {"30 + ALTA", D(2024, 4, 4)},
      {"ALTA - 5", D(2024, 2, 29)},
      {"ALTA - {^2024-01-01}", 64.0},
  }));
}

// With "=" the left text is cut to the right operand's length, so 'ABC' = '' is true. A longer
// right side, as in 'ABC' = 'ABC  ', compares its extra blanks against nothing and is false.
TEST_F(ExprTest, Comparisons) {
  EXPECT_CASES((std::vector<Case>{
      // "=" compares as far as the right operand goes; "==" is exact.
      {"'ABC' = 'AB'", true},
      {"'AB' = 'ABC'", false},
      {"'ABC' = ''", true},
      {"'ABC  ' = 'ABC'", true},
      {"'ABC' = 'ABC  '", false},
      {"'ABC' == 'AB'", false},
      {"'ABC' == 'ABC'", true},
      {"'ABC ' == 'ABC'", false},
      {"'ABC' != 'AB'", false},
      {"'ABC' <> 'ABD'", true},
      {"'ABC' # 'ABD'", true},
      {"'ABC' < 'ABD'", true},
      {"'AB' < 'ABC'", true},
      {"'ABC' > 'AB'", false},
      {"'ABC' >= 'AB'", true},
      // Collation of the code page: upper case before lower case, Ñ between N and O.
      {"'Z' < 'a'", true},
      {"'Ñ' > 'N'", true},
      {"'Ñ' < 'O'", true},
      {"'é' < 'f'", true},
      {"'1' < 'A'", true},
      {"1 < 2", true},
      {"2 <= 2", true},
      {"3 > 2", true},
      {"2 >= 3", false},
      {"2 = 2.0", true},
      {"2 == 2", true},
      {"ALTA = {^2024-03-05}", true},
      {"ALTA < {^2024-03-06}", true},
      {".F. < .T.", true},
      {".T. = .T.", true},
      {"'Pérez' $ NOMBRE", true},
      {"'pérez' $ NOMBRE", false},
      {"'' $ 'abc'", true},
      {"'abcd' $ 'abc'", false},
  }));
}

// In "1=1.AND.2=2" the lexer has to read "1." as the number 1 and leave ".AND." whole.
TEST_F(ExprTest, LogicalOperators) {
  EXPECT_CASES((std::vector<Case>{
      {".T. .AND. .F.", false},
      {".T. .and. .T.", true},
      {".F. .OR. .T.", true},
      {".NOT. .T.", false},
      {"!.F.", true},
      {".NOT. 1 = 2", true},  // .NOT. is looser than comparisons
      {"1 = 1 .OR. 1 = 2 .AND. .F.", true},  // .AND. before .OR.
      {"(1 = 1 .OR. 1 = 2) .AND. .F.", false},
      {"ACTIVO .AND. CANTIDAD > 40", true},
      {"1=1.AND.2=2", true},   // "1." is the number 1 before a word operator
      {".T..AND..F.", false},
      // Short circuit: the right operand is not evaluated, so its type error never arises.
      {".F. .AND. 1", false},
      {".T. .OR. 'x'", true},
  }));
}

// STR rounds halves away from zero (2.5 to 3, -2.5 to -3) and fills the width with stars when the
// number does not fit. -0.004 rounds to 0.00 and loses its sign. CHR(321) gives "A" because 321 -
// 256 = 65.
TEST_F(ExprTest, Functions) {
  EXPECT_CASES((std::vector<Case>{
      {"UPPER(NOMBRE)", T("GARCÍA PÉREZ  ")},
      {"lower('ÑANDÚ Ç')", T("ñandú ç")},
      {"UPPER('Å')", T("Å")},  // in neither letter list: unchanged
      {"STR(CANTIDAD)", T("   42")},  // a field's own width
      {"STR(IMPORTE)", T("     1234.50")},
      {"STR(42)", T("        42")},
      {"STR(-3.14159, 8, 2)", T("   -3.14")},
      {"STR(1.005, 6, 2)", T("  1.01")},
      {"STR(2.5, 3)", T("  3")},
      {"STR(-2.5, 3)", T(" -3")},
      {"STR(123456, 4)", T("****")},
      {"STR(0.5, 5, 2)", T(" 0.50")},
      {"STR(-0.5, 5, 2)", T("-0.50")},
      {"STR(-0.004, 6, 2)", T("  0.00")},
      {"STR(0, 3)", T("  0")},
      {"STR(123.456, 8, 1)", T("   123.5")},
      {"STR(10000000000000000 * 3, 20)", T("   30000000000000000")},
      {"STR(-1234.5, 7, 1)", T("-1234.5")},
      {"STR(-1234.5, 6, 1)", T("******")},
      {"STR(IMPORTE, 12, 2)", T("     1234.50")},
      {"STRZERO(42, 6)", T("000042")},
      {"STRZERO(-5, 4)", T("-005")},
      {"DTOS(ALTA)", T("20240305")},
      {"DTOS(CTOD(''))", T("        ")},
      {"DTOC(ALTA)", T("05-03-2024")},
      {"CTOD('05-03-2024')", D(2024, 3, 5)},
      {"CTOD('31-02-2024')", Value{rt::Date{}}},
      {"SUBSTR('abcdef', 2, 3)", T("bcd")},
      {"SUBSTR('abcdef', 4)", T("def")},
      {"SUBSTR('abcdef', -2)", T("ef")},
      {"SUBSTR('abcdef', 0, 2)", T("ab")},
      {"SUBSTR('abcdef', 9)", T("")},
      {"SUBSTR('abcdef', 2, -1)", T("")},
      {"SUBS('abcdef', 2, 2)", T("bc")},  // four-letter abbreviation
      {"LEFT('abcdef', 2)", T("ab")},
      {"LEFT('abc', 10)", T("abc")},
      {"RIGHT('abcdef', 2)", T("ef")},
      {"RIGHT('abc', -1)", T("")},
      {"LTRIM('  a b  ')", T("a b  ")},
      {"RTRIM('  a b  ')", T("  a b")},
      {"TRIM('  a b  ')", T("  a b")},
      {"ALLTRIM('  a b  ')", T("a b")},
      {"ALLT(CIUDAD)", T("Málaga")},
      {"PADL('ab', 5)", T("   ab")},
      {"PADR('ab', 5, '*')", T("ab***")},
      {"PADC('ab', 5, '-')", T("-ab--")},
      {"PADR('abcdef', 3)", T("abc")},
      {"PADL(42, 5)", T("   42")},
      {"IIF(ACTIVO, 'si', 'no')", T("si")},
      {"IF(.F., 1, 2)", 2.0},
      {"IIF(.T., 1, 1/0)", 1.0},  // the other branch is not evaluated
      {"VAL('  -12.5abc')", -12.5},
      {"VAL('abc')", 0.0},
      {"VAL('')", 0.0},
      {"YEAR(ALTA)", 2024.0},
      {"MONTH(ALTA)", 3.0},
      {"DAY(ALTA)", 5.0},
      {"YEAR(CTOD(''))", 0.0},
      {"RECNO()", 7.0},
      {"DELETED()", false},
      {"EMPTY(NOTAS)", true},
      {"EMPTY(' ')", true},
      {"EMPTY(CIUDAD)", false},
      {"EMPTY(0)", true},
      {"EMPTY(CTOD(''))", true},
      {"EMPTY(.F.)", true},
      {"EMPTY(ALTA)", false},
      {"LEN(CIUDAD)", 10.0},
      {"AT('la', CIUDAD)", 3.0},
      {"SPACE(3)", T("   ")},
      {"REPLICATE('ab', 3)", T("ababab")},
      {"CHR(65) + CHR(321)", T("AA")},
      {"ASC('A')", 65.0},
      {"INT(-3.7)", -3.0},
      {"ROUND(2.345, 2)", 2.35},
      {"ROUND(1250, -2)", 1300.0},
      {"ABS(-4)", 4.0},
      {"MAX(2, 5)", 5.0},
      {"MIN(ALTA, {^2000-01-01})", D(2000, 1, 1)},
      // Keys other programs write.
      {"DTOS(ALTA) + UPPER(CIUDAD)", T("20240305MÁLAGA    ")},
      {"UPPER(NOMBRE) + STR(IMPORTE, 12, 2)", T("GARCÍA PÉREZ       1234.50")},
  }));
}

TEST_F(ExprTest, NamesAndAliases) {
  rt::setVar("EXPRTEST_V", T("PÉREZ"));
  EXPECT_CASES((std::vector<Case>{
      {"nombre", T("García Pérez  ")},
      {"CLIENTES->CIUDAD", T("Málaga    ")},
      {"clientes->ciudad", T("Málaga    ")},
      {"CLIENTES -> CIUDAD", T("Málaga    ")},
      {"FIELD->CANTIDAD", 42.0},
      {"_FIELD->CANTIDAD", 42.0},
      {"M->EXPRTEST_V", T("PÉREZ")},
      {"MEMVAR->exprtest_v", T("PÉREZ")},
      {"UPPER(NOMBRE) = UPPER('garcía')", true},
      {"año + 1", 2000.0},  // accented letters of the code page in a name
  }));
}

// A bare name is looked up as a field first. M-> bypasses the field and reads the memory variable.
TEST_F(ExprTest, FieldNameHidesVariableButMArrowReachesIt) {
  rt::setVar("CIUDAD", T("variable"));
  EXPECT_EQ(run("CIUDAD"), T("Málaga    "));
  EXPECT_EQ(run("M->CIUDAD"), T("variable"));
}

TEST_F(ExprTest, FieldsResolvedOnceVariablesReadEveryTime) {
  // The editor's filter: the variable is read at each evaluation, the field is bound.
  rt::setVar("EXPRTEST_FILTRO", T("PÉREZ"));
  // Compiling resolves CLIENTES->NOMBRE once, so the lookups count taken on the next line must not
  // grow over the four evaluations.
  auto e = expr::compile("EXPRTEST_FILTRO $ CLIENTES->NOMBRE", ctx_);
  ASSERT_TRUE(e);
  int lookups = ctx_.lookups;
  // $ is case-sensitive, so "PÉREZ" is not found in "García Pérez  ".
  EXPECT_FALSE(e->evalLogical(ctx_));  // the field holds "Pérez", not "PÉREZ"
  ctx_.fields[0].value = T("GARCÍA PÉREZ  ");
  EXPECT_TRUE(e->evalLogical(ctx_));
  rt::setVar("EXPRTEST_FILTRO", T("LÓPEZ"));
  EXPECT_FALSE(e->evalLogical(ctx_));
  rt::setVar("EXPRTEST_FILTRO", T("GARC"));
  EXPECT_TRUE(e->evalLogical(ctx_));
  EXPECT_EQ(ctx_.lookups, lookups) << "evaluation must not resolve names";
  // Four evalLogical calls, each reading NOMBRE once, give exactly 4 reads.
  EXPECT_EQ(ctx_.reads, 4);
}

TEST_F(ExprTest, RepeatedEvaluationFollowsTheRecord) {
  auto e = expr::compile("UPPER(CIUDAD) + STR(CANTIDAD)", ctx_);
  ASSERT_TRUE(e);
  // STR(CANTIDAD) uses the field width 5, so the result is "MÁLAGA" padded to 10 followed by "
  // 42".
  EXPECT_EQ(e->eval(ctx_), T("MÁLAGA       42"));
  ctx_.fields[1].value = T("Cádiz     ");
  ctx_.fields[3].value = 7.0;
  EXPECT_EQ(e->eval(ctx_), T("CÁDIZ         7"));
  // evalInto must replace the whole old contents, even when they are longer than the result.
  Value out = T("old contents that are longer than the result");
  e->evalInto(ctx_, out);
  EXPECT_EQ(out, T("CÁDIZ         7"));
  // A clone evaluates independently of the original.
  auto c = e->clone();
  ctx_.fields[3].value = 8.0;
  EXPECT_EQ(c->eval(ctx_), T("CÁDIZ         8"));
  EXPECT_EQ(c->text(), "UPPER(CIUDAD) + STR(CANTIDAD)");
}

TEST_F(ExprTest, DeletedAndRecnoComeFromTheContext) {
  auto e = expr::compile("DELETED() .OR. RECNO() > 10", ctx_);
  ASSERT_TRUE(e);
  EXPECT_FALSE(e->evalLogical(ctx_));
  ctx_.isDeleted = true;
  EXPECT_TRUE(e->evalLogical(ctx_));
  ctx_.isDeleted = false;
  ctx_.rec = 11;
  EXPECT_TRUE(e->evalLogical(ctx_));
}

// singleField names the index only when the whole expression is one bare field. A function call
// around it gives nullopt.
TEST_F(ExprTest, SingleFieldAndShape) {
  auto f = expr::compile("ciudad", ctx_);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->singleField(), std::optional<int>(1));
  auto g = expr::compile("UPPER(CIUDAD)", ctx_);
  EXPECT_EQ(g->singleField(), std::nullopt);

  // Key type and length as the index builder takes them from a blank record.
  FakeContext blank;
  // This context holds only four fields, so its indexes differ from ctx_. ALTA here is index 2,
  // not 4.
  blank.fields = {{"NOMBRE", T("              "), 14, 0},
                  {"IMPORTE", 0.0, 12, 2},
                  {"ALTA", Value{rt::Date{}}, 8, 0},
                  {"ACTIVO", false, 1, 0}};
  struct ShapeCase {
    const char* text;
    char type;
    size_t length;
  };
  // Lengths come from the evaluated blank value: DTOS's 8 plus NOMBRE's 14 is 22, STR(IMPORTE)
  // takes the field width 12, and a number reports 8 rather than its field width of 12.
  for (const ShapeCase& c : std::vector<ShapeCase>{{"UPPER(NOMBRE)", 'C', 14},
                                                   {"DTOS(ALTA) + NOMBRE", 'C', 22},
                                                   {"STR(IMPORTE, 10, 2)", 'C', 10},
                                                   {"STR(IMPORTE)", 'C', 12},
                                                   {"IMPORTE", 'N', 8},
                                                   {"ALTA", 'D', 8},
                                                   {"ACTIVO", 'L', 1}}) {
    auto e = expr::compile(c.text, blank);
    ASSERT_TRUE(e) << c.text;
    expr::ValueShape s = expr::shapeOf(e->eval(blank));
    EXPECT_EQ(s.type, c.type) << c.text;
    EXPECT_EQ(s.length, c.length) << c.text;
  }
}

// operation is the operator symbol, function name, variable or alias named in the error record, or
// the whole expression text for syntax errors.
struct ErrorCase {
  const char* text;
  int genCode;
  int subCode;
  const char* operation;
};

TEST_F(ExprTest, Errors) {
  const std::vector<ErrorCase> cases = {
      {"", rt::EG_SYNTAX, 1449, ""},
      {"1 +", rt::EG_SYNTAX, 1449, "1 +"},
      {"(1", rt::EG_SYNTAX, 1449, "(1"},
      {"1)", rt::EG_SYNTAX, 1449, "1)"},
      {"1 2", rt::EG_SYNTAX, 1449, "1 2"},
      {"'abc", rt::EG_SYNTAX, 1449, "'abc"},
      {"[abc", rt::EG_SYNTAX, 1449, "[abc"},
      {"{^2024-02-30}", rt::EG_SYNTAX, 1449, "{^2024-02-30}"},
      {"{^2024-02", rt::EG_SYNTAX, 1449, "{^2024-02"},
      {".X.", rt::EG_SYNTAX, 1449, ".X."},
      {"a ; b", rt::EG_SYNTAX, 1449, "a ; b"},
      {"&cMacro", rt::EG_SYNTAX, 1449, "&cMacro"},
      {"CLIENTES->", rt::EG_SYNTAX, 1449, "CLIENTES->"},
      {"NOEXISTE(1)", rt::EG_NOFUNC, 1001, "NOEXISTE"},
      {"UPPER(1, 2)", rt::EG_ARG, 1102, "UPPER"},
      {"SUBSTR('a')", rt::EG_ARG, 1110, "SUBSTR"},
      {"SINVARIABLE_XYZ", rt::EG_NOVAR, 1003, "SINVARIABLE_XYZ"},
      {"M->CIUDAD_NO", rt::EG_NOVAR, 1003, "CIUDAD_NO"},
      {"CLIENTES->NOHAY", rt::EG_NOVAR, 1003, "NOHAY"},
      {"OTRA->CIUDAD", rt::EG_NOALIAS, 1002, "OTRA"},
      {"1 + 'a'", rt::EG_ARG, 1081, "+"},
      {"'a' - 1", rt::EG_ARG, 1082, "-"},
      {"ALTA + ALTA", rt::EG_ARG, 1081, "+"},
      {"'a' * 2", rt::EG_ARG, 1083, "*"},
      {"'a' / 2", rt::EG_ARG, 1084, "/"},
      {"-'a'", rt::EG_ARG, 1080, "-"},
      {"1 = 'a'", rt::EG_ARG, 1071, "="},
      {"1 < 'a'", rt::EG_ARG, 1073, "<"},
      {"1 $ 'a'", rt::EG_ARG, 1109, "$"},
      {"1 .AND. .T.", rt::EG_ARG, 1078, ".AND."},
      {".F. .OR. 1", rt::EG_ARG, 1079, ".OR."},
      {".NOT. 1", rt::EG_ARG, 1077, ".NOT."},
      {"UPPER(1)", rt::EG_ARG, 1102, "UPPER"},
      {"STR('1')", rt::EG_ARG, 1099, "STR"},
      {"DTOS('20240101')", rt::EG_ARG, 1120, "DTOS"},
      {"SUBSTR(1, 1)", rt::EG_ARG, 1110, "SUBSTR"},
      {"IIF(1, 2, 3)", rt::EG_ARG, 1066, "IIF"},
      {"YEAR('x')", rt::EG_ARG, 1112, "YEAR"},
      {"SPACE(2000000)", rt::EG_STROVERFLOW, 1209, "SPACE"},
      {"REPLICATE(REPLICATE('x', 1000), 2000)", rt::EG_STROVERFLOW, 1209, "REPLICATE"},
  };
  // Every case expects subsystem "BASE" and the description that rt::describe gives for its
  // general code.
  for (const ErrorCase& c : cases) {
    rt::ErrorRecord e = failure(c.text);
    EXPECT_EQ(e.genCode, c.genCode) << c.text;
    EXPECT_EQ(e.subsystem, std::optional<std::string>("BASE")) << c.text;
    EXPECT_EQ(e.subCode, std::optional<int>(c.subCode)) << c.text;
    EXPECT_EQ(e.operation, c.operation) << c.text;
    EXPECT_EQ(e.description, rt::describe(c.genCode)) << c.text;
  }
}

// The expected texts go through W because the descriptions are compared as Windows-1252 bytes.
TEST_F(ExprTest, ErrorDescriptionsAreSpanish) {
  EXPECT_EQ(failure("1 +").description, W("Error de sintaxis"));
  EXPECT_EQ(failure("NOEXISTE()").description, W("Función no definida"));
  EXPECT_EQ(failure("NOEXISTE_V").description, W("No existe la variable"));
}

// Division and remainder by zero record EG_ZERODIV and go on with 0, so "CANTIDAD/(1-1) + 3" gives
// 0 + 3 = 3. Each of the three cases records one error.
TEST_F(ExprTest, ZeroDivisionYieldsZero) {
  EXPECT_CASES((std::vector<Case>{{"1/0", 0.0}, {"5 % 0", 0.0}, {"CANTIDAD/(1-1) + 3", 3.0}}));
  ASSERT_EQ(errors_.size(), 3u);
  EXPECT_EQ(errors_[0].genCode, rt::EG_ZERODIV);
  EXPECT_EQ(errors_[0].operation, "/");
  EXPECT_EQ(errors_[1].operation, "%");
}

// Syntax errors and unknown functions fail at compile time and give nullptr. UPPER(CANTIDAD)
// compiles and fails only when evaluated, where eval gives NIL and evalLogical gives false. Two
// compiles and two evaluations make 4 errors.
TEST_F(ExprTest, DefaultAnswerGivesNoExpressionOrNil) {
  rt::setErrorHandler([this](const rt::ErrorRecord& e) {
    errors_.push_back(e);
    return rt::Answer{rt::Answer::Default, 0};
  });
  EXPECT_EQ(expr::compile("1 +", ctx_), nullptr);
  EXPECT_EQ(expr::compile("NOEXISTE()", ctx_), nullptr);
  auto e = expr::compile("UPPER(CANTIDAD) + 'x'", ctx_);
  ASSERT_TRUE(e);
  EXPECT_TRUE(rt::isNil(e->eval(ctx_)));
  EXPECT_FALSE(e->evalLogical(ctx_));
  EXPECT_EQ(errors_.size(), 4u);
}

// The substituted 9 becomes the value of the failing operation, and the rest of the expression
// goes on: 1/0 + 1 is 9 + 1 = 10, and so is the unknown variable plus 1.
TEST_F(ExprTest, SubstituteAnswerBecomesTheResult) {
  rt::setErrorHandler([](const rt::ErrorRecord&) { return rt::Answer{rt::Answer::Substitute, 9}; });
  EXPECT_EQ(run("'a' * 2"), Value(9.0));
  EXPECT_EQ(run("1/0 + 1"), Value(10.0));
  EXPECT_EQ(run("NOEXISTE_V2 + 1"), Value(10.0));
}

// A character result makes evalLogical false without recording any error.
TEST_F(ExprTest, EvalLogicalOnNonLogicalIsFalse) {
  auto e = expr::compile("CIUDAD", ctx_);
  ASSERT_TRUE(e);
  EXPECT_FALSE(e->evalLogical(ctx_));
  EXPECT_TRUE(errors_.empty());
}

// One hundred levels of nesting, unary minus or calls, and a 200-term chain (giving 200), evaluate
// normally. The 100000-long forms and 5000 nested calls must raise EG_COMPLEXITY.
TEST_F(ExprTest, DepthLimits) {
  auto nested = [](int n) { return std::string(size_t(n), '(') + "1" + std::string(size_t(n), ')'); };
  auto chain = [](int n) {
    std::string s = "1";
    for (int i = 1; i < n; ++i) s += "+1";
    return s;
  };
  auto unaryRun = [](int n) { return std::string(size_t(n), '-') + "1"; };
  auto calls = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "ABS(";
    return s + "1" + std::string(size_t(n), ')');
  };
  EXPECT_EQ(run(nested(100)), Value(1.0));
  EXPECT_EQ(run(chain(200)), Value(200.0));
  EXPECT_EQ(run(unaryRun(100)), Value(1.0));
  EXPECT_EQ(run(calls(100)), Value(1.0));
  for (const std::string& text : {nested(100000), chain(100000), unaryRun(100000), calls(5000),
                                  std::string(100000, '!') + ".T."}) {
    rt::ErrorRecord e = failure(text);
    EXPECT_EQ(e.genCode, rt::EG_COMPLEXITY) << text.substr(0, 20);
    EXPECT_EQ(e.description, W("Operación demasiado compleja"));
  }
}

TEST_F(ExprTest, HostileBytesNeverCrash) {
  // Byte patterns at the edges of the lexer and the number handling: each gives a value
  // or an error record (and, under the sanitizers, no undefined behaviour).
  const std::vector<std::string> inputs = {std::string("\0\0", 2), "\xff\xfe", "{", "{^", "{^1-1-1",
                                           ".", "..", ".T", "->", "a->->b", "((((", "))))",
                                           "1.", "1..2", "9e999", std::string(400, '9'),
                                           "STR(1e308*10, 5)", "SUBSTR('a', -1e300, 1e300)",
                                           "CHR(-1e300)", "ALTA + 1e300", "ALTA - 1e300",
                                           "PADL('a', 1e300)"};
  for (const std::string& in : inputs) {
    errors_.clear();
    Value v;
    try {
      // runRaw keeps the bytes as given, since inputs like "\xff\xfe" are not UTF-8 to convert.
      v = runRaw(in);
    } catch (const rt::RaisedError&) {
    }
    // An input passes if it yields a non-NIL value or records at least one error. A thrown
    // RaisedError leaves v as NIL, so an error must then have been recorded.
    EXPECT_TRUE(!rt::isNil(v) || !errors_.empty()) << in;
  }
}

}  // namespace
