// Writes that need new space on a disk that is full: appends one at a time, in batches
// and from another table, memo writes and a work index build. Whichever write fails,
// the table left on disk is whole: its header counts the whole records the file holds,
// the end-of-file mark follows them, the records and memos before the failure are as
// they were, and the independent readers read it by its header.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine/db.h"
#include "engine_test_util.h"
#include "run_command.h"
#include "small_disk.h"

using namespace engine;
using namespace enginetest;

namespace {

class FullDiskWritesTest : public EngineTest {
 protected:
  std::string name(uint32_t i) { return "N" + std::to_string(i); }
  std::string memo(uint32_t i) { return std::string(20 + i % 150, char('a' + i % 26)); }

  // A table NAME C(10), NOTE M with `n` records, each with a memo, closed afterwards.
  void makeTable(const std::string& p, uint32_t n) {
    ASSERT_TRUE(DBCREATE(p, {{"NAME", "C", 10, 0}, {"NOTE", "M", 10, 0}}));
    ASSERT_TRUE(DBUSEAREA(true, "", p, "T"));
    for (uint32_t i = 1; i <= n; ++i) {
      ASSERT_TRUE(DBAPPEND());
      FIELDPUT(1, name(i));
      FIELDPUT(2, memo(i));
    }
    DBCLOSEAREA();
  }

  // Runs fn, which must meet the full disk: every error it raises is the write error
  // with the system's "no space" code.
  void expectNoSpace(const std::function<void()>& fn) {
    errors_.clear();
    try {
      fn();
    } catch (const rt::RaisedError&) {
    }
    try {
      DBCLOSEALL();
    } catch (const rt::RaisedError&) {
    }
    ASSERT_FALSE(errors_.empty()) << "the full disk was never met";
    for (const rt::ErrorRecord& e : errors_) {
      EXPECT_EQ(e.genCode, rt::EG_WRITE);
      EXPECT_EQ(e.subCode.value_or(0), 1011);
      EXPECT_EQ(e.osCode, 28);
    }
  }

  // The table's header counts the whole records, the mark follows them, and each record
  // holds name(k) and memo(k), k its number; records after the first `kept` are added
  // ones, numbered from `firstAdded`, and may hold no memo. Returns the count.
  uint32_t expectWholeTable(const std::string& p, uint32_t kept, uint32_t firstAdded) {
    const std::string b = readFile(p);
    const uint32_t count = le32(b, 4), hl = le16(b, 8), rl = le16(b, 10);
    EXPECT_EQ(b.size(), size_t(hl) + size_t(count) * rl + 1);
    EXPECT_EQ(b.back(), '\x1a');
    EXPECT_TRUE(DBUSEAREA(true, "", p, "T"));
    EXPECT_EQ(RECCOUNT(), count);
    uint32_t wrong = 0, first = 0;
    for (uint32_t i = 1; i <= count; ++i) {
      DBGOTO(i);
      const uint32_t k = i <= kept ? i : firstAdded + i - kept - 1;
      std::string n = std::get<std::string>(FIELDGET(1));
      std::string m = std::get<std::string>(FIELDGET(2));
      if (n.substr(0, n.find(' ')) != name(k) || ((i <= kept || !m.empty()) && m != memo(k))) {
        ++wrong;
        first = first ? first : i;
      }
    }
    EXPECT_EQ(wrong, 0u) << "the first at record " << first;
    DBCLOSEAREA();
    return count;
  }

  // The number of records dbfread and python3-dbf read in the table.
  std::string readersCount(const std::string& p) {
    writeFile(path("count.py"), R"(
import sys, dbf, dbfread
t = dbfread.DBF(sys.argv[1], encoding='cp1252')
u = dbf.Table(sys.argv[1])
u.open(dbf.READ_ONLY)
print(len(t.records) + len(t.deleted), len(u))
u.close()
)");
    bool ok;
    std::string out =
        runCommand(std::string(KELVO_PYTHON) + " '" + path("count.py") + "' '" + p + "' 2>&1", ok);
    EXPECT_TRUE(ok) << out;
    return out;
  }
};

// Each way of adding records, started on a full disk (records of its own may still fit
// in the file's last block), and a memo written anew, which keeps the field's old memo.
// Once space is given back, the files take a memo write again.
TEST_F(FullDiskWritesTest, WritesThatNeedNewSpaceLeaveAWholeTable) {
  struct Case {
    const char* what;
    uint32_t firstAdded;  // the number of the first record added (its name and memo)
    std::function<void(const SmallDisk& disk)> add;
  };
  const std::string other = path("other.dbf");
  makeTable(other, 3000);
  // Appends records 41, 42, ... (with their memos when `memos`) until the disk refuses
  // one, or `n` of them.
  auto appendMany = [&](bool memos, uint32_t n = 100000) {
    for (uint32_t i = 41; i < 41 + n; ++i) {
      if (!DBAPPEND()) return;
      FIELDPUT(1, name(i));
      if (memos) FIELDPUT(2, memo(i));
    }
  };
  const Case cases[] = {
      {"appends written at once (an order open)", 41,
       [&](const SmallDisk&) {
         ASSERT_TRUE(DBCREATEINDEX(path("AUX1"), IndexKey{"NAME", 1}));
         appendMany(false);
       }},
      {"appends in batches", 41, [&](const SmallDisk&) { appendMany(false); }},
      {"appends with memos", 41, [&](const SmallDisk&) { appendMany(true); }},
      {"records of another table (__DBAPP)", 1, [&](const SmallDisk&) { __DBAPP(other); }},
      {"a work index on the disk", 41,
       [&](const SmallDisk& disk) {
         DBCREATEINDEX((disk.dir() / "AUX1").string(), IndexKey{"NAME", 1});
       }},
      {"a work index on the disk, built over appends still in memory", 41,
       [&](const SmallDisk& disk) {
         appendMany(false, 2000);
         DBCREATEINDEX((disk.dir() / "AUX1").string(), IndexKey{"NAME", 1});
       }},
      // The memo that did not fit keeps its blocks: the next memo written, of the same
      // size, does not take them.
      {"a memo written anew", 41,
       [&](const SmallDisk&) {
         DBGOTO(7);
         try {
           FIELDPUT(2, std::string(100000, 'z'));
         } catch (const rt::RaisedError&) {
         }
         DBGOTO(9);
         FIELDPUT(2, memo(9));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SmallDisk disk(1 << 20);
    if (!disk.mounted()) GTEST_SKIP() << "mounting a small tmpfs is not allowed here";
    const std::string p = (disk.dir() / "fd.dbf").string();
    makeTable(p, 40);
    disk.fill();
    ASSERT_TRUE(DBUSEAREA(true, "", p, "T"));
    expectNoSpace([&] { c.add(disk); });
    disk.unfill();
    const uint32_t count = expectWholeTable(p, 40, c.firstAdded);
    EXPECT_GE(count, 40u);
    EXPECT_EQ(readersCount(p), std::to_string(count) + " " + std::to_string(count) + "\n");
    EXPECT_NO_THROW({
      ASSERT_TRUE(DBUSEAREA(true, "", p, "T"));
      DBGOTO(7);
      FIELDPUT(2, std::string(100000, 'z'));
      DBCLOSEAREA();
      ASSERT_TRUE(DBUSEAREA(true, "", p, "T"));
      DBGOTO(7);
      EXPECT_EQ(std::get<std::string>(FIELDGET(2)), std::string(100000, 'z'));
      DBGOTO(8);
      EXPECT_EQ(std::get<std::string>(FIELDGET(2)), memo(8));
      DBCLOSEAREA();
    });
  }
}

}  // namespace
