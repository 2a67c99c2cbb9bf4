// Saving a structure with a field added on tables written by other programs
// (python3-dbf's dBase III, FoxPro 2 and Visual FoxPro kinds, GDAL), after an edit, an
// append and a delete: dbfread and python3-dbf, each left to pick the encoding from the
// code-page mark, read the same values afterwards, the added field aside.
#include <gtest/gtest.h>

#include <memory>

#include "designer/restructure.h"
#include "run_command.h"
#include "table_fixture.h"

namespace designer {
namespace {

using namespace designer::testing;
using enginetest::runCommand;

const std::string kScript = std::string("/usr/bin/python3 '") + KELVO_FOREIGN_TABLES + "'";

class ForeignSaveTest : public FolderTest {
 protected:
  void SetUp() override {
    FolderTest::SetUp();
    bool ok;
    runCommand("/usr/bin/python3 -c 'import dbf, dbfread' 2>/dev/null", ok);
    if (!ok) GTEST_SKIP() << "python3-dbf or python3-dbfread missing";
    std::string out = runCommand(kScript + " make '" + dir_.string() + "' 2>&1", ok);
    ASSERT_TRUE(ok) << out;
    std::istringstream lines(out);
    for (std::string name; std::getline(lines, name);) tables_.push_back(name);
    ASSERT_GE(tables_.size(), 4u);
  }
  std::string dump(const std::string& name, const std::string& skip = {}) {
    bool ok;
    std::string out = runCommand(kScript + " dump '" + (dir_ / name).string() + "'" +
                                     (skip.empty() ? "" : " --skip " + skip) + " 2>&1",
                                 ok);
    EXPECT_TRUE(ok) << name << ": " << out;
    return out;
  }

  std::vector<std::string> tables_;
};

TEST_F(ForeignSaveTest, EditAppendDeleteAndSaveWithAFieldAddedKeepEveryValue) {
  for (const std::string& name : tables_) {
    SCOPED_TRACE(name);
    const std::string path = (dir_ / name).string();
    const std::string before = fileBytes(path);
    ASSERT_TRUE(engine::DBUSEAREA(true, "", path, "", false, false));
    engine::FIELDPUT(1, std::string("editado"));
    engine::DBDELETE();
    ASSERT_TRUE(engine::DBAPPEND());
    engine::FIELDPUT(1, std::string("nuevo"));
    engine::Structure s = engine::DBSTRUCT();
    engine::DBCLOSEAREA();
    const std::string edited = dump(name);
    EXPECT_NE(edited.find("deleted|'editado'"), std::string::npos) << edited;
    EXPECT_NE(edited.find("live|'nuevo'"), std::string::npos) << edited;

    s.push_back({"ADDED", "C", 5, 0});
    SaveResult r = restructure(path, s);
    EXPECT_EQ(r.kind, SaveResult::Saved) << r.message;
    EXPECT_TRUE(errors_->seen.empty());
    EXPECT_EQ(dump(name, "ADDED"), edited);
    const std::string after = fileBytes(path);
    EXPECT_EQ(after[29], before[29]);  // the code-page mark
    if (uint8_t(before[0]) == 0x30) {
      EXPECT_EQ(uint8_t(after[0]), 0x30);
    }
  }
  for (const auto& e : fs::directory_iterator(dir_)) {
    const std::string f = e.path().filename().string();
    EXPECT_NE(f[0], '_') << "work copy left: " << f;
    EXPECT_NE(f, "db3.dbt") << "the old memo file no longer used";
    EXPECT_NE(f, "CLIENTES.fpt") << "a second memo file beside CLIENTES.FPT";
  }
  EXPECT_TRUE(fs::exists(dir_ / "db3.fpt"));
  EXPECT_TRUE(fs::exists(dir_ / "CLIENTES.FPT"));
}

}  // namespace
}  // namespace designer
