// Records appended to and carried between Visual FoxPro tables written byte by byte:
// auto-increment I fields numbered from the table's counter, empty V and Q values as
// that program writes them, and a table cut short beside its structural index.
#include <unistd.h>

#include <climits>

#include "engine/db.h"
#include "engine_test_util.h"
#include "foxpro_bytes.h"
#include "run_command.h"

using namespace engine;
using namespace enginetest;

namespace {

using foxbytes::le;
using foxbytes::left;

constexpr uint8_t kAutoInc = 0x0C;
constexpr size_t kFirstDescriptor = 32;

// ID: an auto-increment I field at `next` by `step`; NAME C(10); three records 1, 2, 3.
std::string autoIncTable(uint32_t next, uint8_t step) {
  return foxbytes::table(
      0x31, {{"ID", 'I', 4, 0, kAutoInc, next, step}, {"NAME", 'C', 10}},
      {{{le(1), left("uno", 10)}}, {{le(2), left("dos", 10)}, true}, {{le(3), left("tres", 10)}}});
}

// The next value stored in the descriptor of field `i` (0-based).
uint32_t counterOf(const std::string& file, size_t i) {
  return le32(file, kFirstDescriptor + 32 * i + 19);
}

std::vector<double> ids() {
  std::vector<double> v;
  for (uint32_t r = 1; r <= RECCOUNT(); ++r) {
    DBGOTO(r);
    v.push_back(std::get<double>(FIELDGET(1)));
  }
  return v;
}

class FoxProRecordsTest : public EngineTest {
 protected:
  std::string python(const std::string& script, bool& ok) {
    writeFile(path("reader.py"), script);
    return runCommand(
        std::string(KELVO_PYTHON) + " '" + path("reader.py") + "' '" + dir_ + "' 2>&1", ok);
  }
  // ID and NAME of every record of `name`, deleted ones marked, as dbfread and
  // python3-dbf read them: one line per reader.
  std::string readersSee(const std::string& name) {
    bool ok;
    std::string out = python(R"(
import sys, dbf, dbfread
p = sys.argv[1] + ')" + name + R"('
t = dbfread.DBF(p)
rows = [(r['ID'], r['NAME']) for r in t.records] + [('*', r['ID'], r['NAME']) for r in t.deleted]
print(sorted(rows, key=lambda r: r[-2]))
u = dbf.Table(p)
u.open(dbf.READ_ONLY)
print(sorted([(('*',) if dbf.is_deleted(r) else ()) + (r.id, r.name.rstrip()) for r in u],
             key=lambda r: r[-2]))
u.close()
)",
                             ok);
    EXPECT_TRUE(ok) << out;
    return out;
  }
};

// An auto-increment field at the top of its range: the values up to 2,147,483,647 are
// given, the next append is refused with the limit error, nothing written and the
// counter unchanged.
TEST_F(FoxProRecordsTest, AppendPastTheLargestValueIsRefused) {
  const std::string p = path("auto.dbf");
  writeFile(p, autoIncTable(2147483646u, 1));
  ASSERT_TRUE(DBUSEAREA(true, "", p));
  for (double want : {2147483646.0, 2147483647.0}) {
    ASSERT_TRUE(DBAPPEND());
    EXPECT_EQ(std::get<double>(FIELDGET(1)), want);
  }
  DBCOMMIT();
  const std::string before = readFile(p);
  expectError([] { DBAPPEND(); }, rt::EG_LIMIT, 1011);
  EXPECT_EQ(RECCOUNT(), 5u);
  DBCLOSEAREA();
  EXPECT_EQ(readFile(p), before);
  EXPECT_EQ(counterOf(before, 0), 2147483648u);
}

TEST_F(FoxProRecordsTest, AppendTakesTheNextValueAndAdvancesTheCounter) {
  struct Case {
    uint32_t next;
    uint8_t step;
    double first, second;  // the values of two appended records
    uint32_t counter;      // the next value stored afterwards
  } cases[] = {{4, 1, 4, 5, 6}, {10, 5, 10, 15, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.next);
    const std::string p = path("auto.dbf");
    writeFile(p, autoIncTable(c.next, c.step));
    ASSERT_TRUE(DBUSEAREA(true, "", p));
    ASSERT_TRUE(DBAPPEND());
    EXPECT_EQ(std::get<double>(FIELDGET(1)), c.first);
    DBCLOSEAREA();
    EXPECT_EQ(counterOf(readFile(p), 0), c.next + c.step);
    // The counter is read back from the file at the next open.
    ASSERT_TRUE(DBUSEAREA(true, "", p));
    ASSERT_TRUE(DBAPPEND());
    EXPECT_EQ(std::get<double>(FIELDGET(1)), c.second);
    DBCLOSEAREA();
    const std::string b = readFile(p);
    EXPECT_EQ(counterOf(b, 0), c.counter);
    EXPECT_EQ(uint8_t(b[kFirstDescriptor + 23]), c.step);
    EXPECT_EQ(uint8_t(b[kFirstDescriptor + 18]), kAutoInc);
    EXPECT_EQ(uint8_t(b[0]), 0x31);
  }
  EXPECT_TRUE(errors_.empty());
}

TEST_F(FoxProRecordsTest, IndependentReadersSeeTheAppendedNumbers) {
  bool ok;
  runCommand(std::string(KELVO_PYTHON) + " -c 'import dbf, dbfread' 2>/dev/null", ok);
  if (!ok) GTEST_SKIP() << "python3-dbf or python3-dbfread missing";
  writeFile(path("auto.dbf"), autoIncTable(4, 1));
  EXPECT_EQ(readersSee("auto.dbf"),
            "[(1, 'uno'), ('*', 2, 'dos'), (3, 'tres')]\n"
            "[(1, 'uno'), ('*', 2, 'dos'), (3, 'tres')]\n");
  ASSERT_TRUE(DBUSEAREA(true, "", path("auto.dbf")));
  ASSERT_TRUE(DBAPPEND());
  FIELDPUT(2, std::string("cuatro"));
  DBCLOSEAREA();
  EXPECT_EQ(readersSee("auto.dbf"),
            "[(1, 'uno'), ('*', 2, 'dos'), (3, 'tres'), (4, 'cuatro')]\n"
            "[(1, 'uno'), ('*', 2, 'dos'), (3, 'tres'), (4, 'cuatro')]\n");
}

TEST_F(FoxProRecordsTest, TransfersKeepTheCarriedValuesAndEndTheCounterAboveThem) {
  // The source's counter (20) is above its values; each target below starts at 1.
  writeFile(path("src.dbf"), autoIncTable(20, 1));
  ASSERT_TRUE(DBUSEAREA(true, "", path("src.dbf")));
  ASSERT_TRUE(__DBCOPY(path("copy.dbf")));
  DBCLOSEAREA();
  ASSERT_TRUE(DBUSEAREA(true, "", path("copy.dbf")));
  EXPECT_EQ(ids(), (std::vector<double>{1, 2, 3}));
  DBCLOSEAREA();
  EXPECT_EQ(counterOf(readFile(path("copy.dbf")), 0), 20u);

  // Appended into tables whose counters are behind the values: of the same layout
  // (records moved whole), with a wider NAME (field by field), and with an
  // auto-increment field of its own, which numbers the records from its counter.
  struct Target {
    const char* name;
    Structure s;
  } targets[] = {
      {"same.dbf", {{"ID", "I", 4, 0, kAutoInc, 1, 1}, {"NAME", "C", 10, 0}}},
      {"wider.dbf", {{"ID", "I", 4, 0, kAutoInc, 1, 1}, {"NAME", "C", 12, 0}}},
      {"seq.dbf",
       {{"ID", "I", 4, 0, kAutoInc, 1, 1},
        {"NAME", "C", 10, 0},
        {"SEQ", "I", 4, 0, kAutoInc, 100, 10}}},
  };
  for (const Target& t : targets) {
    SCOPED_TRACE(t.name);
    ASSERT_TRUE(DBCREATE(path(t.name), t.s, TableFormat{0x03, true, {}}));
    ASSERT_TRUE(DBUSEAREA(true, "", path(t.name)));
    ASSERT_TRUE(__DBAPP(path("src.dbf")));
    EXPECT_EQ(ids(), (std::vector<double>{1, 2, 3}));
    DBGOTO(2);
    EXPECT_TRUE(DELETED());
    // A record appended afterwards follows the values carried.
    ASSERT_TRUE(DBAPPEND());
    EXPECT_EQ(std::get<double>(FIELDGET(1)), 4.0);
    if (t.s.size() == 3) {
      std::vector<double> seq;
      for (uint32_t r = 1; r <= 4; ++r) {
        DBGOTO(r);
        seq.push_back(std::get<double>(FIELDGET(3)));
      }
      EXPECT_EQ(seq, (std::vector<double>{100, 110, 120, 130}));
    }
    DBCLOSEAREA();
    EXPECT_EQ(counterOf(readFile(path(t.name)), 0), 5u);
    if (t.s.size() == 3) {
      EXPECT_EQ(counterOf(readFile(path(t.name)), 2), 140u);
    }
  }
  EXPECT_TRUE(errors_.empty());
}

// NAME V(10), BIN Q(6), NOTE C(4) and the hidden null flags: bit 0 for NAME, bit 1 for
// BIN. One record: "Peña" (4 of 10 bytes), the 6 bytes 01..06 (the whole field), "ab".
std::string varLengthTable() {
  std::string pena(
      "Pe\xf1"
      "a",
      4);
  std::string name = pena + std::string(5, '\0') + char(4);
  return foxbytes::table(
      0x32, {{"NAME", 'V', 10}, {"BIN", 'Q', 6}, {"NOTE", 'C', 4}, {"_NullFlags", '0', 1, 0, 0x05}},
      {{{name, std::string("\x01\x02\x03\x04\x05\x06", 6), left("ab", 4),
         std::string(1, '\x01')}}});
}

TEST_F(FoxProRecordsTest, BlankAppendedRecordHoldsEmptyVarLengthValues) {
  const std::string p = path("var.dbf");
  writeFile(p, varLengthTable());
  ASSERT_TRUE(DBUSEAREA(true, "", p));
  ASSERT_TRUE(DBAPPEND());
  FIELDPUT(3, std::string("cd"));
  ASSERT_TRUE(DBAPPEND());
  DBCLOSEAREA();
  const std::string b = readFile(p);
  const size_t header = le16(b, 8), recLen = le16(b, 10);
  ASSERT_EQ(recLen, 1u + 10 + 6 + 4 + 1);
  ASSERT_EQ(b.size(), header + 3 * recLen + 1);
  // The first record is untouched; the appended ones hold empty V and Q values: zero
  // bytes, the length byte 0, both bits set.
  EXPECT_EQ(b.substr(header, recLen), varLengthTable().substr(header, recLen));
  for (size_t r : {1u, 2u}) {
    SCOPED_TRACE(r);
    const std::string rec = b.substr(header + r * recLen, recLen);
    EXPECT_EQ(rec.substr(0, 17), " " + std::string(16, '\0'));
    EXPECT_EQ(rec.substr(17, 4), r == 1 ? "cd  " : "    ");
    EXPECT_EQ(uint8_t(rec[21]), 0x03);
  }
  EXPECT_EQ(uint8_t(b.back()), 0x1A);
  // dbfread, given the V and Q bytes as they are (it has no parser of its own for them),
  // reads the same records.
  bool ok;
  runCommand(std::string(KELVO_PYTHON) + " -c 'import dbfread' 2>/dev/null", ok);
  if (!ok) return;
  writeFile(path("reader.py"), R"(
import sys, dbfread

class Bytes(dbfread.FieldParser):
    def parseV(self, field, data):
        return data
    parseQ = parseV

t = dbfread.DBF(sys.argv[1], parserclass=Bytes)
print([(r['NOTE'], r['NAME'][-1], r['BIN'], r['_NullFlags']) for r in t])
)");
  std::string out =
      runCommand(std::string(KELVO_PYTHON) + " '" + path("reader.py") + "' '" + p + "' 2>&1", ok);
  EXPECT_TRUE(ok) << out;
  EXPECT_EQ(out,
            "[('ab', 4, b'\\x01\\x02\\x03\\x04\\x05\\x06', b'\\x01'), "
            "('cd', 0, b'\\x00\\x00\\x00\\x00\\x00\\x00', b'\\x03'), "
            "('', 0, b'\\x00\\x00\\x00\\x00\\x00\\x00', b'\\x03')]\n");
}

class CutTableTest : public FoxProRecordsTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    char cwd[PATH_MAX];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    cwd_ = cwd;
    ASSERT_EQ(::chdir(dir_.c_str()), 0);  // the work index goes to the current directory
  }
  void TearDown() override {
    EngineTest::TearDown();
    if (::chdir(cwd_.c_str()) != 0) ADD_FAILURE() << "chdir back failed";
  }
  std::string cwd_;
};

// clientes.dbf of 300 records with its structural index on NOMBRE, then cut to its
// header, 10 whole records and part of the 11th.
TEST_F(CutTableTest, KeyPastTheLastRecordIsCorruptionOfTheIndex) {
  const std::string p = path("clientes.dbf");
  ASSERT_TRUE(DBCREATE(p, {{"NOMBRE", "C", 20, 0}, {"SALDO", "N", 8, 2}}));
  ASSERT_TRUE(DBUSEAREA(true, "", p));
  for (int i = 1; i <= 300; ++i) {
    ASSERT_TRUE(DBAPPEND());
    // Records 1 to 10 hold keys from the middle of the order: its first and last keys,
    // like most of them, name records past the cut.
    FIELDPUT(1, "CLIENTE " + std::to_string(1000 + (i + 150) % 300));
    FIELDPUT(2, double(i));
  }
  ASSERT_TRUE(DBCREATEINDEX("AUX1", {"NOMBRE", 1}));
  DBCLOSEALL();
  ASSERT_EQ(::rename(path("AUX1.cdx").c_str(), path("clientes.cdx").c_str()), 0);
  std::string b = readFile(p);
  b.resize(size_t(le16(b, 8)) + 10 * size_t(le16(b, 10)) + 7);
  writeFile(p, b);

  ASSERT_TRUE(DBUSEAREA(true, "", p));
  EXPECT_EQ(RECCOUNT(), 10u);
  EXPECT_TRUE(errors_.empty());  // the open itself reads no key
  DBSETORDER(1);
  // Each operation that meets a key past record 10 reports the index file.
  const std::function<void()> ops[] = {
      [] { DBSEEK(std::string("CLIENTE 1000")); },
      [] { DBGOTOP(); },
      [] { DBGOBOTTOM(); },
  };
  for (const auto& op : ops) {
    rt::ErrorRecord e = expectError(op, rt::EG_CORRUPTION, 1012);
    EXPECT_EQ(e.fileName, path("clientes.cdx"));
  }
  // A key that names a record of the table is found as before, and the table's own
  // order is not affected.
  errors_.clear();
  EXPECT_TRUE(DBSEEK(std::string("CLIENTE 1155")));
  EXPECT_EQ(RECNO(), 5u);
  DBSETORDER(0);
  DBGOTOP();
  EXPECT_EQ(RECNO(), 1u);
  EXPECT_TRUE(errors_.empty());
}

}  // namespace
