// Fuzz target for the DBF and FPT/DBT readers and the memo writer.
// Input: two bytes (little-endian) giving the table file's length, the table bytes,
// then the memo file's bytes, which serve as the table's FPT file and as its DBT file
// (no memo files when there are none). See fuzz_common.h, TableInput.
// The table is opened exclusively; its structure, every field of every record and
// every memo are read; then memos are written over the first and last records (a long
// one, an empty one, a number and a logical), so that the memo file's free-block list
// is read, changed and stored; the first record's values are written back into their
// fields, a record is appended, deleted and recalled, and when the input's last byte is
// odd the table is emptied.
// Every error takes its default outcome; nothing may crash, hang or leak.
#include <cstdint>

#include "engine/db.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string& dir = []() -> const std::string& {
    fuzz::defaultingHandler();
    return fuzz::folder("dbf");
  }();
  if (size < 2) return 0;
  const std::string dbf = fuzz::putTable(dir, fuzz::splitTable(data, size));
  if (!engine::DBUSEAREA(true, "", dbf)) return 0;
  const engine::Structure s = engine::DBSTRUCT();
  int memoField = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char t = s[i].type.empty() ? ' ' : s[i].type[0];
    if (!memoField && (t == 'M' || t == 'P' || t == 'W' || t == 'G')) memoField = int(i) + 1;
  }
  uint32_t seen = 0;
  for (engine::DBGOTOP(); !engine::EOF_() && seen < 5000; engine::DBSKIP(), ++seen) {
    for (int f = 1; f <= engine::FCOUNT(); ++f) (void)engine::FIELDGET(f);
    (void)engine::DELETED();
  }
  if (memoField && engine::RECCOUNT() > 0) {
    engine::DBGOTO(1);
    engine::FIELDPUT(memoField, std::string(100, 'z'));
    engine::DBGOTO(engine::RECCOUNT());
    engine::FIELDPUT(memoField, std::string());
    engine::FIELDPUT(memoField, 70000.0);
    engine::DBGOTO(1);
    (void)engine::FIELDGET(memoField);
    engine::FIELDPUT(memoField, std::string(300, 'y'));
    engine::FIELDPUT(memoField, false);
    (void)engine::FIELDGET(memoField);
  }
  // Each value read back into its own field (the value-writing rules of every type),
  // a blank record appended, deleted and recalled.
  if (engine::RECCOUNT() > 0) {
    engine::DBGOTO(1);
    for (int f = 1; f <= engine::FCOUNT(); ++f) engine::FIELDPUT(f, engine::FIELDGET(f));
  }
  engine::DBAPPEND();
  engine::DBDELETE();
  engine::DBRECALL();
  engine::DBCOMMIT();
  (void)engine::RECCOUNT();
  // An odd last byte empties the table and its memo file.
  if (data[size - 1] & 1) engine::__DBZAP();
  engine::DBCLOSEALL();
  return 0;
}
