// Creating tables: the header, descriptors and file sizes written, the field-type
// rules, name cleaning, limits and the memo file's header.
#include <cstdio>

#include "engine/db.h"
#include "engine/dbf_table.h"
#include "engine_test_util.h"
#include "rt/dates.h"

using namespace engine;
using namespace enginetest;

namespace {

// Adds nothing to EngineTest; path, readFile, writeFile, le16, le32, be32, fileSize and
// expectError used below come from the enginetest helpers.
class CreateTest : public EngineTest {};

TEST_F(CreateTest, ThreeFieldTableHasTheDocumentedBytes) {
  std::string p = path("t.dbf");
  ASSERT_TRUE(DBCREATE(p, {{"name", "C", 10, 0}, {"amount", "N", 8, 2}, {"born", "D", 0, 0}}));
  std::string b = readFile(p);
  // The expected size is 32 header bytes plus three 32-byte descriptors (128), then 0x0D, a 0x00
  // and the 0x1A end mark, giving 131 with no records.
  ASSERT_EQ(b.size(), 131u);
  EXPECT_EQ(uint8_t(b[0]), 0x03);
  EXPECT_EQ(le32(b, 4), 0u);
  // Header length 130 counts the descriptors, the 0x0D and the following 0x00, but not the 0x1A.
  EXPECT_EQ(le16(b, 8), 130);
  // Record length 27 is one deletion-flag byte plus 10 + 8 + 8.
  EXPECT_EQ(le16(b, 10), 27);
  // Bytes 12 to 31 of the header must all be zero.
  for (int i = 12; i < 32; ++i) EXPECT_EQ(b[size_t(i)], 0) << i;
  // Names are stored upper case and padded with NUL bytes to 11 bytes.
  EXPECT_EQ(std::string(b.data() + 32, 11), std::string("NAME\0\0\0\0\0\0\0", 11));
  EXPECT_EQ(b[32 + 11], 'C');
  EXPECT_EQ(uint8_t(b[32 + 16]), 10);
  EXPECT_EQ(std::string(b.data() + 64, 6), "AMOUNT");
  EXPECT_EQ(b[64 + 11], 'N');
  EXPECT_EQ(uint8_t(b[64 + 16]), 8);
  EXPECT_EQ(uint8_t(b[64 + 17]), 2);
  EXPECT_EQ(b[96 + 11], 'D');
  // The date field was given length 0 and is stored as 8.
  EXPECT_EQ(uint8_t(b[96 + 16]), 8);
  EXPECT_EQ(uint8_t(b[128]), 0x0D);
  EXPECT_EQ(uint8_t(b[129]), 0x00);
  EXPECT_EQ(uint8_t(b[130]), 0x1A);
  // Today's date in the header.
  rt::Date today = rt::today();
  int y, m, d;
  ASSERT_TRUE(rt::civilDate(today.jd, y, m, d));
  // The header's year byte holds the year minus 1900, the next two bytes month and day.
  EXPECT_EQ(uint8_t(b[1]), y - 1900);
  EXPECT_EQ(uint8_t(b[2]), m);
  EXPECT_EQ(uint8_t(b[3]), d);
}

TEST_F(CreateTest, MemoFieldMakesVersionF5AndA1024ByteMemoFile) {
  std::string p = path("m.dbf");
  ASSERT_TRUE(DBCREATE(p, {{"NAME", "C", 10, 0}, {"NOTES", "M", 7, 0}}));
  std::string b = readFile(p);
  EXPECT_EQ(uint8_t(b[0]), 0xF5);
  // A memo field given length 7 is stored with length 10.
  EXPECT_EQ(uint8_t(b[64 + 16]), 10);
  std::string m = readFile(path("m.fpt"));
  ASSERT_EQ(m.size(), 1024u);
  EXPECT_EQ(be32(m, 0), 16u);
  // The two big-endian words are 16 and 64; 16 times 64 is 1024, the size the memo file must have.
  EXPECT_EQ(be32(m, 4), 64u);
  EXPECT_EQ(m[15], 0);
  for (int i = 8; i < 15; ++i) EXPECT_TRUE(m[size_t(i)] >= 'A' && m[size_t(i)] <= 'Z') << i;
  EXPECT_EQ(m.substr(512, 10), std::string("FlexFile3\x03", 10));
  // Everything after the 10-byte text at offset 512 up to byte 1024 must be zero.
  for (size_t i = 522; i < 1024; ++i) ASSERT_EQ(m[i], 0) << i;
}

TEST_F(CreateTest, EmptyStructureGivesA35ByteTable) {
  std::string p = path("e.dbf");
  ASSERT_TRUE(DBCREATE(p, {}));
  std::string b = readFile(p);
  // 32 header bytes plus 0x0D, 0x00 and 0x1A make 35; the header length is 34 and the record
  // length 1, the deletion flag alone.
  ASSERT_EQ(b.size(), 35u);
  EXPECT_EQ(le16(b, 8), 34);
  EXPECT_EQ(le16(b, 10), 1);
  EXPECT_EQ(uint8_t(b[32]), 0x0D);
  EXPECT_EQ(uint8_t(b[34]), 0x1A);
  // It opens with no records (the end-of-file mark is not a one-byte record).
  ASSERT_TRUE(DBUSEAREA(true, "", p));
  EXPECT_EQ(RECCOUNT(), 0u);
  EXPECT_TRUE(EOF_());
}

// A type as given to DBCREATE with its length and decimals, and the letter, length and decimals
// the descriptor must hold.
struct TypeCase {
  std::string given;
  int len, dec;
  char stored;
  int storedLen, storedDec;
};

TEST_F(CreateTest, FieldTypesAreNormalised) {
  // Cases show lengths being forced or clamped: D 6 becomes 8 while D 3 and D 4 stay, L becomes 1,
  // M 7 becomes 10, Q 300 becomes 255, and negative sizes become 0.
  const TypeCase cases[] = {
      {"C", 10, 3, 'C', 10, 0}, {"c", 300, 0, 'C', 300, 0}, {"C", 0, 0, 'C', 0, 0},
      {"N", 8, 2, 'N', 8, 2},   {"n", 0, 5, 'N', 0, 5},     {"N", 255, 0, 'N', 255, 0},
      {"F", 10, 3, 'F', 10, 3}, {"D", 6, 0, 'D', 8, 0},     {"D", 3, 0, 'D', 3, 0},
      {"D", 4, 0, 'D', 4, 0},   {"L", 5, 0, 'L', 1, 0},     {"M", 4, 0, 'M', 4, 0},
      {"M", 7, 0, 'M', 10, 0},  {"I", 2, 0, 'I', 2, 0},     {"I", 5, 1, 'I', 4, 1},
      {"2", 0, 0, 'I', 2, 0},   {"4", 9, 3, 'I', 4, 0},     {"B", 3, 2, 'B', 8, 2},
      {"8", 0, 0, 'B', 8, 0},   {"Y", 0, 0, 'Y', 8, 0},     {"Z", 0, 1, 'B', 8, 1},
      {"T", 8, 0, 'T', 8, 0},   {"T", 0, 0, 'T', 4, 0},     {"@", 1, 0, '@', 8, 0},
      {"=", 0, 0, '=', 8, 0},   {"^", 0, 0, '^', 8, 0},     {"+", 0, 0, '+', 4, 0},
      {"Q", 0, 0, 'Q', 1, 0},   {"Q", 300, 0, 'Q', 255, 0}, {"V", 0, 0, 'V', 6, 0},
      {"V", 5, 0, 'V', 5, 0},   {"V", 3, 0, 'V', 3, 0},     {"Y", 8, 4, 'Y', 8, 4},     {"P", 0, 0, 'P', 10, 0},
      {"W", 4, 0, 'W', 4, 0},   {"G", 12, 0, 'G', 10, 0},   {"Character", -5, -1, 'C', 0, 0},
  };
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(c.given + " " + std::to_string(c.len));
    std::string p = path("types.dbf");
    ASSERT_TRUE(DBCREATE(p, {{"F1", c.given, c.len, c.dec}}));
    std::string b = readFile(p);
    EXPECT_EQ(b[32 + 11], c.stored);
    int len = uint8_t(b[32 + 16]);
    // For C and V the decimals byte carries the high byte of the length: C 300 is stored as 44 and
    // 1, and 44 + 256 is 300.
    if (c.stored == 'C' || c.stored == 'V') len += 256 * uint8_t(b[32 + 17]);
    EXPECT_EQ(len, c.storedLen);
    // Decimals are compared only where byte 17 is not part of the length.
    if (c.stored != 'C' && c.stored != 'V') {
      EXPECT_EQ(uint8_t(b[32 + 17]), c.storedDec);
    }
    bool binaryFlag = c.stored == '@' || c.stored == 'P' || c.stored == 'W' || c.stored == 'G';
    // Types @, P, W and G must set flag value 4 in descriptor byte 18.
    EXPECT_EQ(uint8_t(b[32 + 18]), binaryFlag ? 4 : 0);
    bool autoInc = c.stored == '+' || c.stored == '^';
    EXPECT_EQ(le32(b, 32 + 19), autoInc ? 1u : 0u);
    // Auto-increment types + and ^ start with next value 1 at byte 19 and step 1 at byte 23.
    EXPECT_EQ(uint8_t(b[32 + 23]), autoInc ? 1 : 0);
    // Types only Visual FoxPro tables have make one (0x32 with V or Q fields).
    const bool fox = std::string("IYBTVQ").find(c.stored) != std::string::npos;
    const bool varLength = c.stored == 'V' || c.stored == 'Q';
    const bool memo = c.stored == 'M' || c.stored == 'P' || c.stored == 'W' || c.stored == 'G';
    // The checks run in order, so a V or Q field gives 0x32 even though both letters are also in
    // the Visual FoxPro set.
    EXPECT_EQ(uint8_t(b[0]), varLength ? 0x32 : fox ? 0x30 : memo ? 0xF5 : 0x03);
    // A V or Q field adds a second, hidden descriptor, and a Visual FoxPro table ends its header
    // with 264 bytes instead of 2: for V that is 32 + 64 + 264 = 360.
    EXPECT_EQ(le16(b, 8), 32 + 32 * (varLength ? 2 : 1) + (fox ? 264 : 2));
    // The structure reads back as stored.
    ASSERT_TRUE(DBUSEAREA(true, "", p));
    // Only the given field comes back; the hidden descriptor is not part of the structure.
    Structure s = DBSTRUCT();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].type, std::string(1, c.stored));
    EXPECT_EQ(s[0].len, c.storedLen);
    DBCLOSEAREA();
  }
}

TEST_F(CreateTest, FlagsAndAutoIncrementCountersPassThroughACopy) {
  // A nullable C, an auto-increment I at 42 by 2, and a plain N: a Visual FoxPro table.
  Structure s = {{"NAME", "C", 5, 0, 0x02}, {"ID", "I", 4, 0, 0x0C, 42, 2}, {"QTY", "N", 3, 0}};
  std::string p = path("flags.dbf");
  ASSERT_TRUE(DBCREATE(p, s, TableFormat{0x57, false, {}}));
  ASSERT_TRUE(DBUSEAREA(true, "", p));
  ASSERT_TRUE(__DBCOPY(path("copy.dbf")));
  DBCLOSEAREA();
  for (const char* name : {"flags.dbf", "copy.dbf"}) {
    SCOPED_TRACE(name);
    std::string b = readFile(path(name));
    // The original and the copy must have identical header bytes, so the copy keeps flags,
    // counters and byte 29.
    EXPECT_EQ(uint8_t(b[0]), 0x31);  // Visual FoxPro with an auto-increment field
    EXPECT_EQ(uint8_t(b[29]), 0x57);
    // Three fields plus the hidden _NullFlags descriptor, then 1 + 263 bytes: 32 + 128 + 264 =
    // 424.
    EXPECT_EQ(le16(b, 8), 32 + 4 * 32 + 1 + 263);
    // Record length 14: deletion flag, 5, 4, 3, and one byte of null flags last.
    EXPECT_EQ(le16(b, 10), 1 + 5 + 4 + 3 + 1);
    EXPECT_EQ(uint8_t(b[32 + 18]), 0x02);
    EXPECT_EQ(uint8_t(b[64 + 18]), 0x0C);
    EXPECT_EQ(le32(b, 64 + 19), 42u);
    EXPECT_EQ(uint8_t(b[64 + 23]), 2);
    // ID starts at offset 6, after the deletion flag and NAME's 5 bytes.
    EXPECT_EQ(le32(b, 64 + 12), 6u);  // the field's offset in the record
    EXPECT_EQ(std::string(b.data() + 128, 10), "_NullFlags");
    EXPECT_EQ(b[128 + 11], '0');
    EXPECT_EQ(uint8_t(b[128 + 16]), 1);
    ASSERT_TRUE(DBUSEAREA(true, "", path(name)));
    Structure back = DBSTRUCT();
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[1].flags, 0x0C);
    EXPECT_EQ(back[1].autoNext, 42u);
    EXPECT_EQ(back[1].autoStep, 2);
    if (std::string(name) == "copy.dbf") {
      // A record with a null NAME, as both independent readers see it.
      ASSERT_TRUE(DBAPPEND());
      FIELDPUT(3, 7.0);
      DBCLOSEAREA();
      std::string r = readFile(path(name));
      // The first record starts at the header length; skipping 1 + 5 + 4 + 3 bytes reaches the
      // null-flags byte, and bit 0 belongs to NAME, the only nullable field.
      r[le16(r, 8) + 1 + 5 + 4 + 3] = 0x01;  // the null bit of NAME
      writeFile(path(name), r);
      // Two separate Python readers, dbfread and dbf, open the copy so its layout is checked
      // outside the engine.
      writeFile(path("read.py"), R"(
import sys, dbf, dbfread
p = sys.argv[1]
t = dbfread.DBF(p)
print(t.encoding, [(f.name, f.type) for f in t.fields], [r['QTY'] for r in t])
u = dbf.Table(p)
u.open(dbf.READ_ONLY)
print([(r.name is dbf.Null, r.qty) for r in u])
u.close()
)");
      std::string cmd = std::string(KELVO_PYTHON) + " '" + path("read.py") + "' '" + path(name) +
                        "' 2>&1";
      std::string out;
      if (std::FILE* f = ::popen(cmd.c_str(), "r")) {
        char buf[512];
        while (size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
        // pclose returning 0 means the script exited with status 0; its output is shown on
        // failure.
        EXPECT_EQ(::pclose(f), 0) << out;
      }
      // dbfread lists _NullFlags as a field of type 0, and dbf sees NAME as null while QTY reads
      // 7.
      EXPECT_EQ(out,
                "cp1252 [('NAME', 'C'), ('ID', 'I'), ('QTY', 'N'), ('_NullFlags', '0')] [7]\n"
                "[(True, 7)]\n");
    } else {
      DBCLOSEAREA();
    }
  }
}

TEST_F(CreateTest, QFieldAddsHiddenNullFlags) {
  std::string p = path("q.dbf");
  ASSERT_TRUE(DBCREATE(p, {{"A", "Q", 10, 0}, {"B", "C", 2, 0}}));
  std::string b = readFile(p);
  // A Q field also adds _NullFlags, here as the third descriptor at offset 96: 32 + 96 + 1 + 263.
  EXPECT_EQ(le16(b, 8), 32 + 3 * 32 + 1 + 263);
  EXPECT_EQ(std::string(b.data() + 96, 10), "_NullFlags");
  EXPECT_EQ(b[96 + 11], '0');
  ASSERT_TRUE(DBUSEAREA(true, "", p));
  // Both counts stay at 2 because the hidden field is not reported.
  EXPECT_EQ(FCOUNT(), 2);
  EXPECT_EQ(DBSTRUCT().size(), 2u);
}

TEST_F(CreateTest, NamesAreCleaned) {
  const std::pair<std::string, std::string> cases[] = {
      {"name", "NAME"}, {" \t\r\nabc  ", "ABC"}, {"twelvechars!", "TWELVECHAR"},
      {"a b", "A B"},   {"1st", "1ST"},          {"\xe1rbol", "\xe1RBOL"},
  };
  std::string p = path("n.dbf");
  for (auto& [given, stored] : cases) {
    ASSERT_TRUE(DBCREATE(p, {{given, "C", 1, 0}}));
    ASSERT_TRUE(DBUSEAREA(true, "", p));
    EXPECT_EQ(FIELDNAME(1), stored) << given;
    DBCLOSEAREA();
  }
  // A name given twice is written twice.
  ASSERT_TRUE(DBCREATE(p, {{"X", "C", 1, 0}, {"x", "N", 2, 0}}));
  ASSERT_TRUE(DBUSEAREA(true, "", p));
  // Duplicates are not refused: the second name is upper cased to the same X.
  EXPECT_EQ(FIELDNAME(2), "X");
}

TEST_F(CreateTest, RefusedRowsWriteNothing) {
  std::string p = path("keep.dbf");
  ASSERT_TRUE(DBCREATE(p, {{"OLD", "C", 5, 0}}));
  std::string before = readFile(p);
  // Each structure is refused: N over 255, F 300, an unknown or empty type, and a bad type in the
  // second row.
  const Structure bad[] = {{{"A", "N", 256, 0}},
                           {{"A", "F", 300, 0}},
                           {{"A", "X", 1, 0}},
                           {{"A", "", 1, 0}},
                           {{"A", "C", 1, 0}, {"B", "?", 1, 0}}};
  for (const Structure& s : bad) {
    expectError([&] { DBCREATE(p, s); }, rt::EG_ARG, 1014);
    // A refused structure must leave the existing file byte for byte as it was.
    EXPECT_EQ(readFile(p), before);
  }
  expectError([&] { DBCREATE(path("new.dbf"), {{"A", "N", 256, 0}}); }, rt::EG_ARG, 1014);
  // No file is created when the structure is refused.
  EXPECT_FALSE(engine::FILE(path("new.dbf")));
}

TEST_F(CreateTest, EmptyNameOrLongRecordGivesFalseWithoutError) {
  std::string p = path("keep.dbf");
  ASSERT_TRUE(DBCREATE(p, {{"OLD", "C", 5, 0}}));
  std::string before = readFile(p);
  // A name made only of blanks counts as empty and gives false without raising.
  EXPECT_FALSE(DBCREATE(p, {{"A", "C", 1, 0}, {"   ", "C", 1, 0}}));
  EXPECT_FALSE(DBCREATE(p, {{"A", "C", 65535, 0}}));  // 1 + 65535 bytes
  EXPECT_FALSE(DBCREATE(path("other"), {{"", "C", 1, 0}}));
  EXPECT_TRUE(errors_.empty());
  EXPECT_EQ(readFile(p), before);
  EXPECT_FALSE(engine::FILE(path("other.dbf")));
  // One deletion byte plus 65534 is exactly 65535, the longest record accepted.
  EXPECT_TRUE(DBCREATE(p, {{"A", "C", 65534, 0}}));
}

TEST_F(CreateTest, FieldCountLimit) {
  Structure s;
  for (int i = 0; i < 2046; ++i) s.push_back({"F" + std::to_string(i), "C", 1, 0});
  EXPECT_TRUE(DBCREATE(path("max.dbf"), s));
  // 2046 one-byte fields give 32 header bytes, 32 per descriptor and 3 end bytes, with no records.
  EXPECT_EQ(fileSize(path("max.dbf")), 32 + 32 * 2046 + 3);
  s.push_back({"LAST", "C", 1, 0});
  // The 2047th field raises EG_CREATE 1021 and no file is left.
  expectError([&] { DBCREATE(path("over.dbf"), s); }, rt::EG_CREATE, 1021);
  EXPECT_FALSE(engine::FILE(path("over.dbf")));
}

TEST_F(CreateTest, ExtensionIsAddedOnlyWhenMissing) {
  ASSERT_TRUE(DBCREATE(path("plain"), {{"A", "C", 1, 0}}));
  EXPECT_TRUE(engine::FILE(path("plain.dbf")));
  // An explicit extension is kept, while the memo file still takes the base name with .fpt.
  ASSERT_TRUE(DBCREATE(path("data.tab"), {{"A", "M", 10, 0}}));
  EXPECT_TRUE(engine::FILE(path("data.tab")));
  EXPECT_TRUE(engine::FILE(path("data.fpt")));
}

TEST_F(CreateTest, CreationFailuresRaise1004And1005) {
  auto e = expectError(
      [&] {
        DBCREATE(path("nofolder/t.dbf"), {{"A", "C", 1, 0}});
      },
      rt::EG_CREATE, 1004);
  EXPECT_EQ(e.subsystem.value_or(""), "DBFCDX");
  // The error carries the engine's subsystem name and the operating system's error code.
  EXPECT_EQ(e.osCode, 2);
  // A folder where the memo file should go.
  ASSERT_EQ(::mkdir(path("m.fpt").c_str(), 0755), 0);
  expectError([&] { DBCREATE(path("m.dbf"), {{"A", "M", 10, 0}}); }, rt::EG_CREATE, 1005);
  // The table file is already written when the memo file fails, and it is left in place.
  EXPECT_TRUE(engine::FILE(path("m.dbf")));
}

TEST_F(CreateTest, MemoFileIsLeftAloneForATableWithoutMemo) {
  writeFile(path("t.fpt"), "something");
  ASSERT_TRUE(DBCREATE(path("t.dbf"), {{"A", "C", 1, 0}}));
  // An existing .fpt is neither truncated nor removed when the new table has no memo field.
  EXPECT_EQ(readFile(path("t.fpt")), "something");
}

}  // namespace
