// Restructuring a table through its work copy: records carried over, refusals that
// touch nothing, failures rolled back from the work copy, and a process killed mid-way.
#include "designer/restructure.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>

#include "rt/proc.h"
#include "table_fixture.h"
#ifdef KELVO_HAVE_CDX_CHECKER
#include "cdx_checker.h"
#endif

namespace designer {
namespace {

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

class RestructureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = makeTempDir();
    ASSERT_FALSE(dir_.empty());
    table_ = (dir_ / "clientes.dbf").string();
    work_ = (dir_ / "_clientes.dbf").string();
    errors_ = std::make_unique<RecordErrors>();
    setTestHooks({});
  }
  void TearDown() override {
    setTestHooks({});
    try {
      engine::DBCLOSEALL();
    } catch (...) {
    }
    errors_.reset();
    fs::remove_all(dir_);
  }

  void makeFive() { makeTable(table_, kFiveFields, fiveRecords()); }

  bool workCopyLeft() const { return fs::exists(work_) || fs::exists(dir_ / "_clientes.fpt"); }

  fs::path dir_;
  std::string table_, work_;
  std::unique_ptr<RecordErrors> errors_;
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
      {"work copy left by an earlier save",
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

// Without records there is nothing to carry: a structure with no field in common saves.
TEST_F(RestructureTest, EmptyTableTakesAnyStructure) {
  makeTable(table_, kFiveFields, {});
  SaveResult r = restructure(table_, {{"OTRO", "C", 5, 0}});
  EXPECT_EQ(r.kind, SaveResult::Saved) << r.message;
  EXPECT_EQ(pythonDump(table_), (std::vector<std::string>{"version=3", "fields=OTRO:C:5:0"}));
  EXPECT_FALSE(workCopyLeft());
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

// A process that dies at any step from the re-creation on leaves the work copy with
// every record on disk, and the next save refuses to replace that copy.
TEST_F(RestructureTest, KilledAtAnyStepLeavesTheWorkCopyWhole) {
  const engine::Structure to = with(kFiveFields, [](auto& s) {
    s.push_back({"EXTRA", "N", 5, 0});
  });
  const Step steps[] = {Step::Create, Step::Reopen, Step::Zap,
                        Step::Append, Step::Commit, Step::CloseNew};
  for (Step step : steps) {
    for (bool after : {false, true}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(step)) + (after ? " after" : " before"));
      makeFive();
      const std::vector<std::string> old = engineDump(table_);
      pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        setTestHooks({.atStep = [&](Step s, bool a) {
          if (s == step && a == after) ::kill(::getpid(), SIGKILL);
        }});
        restructure(table_, to);
        ::_exit(0);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFSIGNALED(status));
      ASSERT_TRUE(fs::exists(work_));
      EXPECT_EQ(engineDump(work_), old);

      const std::string dbf = fileBytes(table_);
      SaveResult again = restructure(table_, to);
      EXPECT_EQ(again.kind, SaveResult::Refused);
      EXPECT_NE(again.message.find("_clientes.dbf"), std::string::npos);
      EXPECT_EQ(fileBytes(table_), dbf);
      for (const char* f : {"clientes.dbf", "clientes.fpt", "_clientes.dbf", "_clientes.fpt"})
        fs::remove(dir_ / f);
    }
  }
}

#ifdef KELVO_HAVE_CDX_CHECKER
// The table's structural index on NAME: refilled by a restructure with every record's
// key, and whole again after a failure that put the old table back.
class StructuralIndexTest : public RestructureTest {
 protected:
  void makeIndexed() {
    makeFive();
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

  // Shortening the key field keeps every record's key, cut to the new width (the tag
  // keeps its key length, so the rest is blank).
  r = restructure(table_, with(kFiveFields, [](auto& s) { s[0].len = 3; }));
  EXPECT_EQ(r.kind, SaveResult::Saved) << r.message;
  const auto cut = keys();
  ASSERT_EQ(cut.size(), 5u);
  const char* const cutNames[] = {"ANA", "BEA", "CAR", "DOL",
                                  "\xD1"
                                  "AN"};
  for (const auto& [key, recno] : cut) {
    ASSERT_TRUE(recno >= 1 && recno <= 5);
    EXPECT_EQ(key.substr(0, key.find_last_not_of(' ') + 1), cutNames[recno - 1]) << recno;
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

// Renaming the indexed field leaves a tag whose key the new structure cannot compute:
// the engine's own error on reopening is reported after the old table is back.
TEST_F(StructuralIndexTest, KeyThatNoLongerComputesPutsTheOldTableBack) {
  makeIndexed();
  const auto before = keys();
  const std::vector<std::string> old = engineDump(table_);
  EXPECT_THROW(restructure(table_, with(kFiveFields, [](auto& s) { s[0].name = "NOMBRE"; })),
               rt::RaisedError);
  ASSERT_FALSE(errors_->seen.empty());
  EXPECT_EQ(engineDump(table_), old);
  EXPECT_EQ(keys(), before);
  EXPECT_FALSE(workCopyLeft());
}
#endif

}  // namespace
}  // namespace designer
