// Index keys of a table's records: the key bytes of a record buffer (a field bound by
// position, or a compiled key expression) and the tag's FOR condition.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "expr/expr.h"
#include "rt/value.h"

namespace engine {

class Table;

namespace cdx {

// The key type and length a key value gives ("C" length, "N"/"D"/"T" 8, "L" 1); type 0
// when the value cannot be a key. `widthError` tells an empty text from another kind.
struct KeyShape {
  char type = 0;
  int len = 0;
  bool widthError = false;
};
KeyShape shapeOfValue(const rt::Value& v);

// Writes the key bytes of `v` for a key of `type` and `len` into out (len bytes): text
// padded with blanks or cut, numbers and dates as sortable doubles, logicals "T"/"F".
// A value of another kind than the key's gives the pad bytes.
void valueToKey(const rt::Value& v, char type, int len, char* out);

// Makes the key and the FOR result of record buffers of one table.
class KeyMaker {
 public:
  // A key bound to the table's field `field` (0-based); shape from the blank record.
  static std::unique_ptr<KeyMaker> forField(const Table& table, int field);
  // A key compiled from text (with an optional FOR condition), as read from a CDX file.
  // Returns nullptr when compiling failed and the handler answered Default.
  static std::unique_ptr<KeyMaker> forExpression(const Table& table, const std::string& keyText,
                                                 const std::string& forText);
  ~KeyMaker();
  // The fields of the table (0-based, ascending) that an expression text names, as a
  // key or condition over the table resolves them; {} when the text does not compile.
  static std::vector<int> fieldsNamed(const Table& table, const std::string& text);

  // Shape of the key evaluated on the blank record.
  const KeyShape& blankShape() const { return blank_; }
  // Fixes the key's type and length (the tag's own length when read from a file).
  void setShape(char type, int len) { type_ = type; len_ = len; }
  char type() const { return type_; }
  // The type letter of the field the key is bound to, when the key is one field; 0 else.
  char boundFieldType() const { return field_ >= 0 ? fieldType_ : 0; }
  int len() const { return len_; }
  bool hasCondition() const { return cond_ != nullptr; }

  // Key bytes (len() of them) of a record buffer.
  void key(const char* rec, uint32_t recno, char* out);
  // True when the record is in the tag (no condition, or the condition holds).
  bool passes(const char* rec, uint32_t recno);

 private:
  class RecContext;
  KeyMaker(const Table& table);
  void computeBlankShape();

  const Table& table_;
  int field_ = -1;        // bound field, or -1 for an expression
  char fieldType_ = 0;
  std::unique_ptr<RecContext> ctx_;
  std::unique_ptr<expr::Expr> expr_;
  std::unique_ptr<expr::Expr> cond_;
  rt::Value scratch_;
  KeyShape blank_;
  char type_ = 0;
  int len_ = 0;
};

}  // namespace cdx
}  // namespace engine
