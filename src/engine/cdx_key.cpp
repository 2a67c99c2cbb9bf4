/*
 * Turns record buffers and values into the fixed-length key bytes of an index tag, and evaluates
 * the tag's FOR condition. A KeyMaker is built either bound to one field or around a compiled key
 * expression, and either way it evaluates the key once on a blank record to fix its type and
 * length; CdxTag then replaces that shape with the tag's own through setShape. For each record,
 * key() copies character fields and decodes timestamp fields straight from the buffer, and sends
 * every other value through valueToKey, which pads and encodes by type. RecContext shows one
 * record buffer to compiled expressions and can record each field a compile resolves.
 */
#include "engine/cdx_key.h"

#include <algorithm>
#include <cstring>

#include "engine/cdx_format.h"
#include "engine/dbf_table.h"
#include "rt/codepage.h"

namespace engine::cdx {

// An empty string gives type 0 with widthError set, and text longer than kMaxKeyLen is cut to that
// length. Any kind other than text, double, Date or bool leaves type 0.
KeyShape shapeOfValue(const rt::Value& v) {
  KeyShape s;
  if (const auto* t = std::get_if<std::string>(&v)) {
    if (t->empty()) {
      s.widthError = true;
    } else {
      s.type = 'C';
      s.len = int(std::min<size_t>(t->size(), kMaxKeyLen));
    }
  } else if (std::holds_alternative<double>(v)) {
    s.type = 'N';
    s.len = 8;
  } else if (std::holds_alternative<rt::Date>(v)) {
    s.type = 'D';
    s.len = 8;
  } else if (std::holds_alternative<bool>(v)) {
    s.type = 'L';
    s.len = 1;
  }
  return s;
}

void valueToKey(const rt::Value& v, char type, int len, char* out) {
  const char pad = padByte(type);
  // Filling the whole key with the pad byte first means a value of the wrong kind, or an unknown
  // type, leaves only pad bytes, and short text keeps a padded tail.
  std::memset(out, pad, size_t(len));
  unsigned char num[8];
  switch (type) {
    case 'C':
      if (const auto* t = std::get_if<std::string>(&v))
        std::memcpy(out, t->data(), std::min(t->size(), size_t(len)));
      return;
    // A Date is keyed by its jd member as a double, so 'D', 'T' and 'N' keys share one number
    // encoding. Only the first min(8, len) encoded bytes are copied.
    case 'N': case 'D': case 'T': {
      double d = 0;
      if (const auto* n = std::get_if<double>(&v)) d = *n;
      else if (const auto* dt = std::get_if<rt::Date>(&v)) d = dt->jd;
      else return;
      encodeNumber(d, num);
      std::memcpy(out, num, std::min<size_t>(8, size_t(len)));
      return;
    }
    case 'L':
      if (const auto* b = std::get_if<bool>(&v)) out[0] = *b ? 'T' : 'F';
      return;
    default:
      return;
  }
}

// Context over one record buffer of the table: field values, deletion flag, number.
class KeyMaker::RecContext : public expr::Context {
 public:
  explicit RecContext(const Table& t) : table_(t) {}
  void set(const char* rec, uint32_t recno) { rec_ = rec; recno_ = recno; }
  // Every field a compile resolves is added to `seen`.
  void recordInto(std::vector<int>* seen) { seen_ = seen; }

  // An alias matches only the base name of the table's path, compared case-insensitively; any
  // other alias or an unknown name resolves to nothing. seen_ gets every resolution, including
  // repeats.
  std::optional<int> fieldIndex(std::string_view alias, std::string_view name) override {
    if (!alias.empty() && rt::upper(alias) != rt::upper(baseName(table_.path())))
      return std::nullopt;
    const int i = table_.fieldIndex(name);
    if (i < 0) return std::nullopt;
    if (seen_) seen_->push_back(i);
    return i;
  }
  rt::Value field(int index) override { return table_.valueOf(rec_, index); }
  int fieldLength(int index) override { return table_.fields()[size_t(index)].len; }
  int fieldDecimals(int index) override { return table_.fields()[size_t(index)].dec; }
  bool aliasExists(std::string_view alias) override {
    return rt::upper(alias) == rt::upper(baseName(table_.path()));
  }
  // With no buffer set yet, the record counts as not deleted.
  bool deleted() override { return rec_ && rec_[0] == '*'; }
  uint32_t recno() override { return recno_; }

 private:
  const Table& table_;
  const char* rec_ = nullptr;
  uint32_t recno_ = 0;
  std::vector<int>* seen_ = nullptr;
};

// Compiles only to collect the fields that get resolved, e.g. resolutions 3, 1, 3 give {1, 3}. A
// failed compile returns {} even when some fields were seen before it failed.
std::vector<int> KeyMaker::fieldsNamed(const Table& table, const std::string& text) {
  std::vector<int> seen;
  if (text.empty()) return seen;
  RecContext ctx(table);
  ctx.recordInto(&seen);
  if (!expr::compile(text, ctx)) return {};
  std::sort(seen.begin(), seen.end());
  seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
  return seen;
}

KeyMaker::KeyMaker(const Table& table) : table_(table) {}
KeyMaker::~KeyMaker() = default;

std::unique_ptr<KeyMaker> KeyMaker::forField(const Table& table, int field) {
  std::unique_ptr<KeyMaker> k(new KeyMaker(table));
  k->field_ = field;
  k->fieldType_ = table.fields()[size_t(field)].type;
  k->computeBlankShape();
  k->type_ = k->blank_.type;
  k->len_ = k->blank_.len;
  return k;
}

std::unique_ptr<KeyMaker> KeyMaker::forExpression(const Table& table, const std::string& keyText,
                                                  const std::string& forText) {
  // Key and condition are compiled against one shared context, and a failure in either gives
  // nullptr.
  std::unique_ptr<KeyMaker> k(new KeyMaker(table));
  k->ctx_ = std::make_unique<RecContext>(table);
  k->expr_ = expr::compile(keyText, *k->ctx_);
  if (!k->expr_) return nullptr;
  if (!forText.empty()) {
    k->cond_ = expr::compile(forText, *k->ctx_);
    if (!k->cond_) return nullptr;
  }
  // A key that is one field reference reads the field directly.
  if (auto f = k->expr_->singleField()) {
    k->field_ = *f;
    k->fieldType_ = table.fields()[size_t(*f)].type;
  }
  k->computeBlankShape();
  k->type_ = k->blank_.type;
  k->len_ = k->blank_.len;
  return k;
}

// Timestamp fields ('T' or '@') get type 'T' length 8 without any evaluation. Otherwise the blank
// record is evaluated, and an expression sees record number recCount() + 1.
void KeyMaker::computeBlankShape() {
  std::vector<char> blank(size_t(std::max(1, table_.recordLen())));
  table_.blankRecord(blank.data());
  if (field_ >= 0 && (fieldType_ == 'T' || fieldType_ == '@')) {
    blank_ = KeyShape{'T', 8, false};
    return;
  }
  rt::Value v;
  if (field_ >= 0) {
    v = table_.valueOf(blank.data(), field_);
  } else {
    ctx_->set(blank.data(), table_.recCount() + 1);
    v = expr_->eval(*ctx_);
  }
  blank_ = shapeOfValue(v);
}

void KeyMaker::key(const char* rec, uint32_t recno, char* out) {
  if (field_ >= 0) {
    const FieldInfo& f = table_.fields()[size_t(field_)];
    // A 'C' or 'V' field under a 'C' key is copied raw and cut or blank-filled to the key length,
    // e.g. a 6-byte field under a 10-byte key gives 6 bytes and 4 spaces.
    if (type_ == 'C' && (f.type == 'C' || f.type == 'V')) {
      const size_t n = std::min(size_t(f.len), size_t(len_));
      std::memcpy(out, rec + f.offset, n);
      if (n < size_t(len_)) std::memset(out + n, ' ', size_t(len_) - n);
      return;
    }
    if (type_ == 'T' && f.len >= 8) {
      // Julian day and milliseconds of the day, both little-endian.
      const int32_t jd = int32_t(getLE32(rec + f.offset));
      const uint32_t ms = getLE32(rec + f.offset + 4);
      unsigned char num[8];
      // The day and milliseconds become one fractional day, e.g. jd 2451545 with ms 43200000 gives
      // 2451545.5 before encoding.
      encodeNumber(double(jd) + double(ms) / 86400000.0, num);
      std::memcpy(out, num, 8);
      return;
    }
    // Every other case goes through a Value in scratch_, which each call reuses.
    scratch_ = table_.valueOf(rec, field_);
  } else {
    ctx_->set(rec, recno);
    expr_->evalInto(*ctx_, scratch_);
  }
  valueToKey(scratch_, type_, len_, out);
}

bool KeyMaker::passes(const char* rec, uint32_t recno) {
  // With no condition every record is in the tag.
  if (!cond_) return true;
  ctx_->set(rec, recno);
  return cond_->evalLogical(*ctx_);
}

}  // namespace engine::cdx
