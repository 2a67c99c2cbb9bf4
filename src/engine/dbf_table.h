// One open DBF table with its FPT memo file: header and field layout, one record
// buffer with positioned reads and writes, value reading and writing by field type.
//
// Raw access for readers of many records (index builds, record transfer):
//   recCount(), recordLen(), fields()[i].offset/len/type/dec,
//   readRaw(recno, buf), readRawBlock(first, count, buf), valueOf(buf, field).
// These read the file as stored: call flush() first so the current record's pending
// change is on disk.
//
// Source files: dbf_header.cpp (open, create, header and descriptors), dbf_records.cpp
// (record buffer, reads with read-ahead, writes), dbf_values.cpp (field values),
// dbf_table.cpp (table operations).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/db.h"
#include "engine/file.h"
#include "engine/fpt_memo.h"
#include "rt/value.h"

namespace engine {

// Layout of one field as the table stores it.
struct FieldInfo {
  std::string name;       // as stored (trailing zero bytes dropped)
  char type = 'C';        // stored type letter
  int len = 0;            // length in the record (C and V: low + 256 * high byte)
  int dec = 0;            // decimals (0 for C and V)
  int offset = 0;         // offset in the record; the deletion byte is offset 0
  uint8_t flags = 0;      // descriptor byte 18
  bool hidden = false;    // the "_NullFlags" field (type '0'): not reported by DBSTRUCT
  uint32_t autoNext = 0;  // auto-increment next value (types + and ^)
  uint8_t autoStep = 0;
  // Bits of the hidden "_NullFlags" field (Visual FoxPro): the field is null, and (V, Q)
  // the value is shorter than the field; -1 when the field has no such bit.
  int nullBit = -1;
  int varBit = -1;
};

// True for the memo-type letters M, P, W, G.
bool isMemoType(char type);
// True for a field that takes the table's next value when a record is appended: the
// types + and ^, and an I field flagged auto-increment (descriptor flags 0x0C).
bool isAutoIncrement(const FieldInfo& f);

// Observer of record writes, for index maintenance. beforeWrite is called while the
// record as stored is still on disk (not for a record appended and not yet stored);
// afterWrite once the new contents are on disk.
class RecordListener {
 public:
  virtual ~RecordListener() = default;
  virtual void beforeWrite(uint32_t recno) = 0;
  virtual void afterWrite(uint32_t recno) = 0;
  // False while nothing needs to see record writes as they happen (no open order):
  // appended records may then be written in batches.
  virtual bool observing() const { return true; }
};

class Table {
 public:
  // Opens a table file (the exact path given). Raises the open errors (DBFCDX 1001
  // open, 1002 memo open, 1010 short file, 1012 corruption) and returns nullptr when
  // the handler answered Default. The structural index is the work area's concern.
  static std::unique_ptr<Table> open(const std::string& path, bool shared, bool readOnly);

  // Creates a table by the structure rules (DBCREATE); the path gets ".dbf" when it has
  // no extension. True when created; false when stopped without an error (empty name,
  // record too long) or after an error the handler defaulted. The table stays closed.
  static bool create(const std::string& path, const Structure& s, const TableFormat& format = {});

  ~Table();
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  // Writes what is pending and closes the files; false on a write error.
  bool close();

  const std::string& path() const { return file_.path(); }
  std::string memoPath() const { return memo_.isOpen() ? memo_.path() : std::string(); }
  bool hasMemoFile() const { return memo_.isOpen(); }
  // Memo fields can be written only into a memo file of the FPT kind.
  bool memoWritable() const { return memo_.isOpen() && !memo_.isDbt(); }
  bool isShared() const { return shared_; }
  bool isReadOnly() const { return readOnly_; }
  uint8_t version() const { return version_; }
  // The code-page mark and whether the table is a Visual FoxPro one (versions 0x30-0x32).
  TableFormat format() const;

  // ---- layout ----
  uint32_t recCount() const { return count_; }
  int headerLen() const { return headerLen_; }
  int recordLen() const { return recordLen_; }
  // Every field in descriptor order, a hidden "_NullFlags" last.
  const std::vector<FieldInfo>& fields() const { return fields_; }
  // Number of reported fields (FCOUNT): hidden ones excluded.
  int fieldCount() const { return visible_; }
  // 0-based index of a reported field by name (letter case ignored); -1 when none.
  int fieldIndex(std::string_view name) const;
  // The reported structure (DBSTRUCT rows).
  Structure structure() const;
  bool hasMemoFields() const;

  // ---- raw records as stored ----
  // Reads record `recno` (1-based) into buf (recordLen() bytes); false beyond the file.
  bool readRaw(uint32_t recno, char* buf) const;
  // Reads up to `count` consecutive records from `first` into buf (count * recordLen()
  // bytes); returns the number of whole records read.
  uint32_t readRawBlock(uint32_t first, uint32_t count, char* buf) const;
  // The value of field `field` (0-based) in a record buffer; memo fields are read from
  // the memo file (a corrupt memo pointer raises and gives the empty text).
  rt::Value valueOf(const char* rec, int field) const;
  // Whether field `field` (0-based) of a record buffer is null: its bit in the hidden
  // "_NullFlags" field is set.
  bool isNull(const char* rec, int field) const;
  // The field's bytes inside a record buffer.
  std::string_view rawField(const char* rec, int field) const {
    const FieldInfo& f = fields_[size_t(field)];
    return std::string_view(rec + f.offset, size_t(f.len));
  }
  // Writes `count` whole records as stored over records first .. first + count - 1 (all
  // within the file), straight to the file without listener calls; the read-ahead and the
  // current record's buffer follow. REQUIRES: no pending change (call writePending()).
  bool writeRawBlock(uint32_t first, uint32_t count, const char* buf);
  // A blank record (every field empty) in buf (recordLen() bytes).
  void blankRecord(char* buf) const;

  // ---- current record ----
  uint32_t recno() const { return recno_; }
  bool atEof() const { return recno_ == 0 || recno_ > count_; }
  const char* record() const { return buf_.data(); }
  bool deleted() const { return buf_[0] == '*'; }
  // Makes record `recno` current after writing the pending change; 0 or a number
  // beyond the count gives the end-of-file position (blank buffer, recno count + 1).
  bool goTo(uint32_t recno);
  // Re-reads the current record after writing the pending change.
  bool reload() { return goTo(recno_); }
  rt::Value get(int field) const { return valueOf(buf_.data(), field); }
  // Stores a value by the value-writing rules; raises (1020 type, 1021 width, 1025
  // read-only, 1011 memo write) and returns false when the value was not stored.
  bool put(int field, const rt::Value& v);
  // Whether put() would write `v` whole (numbers: the width with the sign and decimals).
  bool fits(int field, const rt::Value& v) const;
  // Stores the field's bytes unchanged (cut or zero-padded to the field length).
  bool putRaw(int field, std::string_view bytes);
  // Replaces the whole record buffer (byte-for-byte transfer); buf has recordLen() bytes.
  bool putRecord(const char* buf);
  bool setDeleted(bool on);
  // Sets the null and variable-length bits of field `to` in the current record from
  // those of field `from` of `src` in the record `rec` (false where `src` has none); the
  // variable-length bit only when `bytes` (the field's bytes were copied unchanged).
  // With `into`, the bits are set in that record buffer instead of the current record.
  void carryFieldBits(int to, const Table& src, const char* rec, int from, bool bytes,
                      char* into = nullptr);
  // Appends a blank record and makes it current; each auto-increment field takes its
  // next value, which then advances by the step. A next value past 2,147,483,647 refuses
  // the append with the limit error, nothing written.
  bool append();
  // The auto-increment fields (indices) whose values a record transfer brings: while
  // set, appended records keep what is written there, and each counter moves past the
  // value carried as the record is stored. Empty: every such field is stamped.
  void setCarriedAuto(std::vector<int> fields);
  // Appends `n` whole records as stored, straight to the file (no listener calls);
  // REQUIRES: no pending change.
  bool appendRawBlock(const char* recs, uint32_t n);
  // Stores in memo field `field` a copy of the memo that memo field `from` of `src`
  // holds in the record buffer `srcRec`, block type and bytes unchanged. `into` is a
  // record buffer of this table being filled for appendRawBlock(), or nullptr for the
  // current record; either way the field is taken to hold no memo of this table yet
  // (a record being appended). Raises like put() and valueOf().
  bool copyMemo(int field, const Table& src, const char* srcRec, int from, char* into = nullptr);
  // Bulk transfers: memos written are gathered and written in large blocks until
  // gathering ends or the table is flushed; memos read come through a read-ahead
  // window. Ending gathering writes what it holds; false (raised) on a write error.
  bool setMemoGathering(bool on);
  void setMemoReadAhead(bool on) const;
  // Empties the table and its memo file; raises 1023/1025 when not exclusive/writable.
  bool zap();
  // Writes the pending record (listener called), then the header when the count changed.
  bool flush();
  // flush() then forces the table and memo files to disk.
  bool commit();
  // Writes the pending record only (no header).
  bool writePending();
  bool pending() const { return dirty_; }

  void setListener(RecordListener* l) { listener_ = l; }
  // The structural index is open with the table: the header's table flag records it.
  void setStructuralIndex(bool open) { structuralOpen_ = open; }
  // A structural index was just written for the table: the flag is set, and the header
  // is written at the next flush when it did not record one.
  void structuralIndexWritten();

 private:
  Table() = default;
  bool readHeader();
  // Whether the n records lie where the header length puts them, in a file of `size`
  // bytes whose terminator is at `terminatorAt`.
  bool recordsLineUp(uint64_t size, uint64_t n, uint64_t terminatorAt, bool markAfterStated) const;
  bool writeHeader();
  bool checkWritable();
  bool writeError(const std::string& file);
  void stampAuto(char* rec, bool appending);
  // Whether an auto-increment field that the next append stamps has passed the largest
  // value it can hold (2,147,483,647): the append is then refused.
  bool autoIncrementSpent() const;
  // Bit `bit` of the record's "_NullFlags" field; false for -1 or without that field.
  bool flagBit(const char* rec, int bit) const;
  std::string varLengthValue(const char* rec, const FieldInfo& f) const;
  // Moves the counters of the carried auto-increment fields past their values in `rec`.
  void passCarriedAuto(const char* rec);
  std::vector<int> carriedAuto_;

  // Const readers write out the batch of appended records first, with their memos.
  mutable File file_;
  mutable MemoFile memo_;
  bool shared_ = false;
  bool readOnly_ = false;
  uint8_t version_ = 0x03;
  uint8_t tableFlags_ = 0;
  int headerLen_ = 0;
  int recordLen_ = 1;
  std::vector<FieldInfo> fields_;
  int visible_ = 0;
  int nullFlags_ = -1;  // index of the hidden "_NullFlags" field; -1 when none
  std::vector<uint8_t> descBytes_;  // descriptor area as read (rewritten for auto values)
  // Records of the table; a failed write of appended records (by a const reader that
  // writes the batch first) takes it back to the records on disk.
  mutable uint32_t count_ = 0;
  mutable uint32_t storedCount_ = 0;  // records on disk
  // Appended records not yet written: storedCount_ + 1 .. storedCount_ + batchCount_.
  mutable std::vector<char> batch_;
  mutable uint32_t batchCount_ = 0;
  bool writeBatch() const;
  // A write that added records did not complete (errno `err`, in `file`: the table or
  // the memo file holding their memos): the records not on disk are given up and the
  // file goes back to the records stored, ended by the mark; then the write error is
  // raised. Always false.
  bool addFailed(const std::string& file, int err) const;
  bool countChanged_ = false;
  bool autoChanged_ = false;
  bool structuralOpen_ = false;
  uint32_t recno_ = 1;
  std::vector<char> buf_;
  // Read-ahead of the records around the current one (tables no other process writes):
  // records cacheFirst_ .. cacheFirst_ + cacheCount_ - 1, kept equal to the file.
  std::vector<char> cache_;
  uint32_t cacheFirst_ = 0;
  uint32_t cacheCount_ = 0;
  uint32_t lastLoad_ = 0;  // the record loaded last, to tell sequential steps from jumps
  bool loadRecord(uint32_t recno, bool back, char* out);
  void cacheStore(uint32_t recno, const char* rec);
  bool dirty_ = false;
  bool pendingAppend_ = false;
  RecordListener* listener_ = nullptr;
};

}  // namespace engine
