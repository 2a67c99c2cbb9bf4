// Saving a structure of Visual FoxPro tables written byte by byte as that program lays
// them out. Stored field names no created table has (leading blanks or a tab, all 11
// bytes without a zero, lower case, two names that store alike): every field the user
// kept keeps its values, as the engine and two independent readers read them. An
// auto-increment field keeps its values and its counter, and numbers the next record.
#include <gtest/gtest.h>

#include <memory>

#include "designer/restructure.h"
#include "foxpro_bytes.h"
#include "run_command.h"
#include "table_fixture.h"

namespace designer {
namespace {

using namespace designer::testing;
using enginetest::runCommand;
using foxbytes::left;
using foxbytes::right;

// "  CANT" N(6), "\tok" L, "NOMBRELARGO" C(10) (no zero byte in the name), "nombre" C(8).
std::string oddNamesTable() {
  return foxbytes::table(
      0x30, {{"  CANT", 'N', 6}, {"\tok", 'L', 1}, {"NOMBRELARGO", 'C', 10}, {"nombre", 'C', 8}},
      {{{right("1234", 6), "T", left("uno", 10), left("Ana", 8)}},
       {{right("-999", 6), "F", left("dos", 10), left("Bea", 8)}, true},
       {{right("7", 6), "T", left("tres", 10), left("Carlos", 8)}}});
}

// "cant" N(4) and "  CANT" N(4), which both store as CANT, and X C(2).
std::string pairTable() {
  return foxbytes::table(
      0x30, {{"cant", 'N', 4}, {"  CANT", 'N', 4}, {"X", 'C', 2}},
      {{{right("1", 4), right("10", 4), "a "}}, {{right("2", 4), right("20", 4), "b "}}});
}

// ID: auto-increment I at 4 by 1 (descriptor bytes 18, 19-22, 23); NAME C(6).
std::string autoIncTable() {
  return foxbytes::table(0x31, {{"ID", 'I', 4, 0, 0x0C, 4, 1}, {"NAME", 'C', 6}},
                         {{{foxbytes::le(1), left("uno", 6)}},
                          {{foxbytes::le(2), left("dos", 6)}},
                          {{foxbytes::le(3), left("tres", 6)}}});
}

// NAME V(10) "Peña" (length byte 4, its bit set), CODE C(3), the null flags; the second
// record's NAME is empty (length byte 0, bit set).
std::string varLengthTable() {
  const std::string pena(
      "Pe\xf1"
      "a",
      4);
  return foxbytes::table(0x32,
                         {{"NAME", 'V', 10}, {"CODE", 'C', 3}, {"_NullFlags", '0', 1, 0, 0x05}},
                         {{{pena + std::string(5, '\0') + char(4), "abc", "\x01"}},
                          {{std::string(10, '\0'), "de ", "\x01"}, true}});
}

class FoxProSaveTest : public FolderTest {
 protected:
  void SetUp() override {
    FolderTest::SetUp();
    setTestHooks({});
  }
  std::string write(const std::string& name, const std::string& bytes) {
    const std::string p = (dir_ / name).string();
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  engine::Structure structureOf(const std::string& p) {
    EXPECT_TRUE(engine::DBUSEAREA(true, "", p, "", false, false));
    engine::Structure s = engine::DBSTRUCT();
    engine::DBCLOSEAREA();
    return s;
  }
  // Every record's values in field order, as dbfread and as python3-dbf read them (one
  // line each); field names are left out, as a save cleans them.
  std::string readersSee(const std::string& p) {
    bool ok;
    runCommand("/usr/bin/python3 -c 'import dbf, dbfread' 2>/dev/null", ok);
    if (!ok) return "(readers missing)";
    const std::string script = (dir_ / "readers.py").string();
    std::ofstream(script) << R"(
import sys, dbf, dbfread
t = dbfread.DBF(sys.argv[1])
print([list(r.values()) for r in t.records], [list(r.values()) for r in t.deleted])
u = dbf.Table(sys.argv[1])
u.open(dbf.READ_ONLY)
print([(dbf.is_deleted(r),) + tuple(v.rstrip() if isinstance(v, str) else v for v in r)
       for r in u])
u.close()
)";
    std::string out = runCommand("/usr/bin/python3 '" + script + "' '" + p + "' 2>&1", ok);
    EXPECT_TRUE(ok) << out;
    return out;
  }

};

TEST_F(FoxProSaveTest, SaveKeepsTheValuesOfEveryKeptField) {
  const std::string values =
      " N:1234|L:T|C:uno       |C:Ana     |,*N:-999|L:F|C:dos       |C:Bea     |,"
      " N:7|L:T|C:tres      |C:Carlos  |,";
  struct Case {
    const char* what;
    std::function<void(engine::Structure&)> edit;
    const char* fields;  // the structure after the save
    std::string records;
  } cases[] = {
      {"unchanged", [](engine::Structure&) {},
       "CANT:N:6:0,OK:L:1:0,NOMBRELARG:C:10:0,NOMBRE:C:8:0,", values},
      {"a field added",
       [](engine::Structure& s) {
         s.push_back({"NUEVO", "C", 3, 0});
       },
       "CANT:N:6:0,OK:L:1:0,NOMBRELARG:C:10:0,NOMBRE:C:8:0,NUEVO:C:3:0,",
       " N:1234|L:T|C:uno       |C:Ana     |C:   |,*N:-999|L:F|C:dos       |C:Bea     |C:   |,"
       " N:7|L:T|C:tres      |C:Carlos  |C:   |,"},
      {"one renamed, one widened",
       [](engine::Structure& s) {
         s[1].name = "BIEN";
         s[2].len = 12;
       },
       "CANT:N:6:0,BIEN:L:1:0,NOMBRELARG:C:12:0,NOMBRE:C:8:0,",
       " N:1234|L:F|C:uno         |C:Ana     |,*N:-999|L:F|C:dos         |C:Bea     |,"
       " N:7|L:F|C:tres        |C:Carlos  |,"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string p = write("raros.dbf", oddNamesTable());
    engine::Structure s = structureOf(p);
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[0].name, "  CANT");  // the names are stored as they came
    EXPECT_EQ(s[2].name, "NOMBRELARGO");
    c.edit(s);
    SaveResult r = restructure(p, s);
    ASSERT_EQ(r.kind, SaveResult::Saved) << r.message;
    std::vector<std::string> dump = engineDump(p);
    std::string records;
    for (size_t i = 1; i < dump.size(); ++i) records += dump[i] + ",";
    EXPECT_EQ(dump[0], c.fields);
    EXPECT_EQ(records, c.records);
  }
  EXPECT_TRUE(errors_->seen.empty());
}

TEST_F(FoxProSaveTest, NamesThatStoreAlikeGoInTheirOrder) {
  const std::string p = write("par.dbf", pairTable());
  SaveResult r = restructure(p, structureOf(p));
  ASSERT_EQ(r.kind, SaveResult::Saved) << r.message;
  EXPECT_EQ(engineDump(p), (std::vector<std::string>{"CANT:N:4:0,CANT:N:4:0,X:C:2:0,",
                                                     " N:1|N:10|C:a |", " N:2|N:20|C:b |"}));
  EXPECT_TRUE(errors_->seen.empty());
}

// " DUP" (d1, e1, f1) and "dup" (d2, e2, f2), which both store as DUP, and K C(1).
std::string likeNamedTable() {
  return foxbytes::table(0x30, {{" DUP", 'C', 2}, {"dup", 'C', 2}, {"K", 'C', 1}},
                         {{{"d1", "d2", "a"}}, {{"e1", "e2", "b"}}, {{"f1", "f2", "c"}}});
}

// The designer's rows remember the field each was loaded from: whichever of two fields
// that store alike the user deletes, the row that stays keeps its own field's values.
TEST_F(FoxProSaveTest, LikeNamedFieldsPairByTheRowsTheUserKept) {
  struct Case {
    const char* what;
    std::vector<int> keptRows;  // the loaded rows kept, in order (1-based fields)
    const char* records;
  } cases[] = {
      {"the first deleted", {2, 3}, " C:d2|C:a|, C:e2|C:b|, C:f2|C:c|,"},
      {"the second deleted", {1, 3}, " C:d1|C:a|, C:e1|C:b|, C:f1|C:c|,"},
      {"both kept", {1, 2, 3}, " C:d1|C:d2|C:a|, C:e1|C:e2|C:b|, C:f1|C:f2|C:c|,"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string p = write("par.dbf", likeNamedTable());
    const engine::Structure loaded = structureOf(p);
    RowOrigins origins;
    for (const auto& f : loaded) origins.loadedNames.push_back(f.name);
    engine::Structure rows;
    for (int field : c.keptRows) {
      engine::FieldDesc f = loaded[size_t(field - 1)];
      f.name = engine::storedFieldName(f.name);  // as the designer shows it
      rows.push_back(f);
      origins.field.push_back(field);
    }
    SaveResult r = restructure(p, rows, origins);
    ASSERT_EQ(r.kind, SaveResult::Saved) << r.message;
    std::vector<std::string> dump = engineDump(p);
    std::string records;
    for (size_t i = 1; i < dump.size(); ++i) records += dump[i] + ",";
    EXPECT_EQ(records, c.records);
  }
  EXPECT_TRUE(errors_->seen.empty());
}

// The 263-byte area after a Visual FoxPro table's descriptors names the database the
// table belongs to: a save keeps it, a copy makes a free table.
TEST_F(FoxProSaveTest, SaveKeepsTheDatabaseLinkAndACopyIsFree) {
  const std::string link = "..\\data\\sales.dbc";
  std::string bytes = oddNamesTable();
  const size_t area = 32 + 32 * 4 + 1;
  bytes.replace(area, link.size(), link);
  const std::string p = write("raros.dbf", bytes);
  engine::Structure s = structureOf(p);
  s.push_back({"NUEVO", "C", 3, 0});
  SaveResult r = restructure(p, s);
  ASSERT_EQ(r.kind, SaveResult::Saved) << r.message;
  const std::string saved = fileBytes(p);
  const size_t savedArea = 32 + 32 * 5 + 1;
  ASSERT_GT(saved.size(), savedArea + 263);
  EXPECT_EQ(saved.substr(savedArea, 263), bytes.substr(area, 263));

  ASSERT_TRUE(engine::DBUSEAREA(true, "", p, "", false, false));
  ASSERT_TRUE(engine::__DBCOPY((dir_ / "copia.dbf").string()));
  engine::DBCLOSEAREA();
  const std::string copy = fileBytes(dir_ / "copia.dbf");
  ASSERT_GT(copy.size(), savedArea + 263);
  EXPECT_EQ(copy.substr(savedArea, 263), std::string(263, '\0'));
  EXPECT_TRUE(errors_->seen.empty());
}

TEST_F(FoxProSaveTest, IndependentReadersSeeTheSameValuesAfterAnAppendAndASave) {
  // After a save the pair's two fields are both named CANT, which neither reader takes
  // (one keeps a single field of a name, the other refuses the table).
  struct Case {
    const char* name;
    std::string bytes;
    bool readAfterSave;
  } cases[] = {{"raros.dbf", oddNamesTable(), true}, {"par.dbf", pairTable(), false}};
  for (const auto& [name, bytes, readAfterSave] : cases) {
    SCOPED_TRACE(name);
    const std::string p = write(name, bytes);
    const std::string before = readersSee(p);
    if (before == "(readers missing)") GTEST_SKIP() << "python3-dbf or python3-dbfread missing";
    ASSERT_TRUE(engine::DBUSEAREA(true, "", p, "", false, false));
    ASSERT_TRUE(engine::DBAPPEND());
    engine::FIELDPUT(1, 55.0);
    engine::Structure s = engine::DBSTRUCT();
    engine::DBCLOSEAREA();
    // The live records read as before, the appended one after them.
    const std::string appended = readersSee(p);
    const size_t live = before.find("]]");
    EXPECT_EQ(appended.substr(0, live), before.substr(0, live));
    EXPECT_EQ(appended.substr(live, 6), "], [55") << appended;
    SaveResult r = restructure(p, s);
    ASSERT_EQ(r.kind, SaveResult::Saved) << r.message;
    if (readAfterSave) {
      EXPECT_EQ(readersSee(p), appended);
    }
  }
}

TEST_F(FoxProSaveTest, AutoIncrementFieldKeepsItsValuesAndCounter) {
  const std::string p = write("auto.dbf", autoIncTable());
  engine::Structure s = structureOf(p);
  s[1].len = 8;  // NAME widened: the records go field by field
  SaveResult r = restructure(p, s);
  ASSERT_EQ(r.kind, SaveResult::Saved) << r.message;
  const std::string b = fileBytes(p);
  EXPECT_EQ(uint8_t(b[0]), 0x31);
  EXPECT_EQ(uint8_t(b[32 + 18]), 0x0C);
  EXPECT_EQ(uint32_t(uint8_t(b[32 + 19])), 4u);
  EXPECT_EQ(uint8_t(b[32 + 23]), 1);
  // "&Nuevo" after the save numbers the next record 4.
  ASSERT_TRUE(engine::DBUSEAREA(true, "", p, "", false, false));
  ASSERT_TRUE(engine::DBAPPEND());
  engine::DBCLOSEAREA();
  EXPECT_EQ(engineDump(p),
            (std::vector<std::string>{"ID:I:4:0,NAME:C:8:0,", " N:1|C:uno     |",
                                      " N:2|C:dos     |", " N:3|C:tres    |", " N:4|C:        |"}));
  EXPECT_EQ(uint32_t(uint8_t(fileBytes(p)[32 + 19])), 5u);
  const std::string read = readersSee(p);
  if (read != "(readers missing)") {
    EXPECT_EQ(read,
              "[[1, 'uno'], [2, 'dos'], [3, 'tres'], [4, '']] []\n"
              "[(False, 1, 'uno'), (False, 2, 'dos'), (False, 3, 'tres'), (False, 4, '')]\n");
  }
  EXPECT_TRUE(errors_->seen.empty());
}

TEST_F(FoxProSaveTest, VarLengthValuesAndAnAppendedBlankPassThroughASave) {
  const std::string p = write("var.dbf", varLengthTable());
  ASSERT_TRUE(engine::DBUSEAREA(true, "", p, "", false, false));
  ASSERT_TRUE(engine::DBAPPEND());
  engine::FIELDPUT(2, std::string("fgh"));
  engine::Structure s = engine::DBSTRUCT();
  engine::DBCLOSEAREA();
  const std::string appended = fileBytes(p);
  const size_t header = size_t(uint8_t(appended[8]) | uint8_t(appended[9]) << 8);
  const size_t recLen = 1 + 10 + 3 + 1;
  // The appended record's NAME is empty as that program writes it.
  EXPECT_EQ(appended.substr(header + 2 * recLen, recLen), " " + std::string(10, '\0') + "fgh\x01");
  SaveResult r = restructure(p, s);
  ASSERT_EQ(r.kind, SaveResult::Saved) << r.message;
  // Every record, its null flags with it, is the same after the save.
  const std::string saved = fileBytes(p);
  EXPECT_EQ(uint8_t(saved[0]), 0x32);
  EXPECT_EQ(saved.substr(header), appended.substr(header));
  bool ok;
  runCommand("/usr/bin/python3 -c 'import dbfread' 2>/dev/null", ok);
  if (!ok) return;
  // dbfread, given the V bytes as they are (it has no parser of its own for them).
  const std::string script = (dir_ / "var.py").string();
  std::ofstream(script) << R"(
import sys, dbfread

class Bytes(dbfread.FieldParser):
    def parseV(self, field, data):
        return data[:data[-1]] if data[-1] < len(data) else data

t = dbfread.DBF(sys.argv[1], parserclass=Bytes)
print([(r['NAME'].decode('cp1252'), r['CODE']) for r in t.records], len(t.deleted))
)";
  const std::string out = runCommand("/usr/bin/python3 '" + script + "' '" + p + "' 2>&1", ok);
  EXPECT_TRUE(ok) << out;
  EXPECT_EQ(out,
            "[('Pe\xc3\xb1"
            "a', 'abc'), ('', 'fgh')] 1\n");
}

}  // namespace
}  // namespace designer
