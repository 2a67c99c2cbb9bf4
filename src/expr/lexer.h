// Splits an expression text into tokens. Identifiers and word operators ignore letter
// case; text literals keep their bytes exactly.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "rt/value.h"

namespace expr {

enum class Tok {
  End, Number, Text, Logical, Date, Ident,
  LParen, RParen, Comma, Arrow,
  Plus, Minus, Star, Slash, Percent, Power,
  Eq, ExactEq, Ne, Lt, Le, Gt, Ge, Dollar,
  And, Or, Not,
  Bad,  // a byte or literal that is not valid here
};

struct Token {
  Tok kind = Tok::End;
  size_t pos = 0;        // offset in the text
  std::string text;      // identifier (upper case) or text literal contents
  double number = 0;     // number literal
  int decimals = 0;      // digits after the point in a number literal
  bool logical = false;  // .T./.F.
  rt::Date date;         // date literal
};

class Lexer {
 public:
  explicit Lexer(std::string_view src) : src_(src) {}
  // The next token; Tok::Bad for anything that cannot start a token, an unterminated
  // text literal or an impossible date literal.
  Token next();

 private:
  Token number(size_t start);
  Token dateLiteral(size_t start);
  Token dotWord(size_t start);

  std::string_view src_;
  size_t pos_ = 0;
};

}  // namespace expr
