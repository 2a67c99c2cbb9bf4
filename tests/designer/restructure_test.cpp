// Restructuring a table through its work copy: records carried over, refusals that
// touch nothing, failures rolled back from the work copy, and a process killed mid-way.
#include "designer/restructure.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <thread>
#include <memory>

#include "engine/cdx_format.h"
#include "engine/file.h"
#include "rt/proc.h"
#include "table_fixture.h"
#ifdef KELVO_HAVE_CDX_CHECKER
#include "cdx_checker.h"
#endif

namespace designer {
namespace {

// A tag of a structural index built from its definition.
engine::TagDef tag(std::string name, std::string key, std::string forText = {},
                   bool descending = false, bool unique = false) {
  return {std::move(name), std::move(key), std::move(forText), descending, unique, 0, 0};
}

using namespace designer::testing;

const engine::Structure kFiveFields = {{"NAME", "C", 10, 0},
                                       {"AMOUNT", "N", 8, 2},
                                       {"DAY", "D", 8, 0},
                                       {"FLAG", "L", 1, 0},
                                       {"NOTES", "M", 10, 0}};

const char* const kLongNote =
    "nota tres, bastante m\xE1s larga que cincuenta y seis bytes: ocupa dos bloques";

std::vector<Row> fiveRecords() {
  return {
      {{std::string("ANA"), 12.5, ymd(2024, 1, 15), true, std::string("nota uno")}},
      {{std::string("BEATRIZ"), -3.25, ymd(2023, 12, 31), false, std::string()}},
      {{std::string("CARLOS"), 1000.0, rt::Value(), true, std::string(kLongNote)}},
      {{std::string("DOLORES"), 0.0, ymd(2020, 2, 29), false, std::string("borrado")}, true},
      {{std::string("\xD1"
                    "AND\xDA"),
        99999.99, ymd(2000, 1, 1), true, std::string("\xF1")}},
  };
}

class RestructureTest : public FolderTest {
 protected:
  void SetUp() override {
    FolderTest::SetUp();
    table_ = (dir_ / "clientes.dbf").string();
    work_ = (dir_ / "_clientes.dbf").string();
    setTestHooks({});
  }
  void TearDown() override {
    setTestHooks({});
    FolderTest::TearDown();
  }

  void makeFive() { makeTable(table_, kFiveFields, fiveRecords()); }

  bool workCopyLeft() const { return fs::exists(work_) || fs::exists(dir_ / "_clientes.fpt"); }

  std::string table_, work_;
};

engine::Structure with(engine::Structure s, const std::function<void(engine::Structure&)>& f) {
  f(s);
  return s;
}

// Adding, renaming, shortening and removing fields keeps every record in order, as the
// independent reader sees it.
TEST_F(RestructureTest, EditsKeepEveryRecordInOrder) {
  struct Case {
    const char* what;
    engine::Structure to;
    int version;
    std::string fields;
    std::vector<std::string> records;
  } cases[] = {
      {"add a field",
       with(kFiveFields,
            [](auto& s) {
              s.push_back({"EXTRA", "N", 5, 0});
            }),
       0xF5,
       "fields=NAME:C:10:0,AMOUNT:N:8:2,DAY:D:8:0,FLAG:L:1:0,NOTES:M:10:0,EXTRA:N:5:0",
       {" ANA|12.5|20240115|T|nota uno|nil", " BEATRIZ|-3.25|20231231|F|nil|nil",
        std::string(" CARLOS|1000|nil|T|") + "nota tres, bastante más larga que cincuenta y "
                                             "seis bytes: ocupa dos bloques|nil",
        "*DOLORES|0|20200229|F|borrado|nil", " ÑANDÚ|99999.99|20000101|T|ñ|nil"}},
      {"rename a field",
       with(kFiveFields, [](auto& s) { s[0].name = "nombre"; }),
       0xF5,
       "fields=NOMBRE:C:10:0,AMOUNT:N:8:2,DAY:D:8:0,FLAG:L:1:0,NOTES:M:10:0",
       {" |12.5|20240115|T|nota uno", " |-3.25|20231231|F|nil",
        std::string(" |1000|nil|T|") + "nota tres, bastante más larga que cincuenta y seis "
                                       "bytes: ocupa dos bloques",
        "*|0|20200229|F|borrado", " |99999.99|20000101|T|ñ"}},
      {"shorten a C field",
       with(kFiveFields, [](auto& s) { s[0].len = 3; }),
       0xF5,
       "fields=NAME:C:3:0,AMOUNT:N:8:2,DAY:D:8:0,FLAG:L:1:0,NOTES:M:10:0",
       {" ANA|12.5|20240115|T|nota uno", " BEA|-3.25|20231231|F|nil",
        std::string(" CAR|1000|nil|T|") + "nota tres, bastante más larga que cincuenta y "
                                          "seis bytes: ocupa dos bloques",
        "*DOL|0|20200229|F|borrado", " ÑAN|99999.99|20000101|T|ñ"}},
      {"remove the only memo field",
       with(kFiveFields, [](auto& s) { s.pop_back(); }),
       0x03,
       "fields=NAME:C:10:0,AMOUNT:N:8:2,DAY:D:8:0,FLAG:L:1:0",
       {" ANA|12.5|20240115|T", " BEATRIZ|-3.25|20231231|F", " CARLOS|1000|nil|T",
        "*DOLORES|0|20200229|F", " ÑANDÚ|99999.99|20000101|T"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    makeFive();
    SaveResult r = restructure(table_, c.to);
    EXPECT_EQ(r.kind, SaveResult::Saved) << r.message;
    EXPECT_TRUE(errors_->seen.empty());
    std::vector<std::string> expected = {"version=" + std::to_string(c.version), c.fields};
    expected.insert(expected.end(), c.records.begin(), c.records.end());
    EXPECT_EQ(pythonDump(table_), expected);
    EXPECT_FALSE(workCopyLeft());
    EXPECT_TRUE(fs::exists(dir_ / "clientes.fpt"));  // kept even when no memo field is left
    fs::remove(table_);
    fs::remove(dir_ / "clientes.fpt");
  }
}

// Every refusal says why in Spanish and leaves every file byte for byte as it was.
TEST_F(RestructureTest, RefusalsTouchNothing) {
  struct Case {
    const char* what;
    engine::Structure to;
    const char* says;  // Windows-1252 part of the message
    bool staleCopy = false;
  } cases[] = {
      {"no field in common", {{"OTRO", "C", 5, 0}}, "ning\xFAn campo"},
      {"empty structure", {}, "ning\xFAn campo"},
      {"text into number",
       with(kFiveFields,
            [](auto& s) {
              s[0] = {"NAME", "N", 10, 0};
            }),
       "nuevo tipo"},
      {"date into text",
       with(kFiveFields,
            [](auto& s) {
              s[2] = {"DAY", "C", 8, 0};
            }),
       "nuevo tipo"},
      {"number too wide",
       with(kFiveFields,
            [](auto& s) {
              s[1] = {"AMOUNT", "N", 6, 2};
            }),
       "registro 3 no cabe"},
      {"memo into logical",
       with(kFiveFields,
            [](auto& s) {
              s[4] = {"NOTES", "L", 1, 0};
            }),
       "registro 1 no se puede convertir"},
      {"empty field name",
       with(kFiveFields,
            [](auto& s) {
              s.push_back({"  ", "C", 5, 0});
            }),
       "fila 6 no tiene nombre"},
      {"N longer than 255",
       with(kFiveFields,
            [](auto& s) {
              s.push_back({"BIG", "N", 300, 0});
            }),
       "m\xE1ximo es 255"},
      {"unknown type",
       with(kFiveFields,
            [](auto& s) {
              s.push_back({"RARO", "X", 5, 0});
            }),
       "no existe"},
      {"record too long",
       with(kFiveFields,
            [](auto& s) {
              s.push_back({"HUGE", "C", 65530, 0});
            }),
       "65535"},
      {"a file of the user's under the work copy's name",
       with(kFiveFields,
            [](auto& s) {
              s.push_back({"EXTRA", "N", 5, 0});
            }),
       "copia de trabajo", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    makeFive();
    if (c.staleCopy) fs::copy_file(table_, work_);
    const std::string dbf = fileBytes(table_), fpt = fileBytes(dir_ / "clientes.fpt");
    const std::string stale = c.staleCopy ? fileBytes(work_) : std::string();
    SaveResult r = restructure(table_, c.to);
    EXPECT_EQ(r.kind, SaveResult::Refused);
    EXPECT_NE(r.message.find(c.says), std::string::npos) << r.message;
    EXPECT_EQ(r.message.rfind("No se guard\xF3 la tabla: ", 0), 0u) << r.message;
    EXPECT_TRUE(errors_->seen.empty());
    EXPECT_EQ(fileBytes(table_), dbf);
    EXPECT_EQ(fileBytes(dir_ / "clientes.fpt"), fpt);
    if (c.staleCopy)
      EXPECT_EQ(fileBytes(work_), stale);
    else
      EXPECT_FALSE(workCopyLeft());
    fs::remove(table_);
    fs::remove(dir_ / "clientes.fpt");
    fs::remove(work_);
  }
}

// The carry check rounds as the engine writes: 9.995 becomes 10.00, which does not fit
// N(4,2) and is refused before anything is touched; -0.001 becomes 0.00, which fits.
TEST_F(RestructureTest, CarryCheckRoundsAsTheEngineWrites) {
  struct Case {
    double value;
    bool saved;
    const char* stored;  // the new field's bytes, or the refusal's words
  } cases[] = {
      {9.995, false, "10.00 del campo AMOUNT en el registro 1 no cabe"},
      {-9.995, false, "-10.00"},
      {-0.001, true, "0.00"},
      {9.994, true, "9.99"},
  };
  const engine::Structure from = {{"AMOUNT", "N", 8, 3}, {"NOTES", "M", 10, 0}};
  const engine::Structure to = {{"AMOUNT", "N", 4, 2}, {"NOTES", "M", 10, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    makeTable(table_, from, {{{c.value, std::string("nota")}}});
    const std::string dbf = fileBytes(table_), fpt = fileBytes(dir_ / "clientes.fpt");
    SaveResult r = restructure(table_, to);
    EXPECT_TRUE(errors_->seen.empty());
    if (c.saved) {
      ASSERT_EQ(r.kind, SaveResult::Saved) << r.message;
      ASSERT_TRUE(engine::DBUSEAREA(true, "", table_, "", false, false));
      EXPECT_EQ(engine::FIELDRAW(1), c.stored);
      engine::DBCLOSEAREA();
    } else {
      EXPECT_EQ(r.kind, SaveResult::Refused);
      EXPECT_NE(r.message.find(c.stored), std::string::npos) << r.message;
      EXPECT_EQ(fileBytes(table_), dbf);
      EXPECT_EQ(fileBytes(dir_ / "clientes.fpt"), fpt);
    }
    EXPECT_FALSE(workCopyLeft());
    fs::remove(table_);
    fs::remove(dir_ / "clientes.fpt");
  }
}

// Without records there is nothing to carry: a structure with no field in common saves.
TEST_F(RestructureTest, EmptyTableTakesAnyStructure) {
  makeTable(table_, kFiveFields, {});
  SaveResult r = restructure(table_, {{"OTRO", "C", 5, 0}});
  EXPECT_EQ(r.kind, SaveResult::Saved) << r.message;
  EXPECT_EQ(pythonDump(table_), (std::vector<std::string>{"version=3", "fields=OTRO:C:5:0"}));
  EXPECT_FALSE(workCopyLeft());
}

// The recovery at an exclusive open acts only on files a save journal of this very
// table names by the save's own rules: a user's "_" file, a journal that names other
// files, or one copied from another table leave every file as it was.
TEST_F(RestructureTest, RecoveryTouchesOnlyTheSavesOwnFiles) {
  const std::string journal = (dir_ / ".kelvo-save-clientes.dbf").string();
  auto journalText = [](const std::string& table, const std::string& work, bool commit) {
    return "kelvo-save 1\ntable " + table + "\nwork " + work + "\nworkmemo\nfresh .kelvo-new-" +
           table + "\nfreshmemo\nfreshindex\nmemotarget\nindextarget\nend\n" +
           (commit ? "commit\n" : "");
  };
  struct Case {
    const char* what;
    std::string journal;  // "" for none
  } cases[] = {
      {"no journal", ""},
      {"a journal naming another work copy", journalText("clientes.dbf", "otros.dbf", false)},
      {"a journal of another table", journalText("otros.dbf", "_otros.dbf", true)},
      {"a file that is no journal", "notas del usuario\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    makeFive();
    for (const char* name : {"_clientes.dbf", "otros.dbf", "_otros.dbf", ".kelvo-new-otros.dbf"})
      std::ofstream(dir_ / name) << "del usuario";
    if (!c.journal.empty()) std::ofstream(journal) << c.journal;
    std::map<std::string, std::string> before;
    for (const auto& e : fs::directory_iterator(dir_))
      before[e.path().filename().string()] = fileBytes(e.path());
    const std::vector<std::string> dump = engineDump(table_);  // an exclusive open
    EXPECT_EQ(dump.size(), 6u);
    std::map<std::string, std::string> after;
    for (const auto& e : fs::directory_iterator(dir_))
      after[e.path().filename().string()] = fileBytes(e.path());
    EXPECT_EQ(after, before);
    for (const auto& e : fs::directory_iterator(dir_)) fs::remove(e.path());
  }
}

TEST_F(RestructureTest, LocationsNameTheirTable) {
  makeFive();
  const std::string dir = dir_.string() + "/";
  EXPECT_EQ(existingTable(dir + "clientes.dbf"), table_);
  EXPECT_EQ(existingTable(dir + "clientes"), table_);  // ".dbf" added when no extension
  EXPECT_EQ(existingTable(dir + "CLIENTES.DBF"), table_);
  EXPECT_EQ(existingTable(dir + "clientes.txt"), "");
  EXPECT_EQ(existingTable(dir + "otros"), "");
  EXPECT_EQ(existingTable(""), "");
  EXPECT_EQ(workCopyPath(dir + "clientes.dbf"), dir + "_clientes.dbf");
  EXPECT_EQ(workCopyPath("clientes.dbf"), "_clientes.dbf");
  EXPECT_EQ(memoPathOf(dir + "_clientes.dbf"), dir + "_clientes.fpt");
  EXPECT_EQ(memoPathOf("/a.b/tabla"), "/a.b/tabla.fpt");
}

// A failure injected before or after each step from the re-creation on is reported only
// after the old table has been put back whole; the work copy then goes.
TEST_F(RestructureTest, FailureAtEachStepPutsTheOldTableBack) {
  struct Case {
    Step step;
    bool after;
    int genCode;
    int subCode;
  } cases[] = {
      {Step::Create, false, rt::EG_CREATE, 1004},  {Step::Create, true, rt::EG_WRITE, 1011},
      {Step::Reopen, false, rt::EG_OPEN, 1001},    {Step::Reopen, true, rt::EG_WRITE, 1011},
      {Step::Zap, false, rt::EG_WRITE, 1011},      {Step::Zap, true, rt::EG_WRITE, 1011},
      {Step::Append, false, rt::EG_WRITE, 1011},   {Step::Append, true, rt::EG_DATAWIDTH, 1021},
      {Step::Commit, false, rt::EG_WRITE, 1011},   {Step::Commit, true, rt::EG_WRITE, 1011},
      {Step::CloseNew, false, rt::EG_WRITE, 1011}, {Step::CloseNew, true, rt::EG_CLOSE, 1011},
  };
  const engine::Structure to = with(kFiveFields, [](auto& s) {
    s.push_back({"EXTRA", "N", 5, 0});
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.step)) + (c.after ? " after" : " before"));
    makeFive();
    const std::vector<std::string> old = engineDump(table_);
    setTestHooks({.atStep = [&](Step s, bool after) {
      if (s == c.step && after == c.after) rt::raise(c.genCode, "DBFCDX", c.subCode, table_);
    }});
    try {
      restructure(table_, to);
      ADD_FAILURE() << "the error was not reported";
    } catch (const rt::RaisedError& e) {
      EXPECT_EQ(e.record.genCode, c.genCode);
    }
    setTestHooks({});
    ASSERT_EQ(errors_->seen.size(), 1u);
    EXPECT_EQ(errors_->seen[0].subCode, c.subCode);
    errors_->seen.clear();
    EXPECT_EQ(engineDump(table_), old);
    EXPECT_FALSE(workCopyLeft());
    fs::remove(table_);
    fs::remove(dir_ / "clientes.fpt");
  }
}

// The engine's own refusal in the middle of the append (a number that does not fit,
// on record 3 of 5) also ends with the old table back.
TEST_F(RestructureTest, ValueThatDoesNotFitMidAppendPutsTheOldTableBack) {
  makeFive();
  const std::vector<std::string> old = engineDump(table_);
  setTestHooks({.atStep = {}, .skipCarryChecks = true});
  // The error reaches the handler with the procedure lines it had when it arose.
  std::vector<rt::ProcLine> frames;
  rt::ErrorHandler recording = rt::setErrorHandler([&](const rt::ErrorRecord& e) {
    frames = rt::procLines();
    return recording(e);
  });
  {
    rt::Proc frame("GUARDAR");
    EXPECT_THROW(restructure(table_, with(kFiveFields, [](auto& s) { s[1].len = 6; })),
                 rt::RaisedError);
  }
  rt::setErrorHandler(std::move(recording));
  setTestHooks({});
  ASSERT_GE(frames.size(), 2u);
  EXPECT_EQ(frames[0].name, "__DBAPP");
  EXPECT_EQ(frames[0].line, 0);
  EXPECT_EQ(frames.back().name, "GUARDAR");
  ASSERT_FALSE(errors_->seen.empty());
  EXPECT_EQ(errors_->seen[0].genCode, rt::EG_DATAWIDTH);
  EXPECT_EQ(engineDump(table_), old);
  EXPECT_FALSE(workCopyLeft());
}

// A memo pointer that leads to no memo (past the memo file's end, negative, not a
// number) or to a block of a type no memo has stops the save with the corruption error
// naming the memo file, instead of carrying an empty memo; every file is as it was.
TEST_F(RestructureTest, CorruptMemoPointerStopsTheSave) {
  makeFive();
  const fs::path memo = dir_ / "clientes.fpt";
  const std::string table = fileBytes(table_), memoBytes = fileBytes(memo);
  // The first record's NOTES field, and its memo's block type in the memo file.
  const size_t hl = size_t(uint8_t(table[8])) | size_t(uint8_t(table[9])) << 8;
  const size_t notesAt = hl + 1 + 10 + 8 + 8 + 1;
  const size_t typeAt = std::stoul(table.substr(notesAt, 10)) * 64;
  const std::pair<const char*, std::function<void(std::string&, std::string&)>> cases[] = {
      {"past the end", [&](std::string& t, std::string&) { t.replace(notesAt, 10, "    999999"); }},
      {"negative", [&](std::string& t, std::string&) { t.replace(notesAt, 10, "        -5"); }},
      {"not a number", [&](std::string& t, std::string&) { t.replace(notesAt, 10, "       abc"); }},
      {"block of type 9", [&](std::string&, std::string& m) { m[typeAt + 3] = 9; }},
  };
  for (const auto& [what, patch] : cases) {
    SCOPED_TRACE(what);
    std::string t = table, m = memoBytes;
    patch(t, m);
    std::ofstream(table_, std::ios::binary | std::ios::trunc) << t;
    std::ofstream(memo, std::ios::binary | std::ios::trunc) << m;
    errors_->seen.clear();
    const engine::Structure to =
        with(kFiveFields, [](auto& s) { s.push_back({"EXTRA", "C", 3, 0}); });
    EXPECT_THROW(restructure(table_, to), rt::RaisedError);
    EXPECT_EQ(errors_->seen.size(), 1u);
    if (errors_->seen.empty()) continue;
    EXPECT_EQ(errors_->seen[0].genCode, rt::EG_CORRUPTION);
    EXPECT_EQ(errors_->seen[0].subCode.value_or(0), 1012);
    EXPECT_EQ(errors_->seen[0].fileName, memo.string());
    EXPECT_EQ(fileBytes(table_), t);
    EXPECT_EQ(fileBytes(memo), m);
    EXPECT_EQ(folderFiles(dir_), (std::vector<std::string>{"clientes.dbf", "clientes.fpt"}));
  }
}

#ifdef KELVO_HAVE_CDX_CHECKER
// The table's structural index on NAME: refilled by a restructure with every record's
// key, and whole again after a failure that put the old table back.
class StructuralIndexTest : public RestructureTest {
 protected:
  void makeIndexed(const std::vector<Row>& rows = fiveRecords()) {
    makeTable(table_, kFiveFields, rows);
    // The index is built in a folder without the table (the engine never lets a work
    // index replace a structural one) and then put beside the table.
    const fs::path aside = dir_ / "aside";
    fs::create_directory(aside);
    ASSERT_TRUE(engine::DBUSEAREA(true, "", table_, "", false, false));
    ASSERT_TRUE(engine::DBCREATEINDEX((aside / "clientes.cdx").string(), {"NAME", 1}));
    engine::DBCLOSEAREA();
    fs::rename(aside / "clientes.cdx", dir_ / "clientes.cdx");
  }
  std::vector<std::pair<std::string, uint32_t>> keys() {
    cdxcheck::Report r = cdxcheck::checkCdx((dir_ / "clientes.cdx").string());
    EXPECT_TRUE(r.ok()) << r.text();
    const cdxcheck::Tag* t = r.tag("CLIENTES");
    if (!t) return {};
    return t->entries;
  }
};

TEST_F(StructuralIndexTest, RestructureRefillsTheIndex) {
  makeIndexed();
  const auto before = keys();
  ASSERT_EQ(before.size(), 5u);
  SaveResult r = restructure(table_, with(kFiveFields, [](auto& s) {
                               s.push_back({"EXTRA", "N", 5, 0});
                             }));
  EXPECT_EQ(r.kind, SaveResult::Saved) << r.message;
  EXPECT_EQ(keys(), before);
  ASSERT_TRUE(engine::DBUSEAREA(true, "", table_, "", false, false));
  EXPECT_EQ(engine::ORDCOUNT(), 1);
  engine::DBSETORDER(1);
  EXPECT_TRUE(engine::DBSEEK(std::string("CARLOS")));
  EXPECT_EQ(engine::RECNO(), 3u);
  engine::DBCLOSEAREA();

  // Shortening the key field keeps every record's key, cut to the new width, which is
  // the tag's key length now.
  r = restructure(table_, with(kFiveFields, [](auto& s) { s[0].len = 3; }));
  EXPECT_EQ(r.kind, SaveResult::Saved) << r.message;
  const auto cut = keys();
  ASSERT_EQ(cut.size(), 5u);
  const char* const cutNames[] = {"ANA", "BEA", "CAR", "DOL",
                                  "\xD1"
                                  "AN"};
  for (const auto& [key, recno] : cut) {
    ASSERT_TRUE(recno >= 1 && recno <= 5);
    EXPECT_EQ(key, cutNames[recno - 1]) << recno;
  }
}

TEST_F(StructuralIndexTest, FailureAfterTheIndexWasEmptiedPutsItBack) {
  makeIndexed();
  const auto before = keys();
  const std::vector<std::string> old = engineDump(table_);
  for (Step step : {Step::Zap, Step::Append, Step::Commit}) {
    SCOPED_TRACE(static_cast<int>(step));
    setTestHooks({.atStep = [&](Step s, bool after) {
      if (s == step && after) rt::raise(rt::EG_WRITE, "DBFCDX", 1011, table_);
    }});
    EXPECT_THROW(restructure(table_, with(kFiveFields,
                                          [](auto& s) {
                                            s.push_back({"EXTRA", "N", 5, 0});
                                          })),
                 rt::RaisedError);
    setTestHooks({});
    EXPECT_EQ(engineDump(table_), old);
    EXPECT_EQ(keys(), before);
    EXPECT_FALSE(workCopyLeft());
  }
}

// Turning the indexed field into a memo field leaves a tag whose key the new structure
// cannot compute: the engine's own error is reported after the old table is back, and
// it names the table's index, not the save's new one.
TEST_F(StructuralIndexTest, KeyThatNoLongerComputesPutsTheOldTableBack) {
  makeIndexed();
  const auto before = keys();
  const std::vector<std::string> old = engineDump(table_);
  EXPECT_THROW(restructure(table_, with(kFiveFields, [](auto& s) { s[0].type = "M"; })),
               rt::RaisedError);
  ASSERT_FALSE(errors_->seen.empty());
  EXPECT_EQ(errors_->seen[0].genCode, rt::EG_DATAWIDTH);  // a memo's blank is an empty text
  EXPECT_EQ(errors_->seen[0].fileName, (dir_ / "clientes.cdx").string());
  EXPECT_EQ(engineDump(table_), old);
  EXPECT_EQ(keys(), before);
  EXPECT_FALSE(workCopyLeft());
}

// A tag as the checker reads it, without where its pages lie.
std::string tagText(const cdxcheck::Tag& t) {
  std::string s = t.name + "|" + t.keyText + "|" + t.forText + "|" + std::to_string(t.keyLen) +
                  "|" + std::to_string(t.options) + "|" + (t.descending ? "D" : "A") + "|";
  for (const auto& [key, recno] : t.entries) s += key + "@" + std::to_string(recno) + ",";
  return s;
}

// Tags in the order of their headers in the file (their order numbers).
std::vector<std::string> tagsInFileOrder(const cdxcheck::Report& r) {
  std::vector<const cdxcheck::Tag*> tags;
  for (const auto& t : r.tags) tags.push_back(&t);
  std::sort(tags.begin(), tags.end(), [](auto* a, auto* b) { return a->header < b->header; });
  std::vector<std::string> out;
  for (auto* t : tags) out.push_back(tagText(*t));
  return out;
}

// A structural index of several tags (a descending one, one with a condition, a unique
// one), kept up key by key before the save: the save writes it anew with every tag,
// in the same order, with the same keys.
TEST_F(StructuralIndexTest, SaveKeepsEveryTagOfTheStructuralIndex) {
  std::vector<Row> rows;
  for (int i = 0; i < 400; ++i)
    for (Row r : fiveRecords()) {
      std::get<std::string>(r.values[0]) += std::to_string(i % 37);
      r.values[1] = std::get<double>(r.values[1]) - double(i % 11);
      rows.push_back(r);
    }
  makeTable(table_, kFiveFields, std::vector<Row>(rows.begin(), rows.begin() + 100));
  ASSERT_TRUE(engine::DBUSEAREA(true, "", table_, "", false, false));
  ASSERT_TRUE(engine::buildStructuralIndex(
      {tag("NAME", "NAME"),
       tag("AMOUNTD", "AMOUNT", "", true),
       tag("AMOUNTP", "AMOUNT", "AMOUNT > 0"),
       tag("DAYU", "DAY", "", false, true),
       tag("FLAG", "FLAG")}));
  // The rest of the records enter the index one key at a time.
  for (size_t i = 100; i < rows.size(); ++i) {
    ASSERT_TRUE(engine::DBAPPEND());
    for (size_t f = 0; f < rows[i].values.size(); ++f)
      if (!rt::isNil(rows[i].values[f])) engine::FIELDPUT(int(f) + 1, rows[i].values[f]);
    if (rows[i].deleted) engine::DBDELETE();
  }
  engine::DBCLOSEAREA();
  cdxcheck::Options types;
  types.keyTypes = {
      {"NAME", 'C'}, {"AMOUNTD", 'N'}, {"AMOUNTP", 'N'}, {"DAYU", 'D'}, {"FLAG", 'L'}};
  const fs::path cdx = dir_ / "clientes.cdx";
  const cdxcheck::Report before = cdxcheck::checkCdx(cdx.string(), types);
  ASSERT_TRUE(before.ok()) << before.text();
  ASSERT_EQ(before.tags.size(), 5u);

  SaveResult r = restructure(table_, with(kFiveFields, [](auto& s) {
                               s.push_back({"EXTRA", "N", 5, 0});
                             }));
  ASSERT_EQ(r.kind, SaveResult::Saved) << r.message;
  const cdxcheck::Report after = cdxcheck::checkCdx(cdx.string(), types);
  ASSERT_TRUE(after.ok()) << after.text();
  EXPECT_EQ(tagsInFileOrder(after), tagsInFileOrder(before));
  EXPECT_EQ(uint8_t(fileBytes(dir_ / "clientes.dbf")[28]) & 0x01, 0x01);
  ASSERT_TRUE(engine::DBUSEAREA(true, "", table_, "", false, false));
  EXPECT_EQ(engine::ORDCOUNT(), 5);
  EXPECT_EQ(engine::ORDKEY(3), "AMOUNT");
  engine::DBSETORDER(2);  // AMOUNTD: the highest amount first
  engine::DBGOTOP();
  EXPECT_EQ(std::get<double>(engine::FIELDGET(2)), 99999.99);
  engine::DBCLOSEAREA();
}

// A table of 1,000,000 records whose structural index has numeric tags with and
// without a condition, many equal keys and whole amounts: refilled by the save, then
// edited through the engine (values changed, records appended, deleted, recalled).
// The index passes the checker and holds exactly every record's keys.
TEST_F(StructuralIndexTest, MillionRecordsSavedThenEditedKeepEveryKey) {
  const engine::Structure fields = {
      {"NAME", "C", 10, 0}, {"AMOUNT", "N", 12, 2}, {"QTY", "N", 6, 0}, {"FLAG", "L", 1, 0}};
  const uint32_t n = 1000000;
  std::mt19937 rng(20);
  // Amounts from a pool: a third of them whole (their key ends in zero bytes), so
  // many records share a key; quantities from 0 to 49.
  std::vector<double> pool;
  for (int i = 0; i < 4000; ++i) {
    const long cents = long(rng() % 10000000) - 2000000;
    pool.push_back(i % 3 == 0 ? double(cents / 100) : double(cents) / 100.0);
  }
  auto amount = [&] { return pool[rng() % pool.size()]; };
  ASSERT_TRUE(engine::DBCREATE(table_, fields));
  ASSERT_TRUE(engine::DBUSEAREA(true, "", table_, "", false, false));
  for (uint32_t i = 0; i < n; ++i) {
    ASSERT_TRUE(engine::DBAPPEND());
    engine::FIELDPUT(1, std::string("N") + std::to_string(i % 1000));
    engine::FIELDPUT(2, amount());
    engine::FIELDPUT(3, double(rng() % 50));
  }
  const std::vector<engine::TagDef> tags = {
      tag("AMOUNT", "AMOUNT"),
      tag("AMOUNTP", "AMOUNT", "AMOUNT > 0"),
      tag("QTYP", "QTY", "QTY > 0")};
  ASSERT_TRUE(engine::buildStructuralIndex(tags));
  engine::DBCLOSEAREA();

  SaveResult r = restructure(table_, with(fields, [](auto& s) {
                               s.push_back({"EXTRA", "N", 5, 0});
                             }));
  ASSERT_EQ(r.kind, SaveResult::Saved) << r.message;

  ASSERT_TRUE(engine::DBUSEAREA(true, "", table_, "", false, false));
  ASSERT_EQ(engine::ORDCOUNT(), 3);
  engine::DBSETORDER(2);
  for (int i = 0; i < 3000; ++i) {
    engine::DBGOTO(1 + rng() % n);
    engine::FIELDPUT(2, i % 2 ? amount() : double(long(rng() % 100000)));
    if (i % 3 == 0) engine::FIELDPUT(3, double(rng() % 50));
  }
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(engine::DBAPPEND());
    engine::FIELDPUT(2, amount());
    engine::FIELDPUT(3, double(rng() % 50));
  }
  std::vector<uint32_t> deleted;
  for (int i = 0; i < 1000; ++i) {
    deleted.push_back(1 + rng() % n);
    engine::DBGOTO(deleted.back());
    engine::DBDELETE();
  }
  for (size_t i = 0; i < deleted.size(); i += 2) {
    engine::DBGOTO(deleted[i]);
    engine::DBRECALL();
  }
  engine::DBCOMMIT();

  // Every record's keys, from the records as the engine reads them.
  std::vector<std::vector<std::pair<std::string, uint32_t>>> want(3);
  const uint32_t count = engine::RECCOUNT();
  ASSERT_EQ(count, n + 1000);
  engine::DBSETORDER(0);
  for (uint32_t rec = 1; rec <= count; ++rec) {
    engine::DBGOTO(rec);
    const double a = std::get<double>(engine::FIELDGET(2));
    const double q = std::get<double>(engine::FIELDGET(3));
    want[0].emplace_back(engine::cdx::numberKey(a), rec);
    if (a > 0) want[1].emplace_back(engine::cdx::numberKey(a), rec);
    if (q > 0) want[2].emplace_back(engine::cdx::numberKey(q), rec);
  }
  engine::DBCLOSEAREA();
  cdxcheck::Options types;
  types.keyTypes = {{"AMOUNT", 'N'}, {"AMOUNTP", 'N'}, {"QTYP", 'N'}};
  const cdxcheck::Report rep = cdxcheck::checkCdx((dir_ / "clientes.cdx").string(), types);
  ASSERT_TRUE(rep.ok()) << rep.text().substr(0, 2000);
  for (size_t t = 0; t < tags.size(); ++t) {
    SCOPED_TRACE(tags[t].name);
    std::sort(want[t].begin(), want[t].end());
    const cdxcheck::Tag* tag = rep.tag(tags[t].name);
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(tag->entries.size(), want[t].size());
    EXPECT_TRUE(tag->entries == want[t]);
  }
}

// A save killed at any instant: at each of its changes on disk in turn, and at random
// moments. The next exclusive open finds the old table or the new one whole (records,
// deleted marks, memos, structural index), no file of the save is left, and the next
// save goes through.
TEST_F(StructuralIndexTest, SaveKilledAnywhereLeavesTheOldOrTheNewTableWhole) {
  const engine::Structure to = with(kFiveFields, [](auto& s) {
    s.push_back({"EXTRA", "N", 5, 0});
  });
  auto build = [&](int copies) {
    std::vector<Row> rows;
    for (int i = 0; i < copies; ++i)
      for (Row r : fiveRecords()) {
        std::get<std::string>(r.values[0]) += std::to_string(i);
        if (i % 3 == 0) r.values[4] = std::string(70 + i % 200, char('a' + i % 26));
        rows.push_back(r);
      }
    makeIndexed(rows);
  };
  const std::vector<std::string> tableFiles = {"clientes.cdx", "clientes.dbf", "clientes.fpt"};

  for (int copies : {8, 600}) {
    SCOPED_TRACE(copies);
    for (const auto& e : fs::directory_iterator(dir_)) fs::remove_all(e.path());
    build(copies);
    std::map<std::string, std::string> pristine;
    for (const auto& f : tableFiles) pristine[f] = fileBytes(dir_ / f);
    auto restore = [&] {
      for (const auto& name : folderFiles(dir_)) fs::remove(dir_ / name);
      for (const auto& [name, bytes] : pristine) {
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
      }
    };
    const std::vector<std::string> oldDump = engineDump(table_);
    const auto oldKeys = keys();
    ASSERT_EQ(oldKeys.size(), size_t(copies) * 5);

    // The whole save once, counting its changes on disk and timing it.
    int changes = 0;
    engine::setDiskChangeHook([&] { ++changes; });
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(restructure(table_, to).kind, SaveResult::Saved);
    const auto took = std::chrono::steady_clock::now() - t0;
    engine::setDiskChangeHook({});
    const std::vector<std::string> newDump = engineDump(table_);
    ASSERT_EQ(keys(), oldKeys);
    ASSERT_GT(changes, 20);

    // Kill points: every change on the small table; on the larger one, evenly spread
    // changes, the last ones (around the commit) and random moments within the save's
    // own length.
    struct Kill {
      int change;  // 0: at a moment instead
      long micros;
    };
    std::vector<Kill> kills;
    std::mt19937 rng(copies);
    if (copies < 100) {
      for (int k = 1; k <= changes; ++k) kills.push_back({k, 0});
    } else {
      for (int i = 1; i <= 16; ++i) kills.push_back({std::max(1, changes * i / 17), 0});
      for (int k = changes - 9; k <= changes; ++k) kills.push_back({k, 0});  // the commit's end
      const long span =
          std::chrono::duration_cast<std::chrono::microseconds>(took).count() + 1;
      for (int i = 0; i < 12; ++i) kills.push_back({0, long(rng() % uint32_t(span))});
    }
    int sawOld = 0, sawNew = 0;
    for (const Kill& kill : kills) {
      SCOPED_TRACE(kill.change ? "change " + std::to_string(kill.change)
                               : "after " + std::to_string(kill.micros) + " us");
      restore();
      pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        int seen = 0;
        const int at = kill.change;
        if (at) engine::setDiskChangeHook([&seen, at] {
            if (++seen == at) ::kill(::getpid(), SIGKILL);
          });
        restructure(table_, to);
        ::_exit(0);
      }
      if (!kill.change) {
        std::this_thread::sleep_for(std::chrono::microseconds(kill.micros));
        ::kill(child, SIGKILL);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      if (kill.change) {
        ASSERT_TRUE(WIFSIGNALED(status));
      }

      const std::vector<std::string> now = engineDump(table_);
      const bool isOld = now == oldDump, isNew = now == newDump;
      EXPECT_TRUE(isOld || isNew) << (now.empty() ? "" : now[0]) << " records "
                                  << now.size() - 1;
      sawOld += isOld;
      sawNew += isNew;
      EXPECT_EQ(keys(), oldKeys);
      EXPECT_EQ(folderFiles(dir_), tableFiles);

      SaveResult again = restructure(table_, to);
      EXPECT_EQ(again.kind, SaveResult::Saved) << again.message;
      EXPECT_EQ(engineDump(table_), newDump);
      EXPECT_EQ(keys(), oldKeys);
      EXPECT_EQ(folderFiles(dir_), tableFiles);
      if (::testing::Test::HasFailure()) break;
    }
    // The kills fell on both sides of the commit.
    EXPECT_GT(sawOld, 0);
    EXPECT_GT(sawNew, 0);
  }
}
#endif

}  // namespace
}  // namespace designer
