// The function table and the functions themselves.
#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "expr/expr_tree.h"
#include "rt/codepage.h"
#include "rt/dates.h"
#include "rt/errors.h"

namespace expr {
namespace {

// Subcode raised with EG_STROVERFLOW when PADL/PADR/PADC, SPACE or REPLICATE would build text
// longer than kMaxText; it is passed through the overflow lambda in call().
constexpr int kSubOverflow = 1209;

// Name, function, fewest and most arguments, subcode of its argument error.
constexpr FnInfo kFunctions[] = {
    {"UPPER", Fn::UPPER, 1, 1, 1102},     {"LOWER", Fn::LOWER, 1, 1, 1103},
    {"STR", Fn::STR, 1, 3, 1099},         {"STRZERO", Fn::STRZERO, 1, 3, 1099},
    {"DTOS", Fn::DTOS, 1, 1, 1120},       {"DTOC", Fn::DTOC, 1, 1, 1118},
    {"SUBSTR", Fn::SUBSTR, 2, 3, 1110},   {"LEFT", Fn::LEFT, 2, 2, 1124},
    {"RIGHT", Fn::RIGHT, 2, 2, 1125},     {"LTRIM", Fn::LTRIM, 1, 1, 1101},
    {"RTRIM", Fn::RTRIM, 1, 1, 1100},     {"TRIM", Fn::TRIM, 1, 1, 1100},
    {"ALLTRIM", Fn::ALLTRIM, 1, 1, 2022}, {"PADL", Fn::PADL, 2, 3, 1127},
    {"PADR", Fn::PADR, 2, 3, 1128},       {"PADC", Fn::PADC, 2, 3, 1126},
    {"IIF", Fn::IIF, 3, 3, 1066},         {"IF", Fn::IIF, 3, 3, 1066},
    {"VAL", Fn::VAL, 1, 1, 1098},         {"CTOD", Fn::CTOD, 1, 1, 1119},
    {"YEAR", Fn::YEAR, 1, 1, 1112},       {"MONTH", Fn::MONTH, 1, 1, 1113},
    {"DAY", Fn::DAY, 1, 1, 1114},         {"DELETED", Fn::DELETED, 0, 0, 1115},
    {"RECNO", Fn::RECNO, 0, 0, 1116},     {"EMPTY", Fn::EMPTY, 1, 1, 1117},
    {"LEN", Fn::LEN, 1, 1, 1111},         {"AT", Fn::AT, 2, 2, 1108},
    {"SPACE", Fn::SPACE, 1, 1, 1105},     {"REPLICATE", Fn::REPLICATE, 2, 2, 1106},
    {"CHR", Fn::CHR, 1, 1, 1104},         {"ASC", Fn::ASC, 1, 1, 1107},
    {"INT", Fn::INT, 1, 1, 1090},         {"ROUND", Fn::ROUND, 2, 2, 1094},
    {"ABS", Fn::ABS, 1, 1, 1089},         {"MAX", Fn::MAX, 2, 2, 1093},
    {"MIN", Fn::MIN, 2, 2, 1092},         {"DATE", Fn::DATE, 0, 0, 1121},
};

// Returns the string held in a slot. The variant is reset to an empty string only when it holds
// another type, so a slot that held text on the previous record keeps its capacity. Callers assign
// or clear rather than rely on old contents.
std::string& textSlot(rt::Value& v) {
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  return v.emplace<std::string>();
}

// A number argument as a count or position: truncated and clamped so that huge, negative
// or NaN arguments cannot overflow.
long long toCount(double d) {
  // NaN becomes 0. The ±4e9 clamp keeps the cast inside long long and still far above kMaxText, so
  // callers' own clamps decide. The cast truncates toward zero: 2.9 gives 2, -2.9 gives -2.
  if (std::isnan(d)) return 0;
  return static_cast<long long>(std::clamp(d, -4e9, 4e9));
}

double pow10(int e) {
  // The function-local static is filled once, on the first call, with 10^0 to 10^30. Exponents
  // outside that range fall back to std::pow.
  static const auto table = [] {
    std::array<double, 31> t{};
    double v = 1;
    for (double& x : t) {
      x = v;
      v *= 10;
    }
    return t;
  }();
  return e >= 0 && e <= 30 ? table[size_t(e)] : std::pow(10.0, e);
}

double roundHalfAway(double x, int dec) {
  double p = pow10(dec);
  double y = x * p;
  // At 4e15 and above the spacing between doubles nears 1, so nothing is left to round. NaN and
  // infinity fail the < test and come back unchanged.
  if (!(std::fabs(y) < 4e15)) return x;  // no fraction left to round (or not finite)
  // Nudge by a few units of the last place so that 1.005 (stored as 1.00499...) rounds
  // up, as decimal arithmetic would.
  y += std::copysign(std::fabs(y) * 4 * DBL_EPSILON, y);
  // std::round breaks ties away from zero. Example: 2.345 at 2 decimals scales to about 234.5, is
  // nudged up and rounds to 235, giving 2.35.
  double r = std::round(y) / p;
  // For example, -0.001 at two decimals would otherwise give -0.
  return r == 0 ? 0.0 : r;  // no negative zero
}

// The code page's case mappings as byte tables, built once.
using CaseTable = std::array<unsigned char, 256>;
// Both tables are filled once from rt::upperByte / rt::lowerByte, so UPPER() and LOWER() map each
// byte with one lookup.
const CaseTable& upperTable() {
  static const CaseTable t = [] {
    CaseTable m{};
    for (int i = 0; i < 256; ++i) m[size_t(i)] = rt::upperByte(static_cast<unsigned char>(i));
    return m;
  }();
  return t;
}
const CaseTable& lowerTable() {
  static const CaseTable t = [] {
    CaseTable m{};
    for (int i = 0; i < 256; ++i) m[size_t(i)] = rt::lowerByte(static_cast<unsigned char>(i));
    return m;
  }();
  return t;
}

// Drops leading blanks only; an empty or all-blank text gives "". It strips the right alignment
// that formatNumber adds before PADx pads the number.
std::string trimLeft(const std::string& s) {
  size_t i = s.find_first_not_of(' ');
  return i == std::string::npos ? std::string() : s.substr(i);
}

}  // namespace

// Exact match comes first, so a full name is never rejected as an ambiguous prefix. The comparison
// is byte-exact, so the name must arrive upper-cased, as lexer identifiers do. "SUBS" finds
// SUBSTR; "PAD" is too short and finds nothing.
const FnInfo* findFunction(std::string_view name) {
  for (const FnInfo& f : kFunctions)
    if (name == f.name) return &f;
  if (name.size() < 4) return nullptr;
  const FnInfo* found = nullptr;
  for (const FnInfo& f : kFunctions) {
    std::string_view full(f.name);
    if (full.size() > name.size() && full.substr(0, name.size()) == name) {
      if (found) return nullptr;  // ambiguous
      found = &f;
    }
  }
  return found;
}

// Returns the first entry for fn, so Fn::IIF reports as "IIF" even when written IF. Fn::None falls
// back to the first entry.
const FnInfo& functionInfo(Fn fn) {
  for (const FnInfo& f : kFunctions)
    if (f.fn == fn) return f;
  return kFunctions[0];
}

std::string formatNumber(double n, int len, int dec) {
  if (len < 1) return std::string();
  // Decimals are kept within the 0..30 range of the pow10 table. Non-finite numbers and magnitudes
  // of 1e300 or more print as len asterisks.
  dec = std::clamp(dec, 0, 30);
  if (!std::isfinite(n) || std::fabs(n) >= 1e300) return std::string(size_t(len), '*');
  double r = roundHalfAway(n, dec);
  char buf[400];
  int k;
  double scaled = std::fabs(r) * pow10(dec);
  // Below 9e15 the scaled value is a whole number that fits a 64-bit integer. Digits are written
  // least significant first and a '.' goes in after dec of them.
  if (scaled < 9e15) {
    // Exact in a 64-bit integer: write the digits directly (the common key case).
    auto digits = static_cast<unsigned long long>(std::llround(scaled));
    char tmp[40];
    int t = 0;
    do {
      tmp[t++] = char('0' + digits % 10);
      digits /= 10;
      if (t == dec) tmp[t++] = '.';
    } while (digits != 0 || t <= dec);
    // Continuing that trace, the leading '0' is added and the reversal prints "0.50". For 12.3 at
    // 1 decimal it writes "3.21", reversed to "12.3".
    if (dec > 0 && tmp[t - 1] == '.') tmp[t++] = '0';  // "0.50", not ".50"
    k = 0;
    if (r < 0) buf[k++] = '-';
    while (t > 0) buf[k++] = tmp[--t];
  } else {
    // Larger magnitudes go through printf. Below 1e300 that is at most 301 integer digits plus
    // sign, point and 30 decimals, which fits buf.
    k = std::snprintf(buf, sizeof buf, "%.*f", dec, r);
  }
  // Text wider than len becomes len asterisks: formatNumber(123456, 5, 0) gives "*****".
  if (k < 0 || k > len) return std::string(size_t(len), '*');
  std::string s(size_t(len - k), ' ');
  s.append(buf, size_t(k));
  return s;
}

double parseNumber(std::string_view s) {
  // Only a scanned prefix goes to strtod: blanks, an optional sign, digits, and an optional point
  // with digits. Exponents and trailing text are ignored: "12.5ABC" gives 12.5, "1E5" gives 1 and
  // "-.5" gives -0.5.
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  size_t start = i;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return 0;
  std::string num(s.substr(start, i - start));
  double v = std::strtod(num.c_str(), nullptr);
  // "-0" parses as negative zero, which becomes 0.
  return v == 0 ? 0.0 : v;
}

const rt::Value& Program::call(int n, const Node& node, Context& ctx) const {
  rt::Value& out = slots[n];
  const FnInfo& info = functionInfo(node.fn);
  // arg(i) evaluates the i-th argument node through ev and returns a reference to that node's own
  // slot. Each case reads an argument before overwriting out.
  auto argNode = [&](int i) { return args[node.first + i]; };
  auto arg = [&](int i) -> const rt::Value& { return ev(argNode(i), ctx); };
  // raiseEval returns the substitute value, which becomes the result, or throws AbortEval when the
  // handler answers Default.
  auto fail = [&]() -> const rt::Value& {
    out = raiseEval(rt::EG_ARG, info.subCode, info.name);
    return out;
  };
  // After the raise, evaluation is always abandoned whatever the handler answered, so the
  // oversized text is never built.
  auto overflow = [&](size_t len) {
    if (len > kMaxText) {
      raiseEval(rt::EG_STROVERFLOW, kSubOverflow, info.name);
      throw AbortEval{};
    }
  };

  switch (node.fn) {
    case Fn::UPPER:
    case Fn::LOWER: {
      const auto* s = std::get_if<std::string>(&arg(0));
      if (!s) return fail();
      // Both cases copy the text, then map each byte through the table; the length never changes.
      const CaseTable& table = node.fn == Fn::UPPER ? upperTable() : lowerTable();
      std::string& o = textSlot(out);
      o.assign(*s);
      for (char& c : o) c = static_cast<char>(table[static_cast<unsigned char>(c)]);
      return out;
    }
    case Fn::STR:
    case Fn::STRZERO: {
      const double* v = std::get_if<double>(&arg(0));
      if (!v) return fail();
      // The default width is the argument node's static numLen. Without one it is 10, plus dec+1
      // for the point and decimals: with 2 decimals that is 13.
      const Node& src = nodes[argNode(0)];
      int dec = src.numDec;
      int len = src.numLen > 0 ? src.numLen : 10 + (dec > 0 ? dec + 1 : 0);
      // An explicit length resets decimals to 0 unless a third argument follows: STR(3.7, 5) gives
      // "    4". A length of 0 gives "".
      if (node.count >= 2) {
        const double* l = std::get_if<double>(&arg(1));
        if (!l) return fail();
        len = int(std::clamp<long long>(toCount(*l), 0, (long long)kMaxText));
        dec = 0;
      }
      if (node.count >= 3) {
        const double* d = std::get_if<double>(&arg(2));
        if (!d) return fail();
        dec = int(std::clamp<long long>(toCount(*d), 0, 30));
      }
      std::string s = formatNumber(*v, len, dec);
      // Leading blanks become zeros and a minus sign moves to the front. STRZERO(-5, 4): "  -5"
      // becomes "00-5", then "0005", then "-005". Asterisk and empty results are left as they are.
      if (node.fn == Fn::STRZERO && !s.empty() && s[0] != '*') {
        size_t digit = s.find_first_not_of(' ');
        bool neg = digit != std::string::npos && s[digit] == '-';
        for (size_t i = 0; i < digit; ++i) s[i] = '0';
        if (neg) {
          s[digit] = '0';
          s[0] = '-';
        }
      }
      textSlot(out) = std::move(s);
      return out;
    }
    case Fn::DTOS:
    case Fn::DTOC: {
      const auto* d = std::get_if<rt::Date>(&arg(0));
      if (!d) return fail();
      textSlot(out) = node.fn == Fn::DTOS ? rt::dtos(*d) : rt::formatDate(*d);
      return out;
    }
    case Fn::SUBSTR:
    case Fn::LEFT:
    case Fn::RIGHT: {
      const auto* s = std::get_if<std::string>(&arg(0));
      const double* a = std::get_if<double>(&arg(1));
      if (!s || !a) return fail();
      long long size = (long long)s->size();
      long long from = 0, count = 0;
      if (node.fn == Fn::SUBSTR) {
        long long start = toCount(*a);
        // A negative start counts from the end: on 5 bytes, -2 gives start 4 (the last two bytes).
        // Very negative starts clamp to 1, and 0 is treated as 1.
        if (start < 0) start = std::max(size + start + 1, 1LL);  // counted from the end
        if (start == 0) start = 1;
        from = start - 1;
        count = size - from;
        if (node.count == 3) {
          const double* c = std::get_if<double>(&arg(2));
          if (!c) return fail();
          // A third argument can only shorten the remainder. A negative count, or a start past the
          // end, gives "".
          count = std::min(count, toCount(*c));
        }
      } else {
        // LEFT and RIGHT clamp the count to 0..size: RIGHT("ABCDE", 2) starts at offset 3 and
        // gives "DE".
        count = std::clamp(toCount(*a), 0LL, size);
        from = node.fn == Fn::LEFT ? 0 : size - count;
      }
      std::string& o = textSlot(out);
      if (from >= size || count <= 0) o.clear();
      else o.assign(*s, size_t(from), size_t(count));
      return out;
    }
    case Fn::LTRIM:
    case Fn::RTRIM:
    case Fn::TRIM:
    case Fn::ALLTRIM: {
      const auto* s = std::get_if<std::string>(&arg(0));
      if (!s) return fail();
      // Only spaces are trimmed, not tabs; RTRIM and TRIM behave the same.
      size_t b = 0, e = s->size();
      if (node.fn == Fn::LTRIM || node.fn == Fn::ALLTRIM)
        while (b < e && (*s)[b] == ' ') ++b;
      if (node.fn != Fn::LTRIM)
        while (e > b && (*s)[e - 1] == ' ') --e;
      textSlot(out).assign(*s, b, e - b);
      return out;
    }
    case Fn::PADL:
    case Fn::PADR:
    case Fn::PADC: {
      const rt::Value& v = arg(0);
      std::string text;
      // Numbers are formatted at width 40 with the argument node's static decimals, then
      // left-trimmed; dates use rt::formatDate. Other types raise the argument error.
      if (const auto* s = std::get_if<std::string>(&v)) text = *s;
      else if (const double* d = std::get_if<double>(&v))
        text = trimLeft(formatNumber(*d, 40, nodes[argNode(0)].numDec));
      else if (const auto* dt = std::get_if<rt::Date>(&v)) text = rt::formatDate(*dt);
      else return fail();
      const double* w = std::get_if<double>(&arg(1));
      if (!w) return fail();
      char fill = ' ';
      if (node.count == 3) {
        const auto* f = std::get_if<std::string>(&arg(2));
        if (!f) return fail();
        // The fill is the first byte of the third argument; an empty third argument keeps the
        // blank.
        if (!f->empty()) fill = (*f)[0];
      }
      long long width = std::max(toCount(*w), 0LL);
      // The width is checked against kMaxText before any text is built.
      overflow(size_t(width));
      std::string& o = textSlot(out);
      if ((long long)text.size() >= width) {
        o.assign(text, 0, size_t(width));  // cut to the width, keeping the left part
        return out;
      }
      size_t pad = size_t(width) - text.size();
      // PADC puts the smaller half on the left: a padding of 5 gives 2 on the left and 3 on the
      // right.
      size_t left = node.fn == Fn::PADL ? pad : node.fn == Fn::PADR ? 0 : pad / 2;
      o.assign(left, fill);
      o.append(text);
      o.append(pad - left, fill);
      return out;
    }
    case Fn::IIF: {
      const auto* c = std::get_if<bool>(&arg(0));
      if (!c) return fail();
      // The condition must be logical. The chosen argument's own slot is returned instead of being
      // copied into out.
      return arg(*c ? 1 : 2);  // only the chosen branch is evaluated
    }
    case Fn::VAL: {
      const auto* s = std::get_if<std::string>(&arg(0));
      if (!s) return fail();
      out = parseNumber(*s);
      return out;
    }
    case Fn::CTOD: {
      const auto* s = std::get_if<std::string>(&arg(0));
      if (!s) return fail();
      // Text that rt::parseDate cannot read gives whatever date that function returns for it; no
      // error is raised here.
      out = rt::parseDate(*s);
      return out;
    }
    case Fn::YEAR:
    case Fn::MONTH:
    case Fn::DAY: {
      const auto* d = std::get_if<rt::Date>(&arg(0));
      if (!d) return fail();
      int y = 0, m = 0, dd = 0;
      // The date's day number is split into year, month and day through rt::civilDate.
      rt::civilDate(d->jd, y, m, dd);
      out = double(node.fn == Fn::YEAR ? y : node.fn == Fn::MONTH ? m : dd);
      return out;
    }
    case Fn::DELETED:
      // DELETED() and RECNO() ask the context about its current record.
      out = ctx.deleted();
      return out;
    case Fn::RECNO:
      out = double(ctx.recno());
      return out;
    case Fn::EMPTY: {
      const rt::Value& v = arg(0);
      // EMPTY never raises. Text of only blanks, tabs, CR or LF, zero, an empty date and .F. are
      // empty. Nil and any other type also count as empty.
      bool empty = true;
      if (const auto* s = std::get_if<std::string>(&v))
        empty = s->find_first_not_of(" \t\r\n") == std::string::npos;
      else if (const double* d = std::get_if<double>(&v)) empty = *d == 0;
      else if (const auto* dt = std::get_if<rt::Date>(&v)) empty = dt->empty();
      else if (const bool* b = std::get_if<bool>(&v)) empty = !*b;
      out = empty;
      return out;
    }
    case Fn::LEN: {
      const auto* s = std::get_if<std::string>(&arg(0));
      if (!s) return fail();
      out = double(s->size());
      return out;
    }
    case Fn::AT: {
      const auto* needle = std::get_if<std::string>(&arg(0));
      const auto* hay = std::get_if<std::string>(&arg(1));
      if (!needle || !hay) return fail();
      // Gives the 1-based position of the first occurrence, or 0 when absent: AT("C", "ABC") is 3.
      // An empty needle gives 0.
      size_t p = needle->empty() ? std::string::npos : hay->find(*needle);
      out = p == std::string::npos ? 0.0 : double(p + 1);
      return out;
    }
    case Fn::SPACE: {
      const double* c = std::get_if<double>(&arg(0));
      if (!c) return fail();
      // A negative count gives "". The size is checked before the text is allocated.
      long long count = std::max(toCount(*c), 0LL);
      overflow(size_t(count));
      textSlot(out).assign(size_t(count), ' ');
      return out;
    }
    case Fn::REPLICATE: {
      const auto* s = std::get_if<std::string>(&arg(0));
      const double* c = std::get_if<double>(&arg(1));
      if (!s || !c) return fail();
      long long count = std::max(toCount(*c), 0LL);
      // The product of length and count is compared here. The overflow lambda receives kMaxText+1
      // to trip it, or 0 to pass.
      if (!s->empty() && count > 0) overflow(s->size() * size_t(count) > kMaxText ? kMaxText + 1 : 0);
      std::string& o = textSlot(out);
      o.clear();
      if (!s->empty())
        for (long long i = 0; i < count; ++i) o.append(*s);
      return out;
    }
    case Fn::CHR: {
      const double* c = std::get_if<double>(&arg(0));
      if (!c) return fail();
      // Only the low 8 bits of the truncated number are kept, so CHR(321) gives the same byte as
      // CHR(65).
      textSlot(out).assign(1, static_cast<char>(toCount(*c) & 0xFF));
      return out;
    }
    case Fn::ASC: {
      const auto* s = std::get_if<std::string>(&arg(0));
      if (!s) return fail();
      // The byte is read unsigned, giving 0..255; empty text gives 0.
      out = s->empty() ? 0.0 : double(static_cast<unsigned char>((*s)[0]));
      return out;
    }
    case Fn::INT:
    case Fn::ABS: {
      const double* d = std::get_if<double>(&arg(0));
      if (!d) return fail();
      // INT truncates toward zero: INT(-2.7) is -2. A zero result is stored as positive zero.
      double r = node.fn == Fn::INT ? std::trunc(*d) : std::fabs(*d);
      out = r == 0 ? 0.0 : r;
      return out;
    }
    case Fn::ROUND: {
      const double* d = std::get_if<double>(&arg(0));
      const double* p = std::get_if<double>(&arg(1));
      if (!d || !p) return fail();
      // Places are clamped to -15..15, and non-finite numbers pass through. Negative places round
      // to tens, hundreds and so on: ROUND(1250, -2) divides to 12.5, rounds to 13 and gives 1300.
      int places = int(std::clamp<long long>(toCount(*p), -15, 15));
      if (!std::isfinite(*d)) out = *d;
      else if (places >= 0) out = roundHalfAway(*d, places);
      else {
        double f = std::pow(10.0, -places);
        out = roundHalfAway(*d / f, 0) * f;
      }
      return out;
    }
    case Fn::MAX:
    case Fn::MIN: {
      const rt::Value& a = arg(0);
      const rt::Value& b = arg(1);
      bool wantMax = node.fn == Fn::MAX;
      // The first argument's type decides: both must be numbers or both dates. Text and mixed
      // types raise the argument error.
      if (const double* x = std::get_if<double>(&a)) {
        const double* y = std::get_if<double>(&b);
        if (!y) return fail();
        out = wantMax ? std::max(*x, *y) : std::min(*x, *y);
        return out;
      }
      if (const auto* x = std::get_if<rt::Date>(&a)) {
        const auto* y = std::get_if<rt::Date>(&b);
        if (!y) return fail();
        out = rt::Date{wantMax ? std::max(x->jd, y->jd) : std::min(x->jd, y->jd)};
        return out;
      }
      return fail();
    }
    case Fn::DATE:
      out = rt::today();
      return out;
    case Fn::None:
      break;
  }
  // Fn::None, and any function with no case above, ends in the argument error.
  return fail();
}

}  // namespace expr
