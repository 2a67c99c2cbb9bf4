// The work area with index orders: the work index becomes the controlling order,
// navigation, seek and filter go through it, record changes keep it up to date, and a
// structural index next to the table opens with it in natural order.
#include <unistd.h>

#include <climits>

#include "engine/db.h"
#include "engine_test_util.h"
#include "rt/settings.h"

using namespace engine;
using namespace enginetest;

namespace {

class IndexAreaTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    char cwd[PATH_MAX];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    cwd_ = cwd;
    ASSERT_EQ(::chdir(dir_.c_str()), 0);  // the work index goes to the current directory
    rt::settings().softSeek = true;
  }
  void TearDown() override {
    rt::settings().softSeek = false;
    EngineTest::TearDown();
    if (::chdir(cwd_.c_str()) != 0) ADD_FAILURE() << "chdir back failed";
  }
  // NAME values in record order.
  std::string table(const std::vector<std::string>& names) {
    std::string p = path("t.dbf");
    EXPECT_TRUE(DBCREATE(p, {{"NAME", "C", 8, 0}, {"N", "N", 4, 0}}));
    EXPECT_TRUE(DBUSEAREA(true, "", p));
    for (size_t i = 0; i < names.size(); ++i) {
      DBAPPEND();
      FIELDPUT(1, names[i]);
      FIELDPUT(2, double(i + 1));
    }
    return p;
  }
  static std::vector<uint32_t> walk() {
    std::vector<uint32_t> v;
    for (DBGOTOP(); !EOF_(); DBSKIP()) v.push_back(RECNO());
    return v;
  }
  static std::vector<uint32_t> walkBack() {
    std::vector<uint32_t> v;
    for (DBGOBOTTOM(); !BOF() && !EOF_(); DBSKIP(-1)) v.push_back(RECNO());
    return v;
  }
  std::string cwd_;
};

using V = std::vector<uint32_t>;

TEST_F(IndexAreaTest, WorkIndexOrdersNavigationSeekAndFilter) {
  table({"PERA", "ANIS", "MANGO", "ANIS", "ZETA"});
  ASSERT_TRUE(DBCREATEINDEX("AUX1", {"NAME", 1}));
  EXPECT_TRUE(engine::FILE(path("AUX1.cdx")));
  EXPECT_EQ(INDEXORD(), 1);
  EXPECT_EQ(ORDCOUNT(), 1);
  EXPECT_EQ(ORDKEY(), "NAME");
  EXPECT_EQ(RECNO(), 2u);  // the first record in key order
  EXPECT_EQ(walk(), (V{2, 4, 3, 1, 5}));
  EXPECT_EQ(walkBack(), (V{5, 1, 3, 4, 2}));
  EXPECT_EQ(ORDKEYCOUNT(), 5u);
  DBGOTO(3);
  EXPECT_EQ(ORDKEYNO(), 3u);
  // Soft seek: a key that is not there lands on the next one; past the end, end of file.
  EXPECT_FALSE(DBSEEK(std::string("N")));
  EXPECT_EQ(RECNO(), 1u);
  EXPECT_TRUE(DBSEEK(std::string("MAN")));
  EXPECT_EQ(RECNO(), 3u);
  DBSEEK(std::string("ZZ"));
  EXPECT_TRUE(EOF_());
  // A filter is passed over after a seek and while stepping.
  DBSETFILTER([] { return std::get<double>(FIELDGET(2)) != 2.0; }, "N != 2");
  DBSEEK(std::string("ANIS"));
  EXPECT_EQ(RECNO(), 4u);
  EXPECT_EQ(walk(), (V{4, 3, 1, 5}));
  DBCLEARFILTER();
  // Natural order again, and back.
  DBSETORDER(0);
  EXPECT_EQ(walk(), (V{1, 2, 3, 4, 5}));
  DBSETORDER(1);
  EXPECT_EQ(walk(), (V{2, 4, 3, 1, 5}));
}

TEST_F(IndexAreaTest, RecordChangesKeepTheOrderUpToDate) {
  table({"PERA", "ANIS", "MANGO"});
  ASSERT_TRUE(DBCREATEINDEX("AUX1", {"NAME", 1}));
  ASSERT_TRUE(DBAPPEND());  // a blank key sorts first
  EXPECT_EQ(RECNO(), 4u);
  EXPECT_EQ(walk(), (V{4, 2, 3, 1}));
  DBGOTO(4);
  FIELDPUT(1, std::string("NARANJA"));
  EXPECT_EQ(walk(), (V{2, 3, 4, 1}));  // moving the pointer wrote the change
  DBGOTO(1);
  DBDELETE();  // the deletion flag keeps the key
  EXPECT_EQ(walk(), (V{2, 3, 4, 1}));
  __DBZAP();
  EXPECT_TRUE(EOF_());
  EXPECT_EQ(ORDKEYCOUNT(), 0u);
  EXPECT_EQ(INDEXORD(), 1);  // the order stays
  ASSERT_TRUE(DBAPPEND());
  FIELDPUT(1, std::string("B"));
  ASSERT_TRUE(DBAPPEND());
  FIELDPUT(1, std::string("A"));
  EXPECT_EQ(walk(), (V{2, 1}));
}

TEST_F(IndexAreaTest, AppendedTransferEntersTheOrder) {
  std::string p = table({"PERA", "ANIS"});
  ASSERT_TRUE(__DBCOPY(path("_t.dbf")));
  ASSERT_TRUE(DBCREATEINDEX("AUX1", {"NAME", 1}));
  ASSERT_TRUE(__DBAPP(path("_t.dbf")));
  EXPECT_EQ(walk(), (V{2, 4, 1, 3}));
}

TEST_F(IndexAreaTest, StructuralIndexOpensWithTheTableInNaturalOrder) {
  table({"PERA", "ANIS", "MANGO"});
  ASSERT_TRUE(DBCREATEINDEX("AUX1", {"NAME", 1}));
  DBCLOSEALL();
  ASSERT_EQ(::rename(path("AUX1.cdx").c_str(), path("T.CDX").c_str()), 0);
  ASSERT_TRUE(DBUSEAREA(true, "", path("t.dbf")));
  EXPECT_EQ(ORDCOUNT(), 1);
  EXPECT_EQ(INDEXORD(), 0);
  EXPECT_EQ(RECNO(), 1u);
  EXPECT_EQ(walk(), (V{1, 2, 3}));
  // The work index is numbered after the structural index's tags.
  ASSERT_TRUE(DBCREATEINDEX("Aux1", {"N", 2}));
  EXPECT_EQ(ORDCOUNT(), 2);
  EXPECT_EQ(INDEXORD(), 2);
  DBSETORDER(1);
  EXPECT_EQ(walk(), (V{2, 3, 1}));
  // An append updates both; its header write marks the structural index in byte 28.
  DBAPPEND();
  FIELDPUT(1, std::string("AAA"));
  DBCOMMIT();
  EXPECT_EQ(walk(), (V{4, 2, 3, 1}));
  EXPECT_EQ(readFile(path("t.dbf"))[28], 1);
  DBCLOSEALL();
  // The structural index kept the appended record after close and reopen.
  ASSERT_TRUE(DBUSEAREA(true, "", path("t.dbf")));
  DBSETORDER(1);
  EXPECT_EQ(walk(), (V{4, 2, 3, 1}));
}

}  // namespace
