/*
 * Turns an expression text into tokens one at a time. next() skips blanks, tabs and line breaks,
 * then looks at the first byte: digits go to number(), a point not followed by a digit goes to
 * dotWord() for .T./.AND. words, a brace goes to dateLiteral(), and identifiers, quoted text and
 * operators are handled inline. The lexer holds only a view of the text and a read position, so
 * the text must outlive it, and each call moves the position past the token it returns.
 */
#include "expr/lexer.h"

#include <cmath>
#include <cstdlib>

#include "rt/codepage.h"
#include "rt/dates.h"

namespace expr {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
// Names are ASCII letters, digits and '_', plus the code page's accented letters (a
// field named AÑO written by another program).
bool isIdentStart(char c) {
  // Bytes at or above 0x80 count only when the code page calls them letters, so other high bytes
  // come back as Bad tokens.
  auto b = static_cast<unsigned char>(c);
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
         (b >= 0x80 && (rt::isUpperLetter(b) || rt::isLowerLetter(b)));
}
bool isIdentChar(char c) { return isIdentStart(c) || isDigit(c); }
char asciiUpper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
// Identifiers are upper-cased through the code page, so a field written as "año" matches AÑO. Dot
// words use asciiUpper and only need ASCII.
char nameUpper(char c) { return static_cast<char>(rt::upperByte(static_cast<unsigned char>(c))); }

Token make(Tok k, size_t pos) {
  Token t;
  t.kind = k;
  t.pos = pos;
  return t;
}

}  // namespace

Token Lexer::next() {
  while (pos_ < src_.size() &&
         (src_[pos_] == ' ' || src_[pos_] == '\t' || src_[pos_] == '\r' || src_[pos_] == '\n'))
    ++pos_;
  size_t start = pos_;
  if (pos_ >= src_.size()) return make(Tok::End, start);
  char c = src_[pos_];
  char d = pos_ + 1 < src_.size() ? src_[pos_ + 1] : '\0';

  // A point followed by a digit starts a number (".5"); any other point opens a dot word.
  if (isDigit(c) || (c == '.' && isDigit(d))) return number(start);
  if (c == '.') return dotWord(start);
  if (isIdentStart(c)) {
    Token t = make(Tok::Ident, start);
    while (pos_ < src_.size() && isIdentChar(src_[pos_])) t.text += nameUpper(src_[pos_++]);
    return t;
  }
  // There is no escape, so the text ends at the first matching closing byte and a literal cannot
  // hold its own delimiter. An unterminated literal consumes the rest of the text and yields Bad.
  if (c == '"' || c == '\'' || c == '[') {
    char close = c == '[' ? ']' : c;
    size_t end = src_.find(close, pos_ + 1);
    if (end == std::string_view::npos) {
      pos_ = src_.size();
      return make(Tok::Bad, start);
    }
    Token t = make(Tok::Text, start);
    t.text.assign(src_.substr(pos_ + 1, end - pos_ - 1));
    pos_ = end + 1;
    return t;
  }
  if (c == '{') return dateLiteral(start);

  // pos_ is now past the first byte; two() also skips the second. Examples: "->" is the alias
  // arrow, "**" and "^" are both Power, and "#", "!=" and "<>" are all Ne.
  ++pos_;
  auto two = [&](Tok k) {
    ++pos_;
    return make(k, start);
  };
  switch (c) {
    case '(': return make(Tok::LParen, start);
    case ')': return make(Tok::RParen, start);
    case ',': return make(Tok::Comma, start);
    case '+': return make(Tok::Plus, start);
    case '-': return d == '>' ? two(Tok::Arrow) : make(Tok::Minus, start);
    case '*': return d == '*' ? two(Tok::Power) : make(Tok::Star, start);
    case '/': return make(Tok::Slash, start);
    case '%': return make(Tok::Percent, start);
    case '^': return make(Tok::Power, start);
    case '$': return make(Tok::Dollar, start);
    case '#': return make(Tok::Ne, start);
    case '=': return d == '=' ? two(Tok::ExactEq) : make(Tok::Eq, start);
    case '!': return d == '=' ? two(Tok::Ne) : make(Tok::Not, start);
    case '<':
      if (d == '=') return two(Tok::Le);
      if (d == '>') return two(Tok::Ne);
      return make(Tok::Lt, start);
    case '>': return d == '=' ? two(Tok::Ge) : make(Tok::Gt, start);
    default: return make(Tok::Bad, start);
  }
}

// The integer part is built digit by digit; there is no exponent form, so "1E5" lexes as 1
// followed by the identifier E5. decimals records the digits after the point for STR() widths.
Token Lexer::number(size_t start) {
  Token t = make(Tok::Number, start);
  double v = 0;
  while (pos_ < src_.size() && isDigit(src_[pos_])) v = v * 10 + (src_[pos_++] - '0');
  // A point belongs to the number only when a digit follows ("1.AND." is 1 .AND.).
  if (pos_ + 1 < src_.size() && src_[pos_] == '.' && isDigit(src_[pos_ + 1])) {
    ++pos_;
    std::string frac;
    while (pos_ < src_.size() && isDigit(src_[pos_])) frac += src_[pos_++];
    t.decimals = int(frac.size());
    // Parse the whole literal at once so that 0.1 is the nearest double to 0.1.
    std::string whole(src_.substr(start, pos_ - start));
    v = std::strtod(whole.c_str(), nullptr);
  }
  t.number = v;
  return t;
}

Token Lexer::dotWord(size_t start) {
  // .T. .F. .Y. .N. .AND. .OR. .NOT.
  size_t end = src_.find('.', pos_ + 1);
  // The closing point must lie at most 5 bytes past the opening one, so at most four letters fit:
  // ".NOT." has it 4 bytes on. When it does not, only the first point is consumed and Bad is
  // returned.
  if (end == std::string_view::npos || end - pos_ > 5) {
    ++pos_;
    return make(Tok::Bad, start);
  }
  std::string w;
  for (size_t i = pos_ + 1; i < end; ++i) w += asciiUpper(src_[i]);
  pos_ = end + 1;
  if (w == "T" || w == "Y" || w == "F" || w == "N") {
    Token t = make(Tok::Logical, start);
    t.logical = (w == "T" || w == "Y");
    return t;
  }
  if (w == "AND") return make(Tok::And, start);
  if (w == "OR") return make(Tok::Or, start);
  if (w == "NOT") return make(Tok::Not, start);
  return make(Tok::Bad, start);
}

Token Lexer::dateLiteral(size_t start) {
  // {^yyyy-mm-dd} (also with '/' or '.'), and the empty date {} or {//} / {--}.
  size_t end = src_.find('}', pos_);
  if (end == std::string_view::npos) {
    pos_ = src_.size();
    return make(Tok::Bad, start);
  }
  std::string_view body = src_.substr(pos_ + 1, end - pos_ - 1);
  pos_ = end + 1;
  Token t = make(Tok::Date, start);
  bool blank = true;
  for (char ch : body)
    if (ch != ' ' && ch != '/' && ch != '-' && ch != '.') blank = false;
  // A body made only of blanks, slashes, dashes and points gives the default (empty) date.
  if (blank) return t;  // empty date
  size_t i = 0;
  while (i < body.size() && body[i] == ' ') ++i;
  if (i >= body.size() || body[i] != '^') return make(Tok::Bad, start);
  ++i;
  int parts[3] = {0, 0, 0};
  for (int p = 0; p < 3; ++p) {
    while (i < body.size() && body[i] == ' ') ++i;
    size_t digits = 0;
    // Each part takes at most four digits. Any of '-', '/' or '.' may separate the parts, and
    // blanks are allowed around them.
    while (i < body.size() && isDigit(body[i]) && digits < 4) {
      parts[p] = parts[p] * 10 + (body[i++] - '0');
      ++digits;
    }
    if (digits == 0) return make(Tok::Bad, start);
    while (i < body.size() && body[i] == ' ') ++i;
    if (p < 2) {
      if (i >= body.size() || (body[i] != '-' && body[i] != '/' && body[i] != '.'))
        return make(Tok::Bad, start);
      ++i;
    }
  }
  if (i != body.size()) return make(Tok::Bad, start);
  int32_t jd = rt::julianDay(parts[0], parts[1], parts[2]);
  // A zero from rt::julianDay is rejected as an impossible date.
  if (jd == 0) return make(Tok::Bad, start);
  t.date = rt::Date{jd};
  return t;
}

}  // namespace expr
