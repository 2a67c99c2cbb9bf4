// Tables written by other programs (python3-dbf's dBase III, FoxPro 2 and Visual FoxPro
// kinds, GDAL) go through a copy and an append into a wider table with every value, null
// flag, code-page mark and memo kept, as dbfread and python3-dbf (each left to pick the
// encoding from the mark) read them before and after.
#include <cstdio>

#include "engine/db.h"
#include "engine_test_util.h"
#include "run_command.h"

using namespace engine;
using namespace enginetest;

namespace {

class ForeignTablesTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    bool ok;
    runCommand(std::string(KELVO_PYTHON) + " -c 'import dbf, dbfread' 2>/dev/null", ok);
    if (!ok) GTEST_SKIP() << "python3-dbf or python3-dbfread missing";
    std::string out = runCommand(script() + " make '" + dir_ + "' 2>&1", ok);
    ASSERT_TRUE(ok) << out;
    for (size_t at = 0; at < out.size();) {
      size_t nl = out.find('\n', at);
      tables_.push_back(out.substr(at, nl - at));
      at = nl + 1;
    }
    ASSERT_GE(tables_.size(), 4u);
  }
  static std::string script() {
    return std::string(KELVO_PYTHON) + " '" + KELVO_FOREIGN_TABLES + "'";
  }
  std::string dump(const std::string& file, const std::string& skip = {}) {
    bool ok;
    std::string out = runCommand(
        script() + " dump '" + path(file) + "'" + (skip.empty() ? "" : " --skip " + skip) + " 2>&1",
        ok);
    EXPECT_TRUE(ok) << file << ": " << out;
    return out;
  }
  std::vector<std::string> tables_;
};

TEST_F(ForeignTablesTest, CopyKeepsEveryValueTheMarkAndTheMemoName) {
  for (const std::string& name : tables_) {
    SCOPED_TRACE(name);
    const std::string before = dump(name);
    ASSERT_TRUE(DBUSEAREA(true, "", path(name)));
    ASSERT_TRUE(__DBCOPY(path("_" + name)));
    DBCLOSEAREA();
    EXPECT_EQ(dump("_" + name), before);
    const std::string src = readFile(path(name)), copy = readFile(path("_" + name));
    EXPECT_EQ(copy[29], src[29]);  // the code-page mark
  }
  // Visual FoxPro types keep their letters, sizes and format.
  const std::string vfp = readFile(path("_vfp.dbf"));
  EXPECT_EQ(uint8_t(vfp[0]), 0x30);
  const size_t fields = 9 + 1;  // and the hidden null flags
  EXPECT_EQ(le16(vfp, 8), 32 + 32 * fields + 1 + 263);
  EXPECT_EQ(vfp[32 + 32 * fields], 0x0D);
  EXPECT_EQ(std::string(vfp.data() + 32 + 32 * 9, 10), "_NullFlags");
  for (auto [at, type, len] : {std::tuple{3, 'I', 4}, {4, 'Y', 8}, {5, 'B', 8}, {6, 'T', 8}}) {
    EXPECT_EQ(vfp[32 + 32 * size_t(at) + 11], type);
    EXPECT_EQ(vfp[32 + 32 * size_t(at) + 16], len);
  }
  EXPECT_EQ(vfp[32 + 18], 0x02);  // NAME stays nullable
  // The copy of an upper-case pair writes its memo file in the same case.
  EXPECT_GT(fileSize(path("_CLIENTES.FPT")), 1024);
  EXPECT_EQ(fileSize(path("_CLIENTES.fpt")), -1);
}

TEST_F(ForeignTablesTest, AppendIntoAWiderTableKeepsEveryValue) {
  for (const std::string& name : tables_) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(DBUSEAREA(true, "", path(name)));
    Structure s = DBSTRUCT();
    TableFormat format = tableFormat();
    DBCLOSEAREA();
    s.push_back({"ADDED", "C", 5, 0});
    ASSERT_TRUE(DBCREATE(path("wide_" + name), s, format));
    ASSERT_TRUE(DBUSEAREA(true, "", path("wide_" + name)));
    ASSERT_TRUE(__DBAPP(path(name)));
    DBCLOSEAREA();
    EXPECT_EQ(dump("wide_" + name, "ADDED"), dump(name));
  }
}

}  // namespace
