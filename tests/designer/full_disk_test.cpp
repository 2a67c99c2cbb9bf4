// A save on a disk that fills up: at whichever change on disk the space runs out, the
// save ends with the engine's write error reported once, after its own files are gone
// and with the table exactly as it was; it never ends the process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "designer/restructure.h"
#include "engine/file.h"
#include "small_disk.h"
#include "table_fixture.h"
#ifdef KELVO_HAVE_CDX_CHECKER
#include "cdx_checker.h"
#endif

namespace designer {
namespace {

using namespace designer::testing;
using enginetest::SmallDisk;

const engine::Structure kFields = {
    {"NAME", "C", 12, 0}, {"AMOUNT", "N", 8, 2}, {"DAY", "D", 8, 0}, {"NOTES", "M", 10, 0}};

// Records with memos of one to five blocks on every third record, some deleted.
std::vector<Row> records(int n) {
  std::vector<Row> rows;
  for (int i = 0; i < n; ++i) {
    Row r{{std::string("NOMBRE") + std::to_string(i * 7919 % n), i * 1.25,
           ymd(2000 + i % 25, 1 + i % 12, 1 + i % 28),
           i % 3 == 0 ? rt::Value(std::string(40 + i % 300, char('a' + i % 26))) : rt::Value()},
          i % 17 == 0};
    rows.push_back(r);
  }
  return rows;
}

#ifdef KELVO_HAVE_CDX_CHECKER
std::vector<std::pair<std::string, uint32_t>> indexKeys(const fs::path& cdx) {
  cdxcheck::Report r = cdxcheck::checkCdx(cdx.string());
  EXPECT_TRUE(r.ok()) << r.text();
  const cdxcheck::Tag* t = r.tag("CLIENTES");
  return t ? t->entries : std::vector<std::pair<std::string, uint32_t>>{};
}

// The disk fills up just before one change the save makes on disk (a write, a cut, a
// creation, a forced write, a rename, an erase), at many points in turn. Changes that
// need no new block still go through, so the save either finishes or stops at the next
// write that needs one: then exactly one error, the write (or creation) error with the
// system's "no space" code, reaches the handler, no file of the save is left and the
// table, its memos and its structural index are as they were. The space runs out in
// every step that writes.
TEST(FullDiskTest, SaveStoppedByAFullDiskAtAnyChangeLeavesTheTableAsItWas) {
  SmallDisk disk(4 << 20);
  if (!disk.mounted()) GTEST_SKIP() << "mounting a small tmpfs is not allowed here";
  RecordErrors errors;
  const fs::path dir = disk.dir();
  const std::string table = (dir / "clientes.dbf").string();
  makeTable(table, kFields, records(1500));
  {
    const fs::path aside = dir / "aside";
    fs::create_directory(aside);
    ASSERT_TRUE(engine::DBUSEAREA(true, "", table, "", false, false));
    ASSERT_TRUE(engine::DBCREATEINDEX((aside / "clientes.cdx").string(), {"NAME", 1}));
    engine::DBCLOSEAREA();
    fs::rename(aside / "clientes.cdx", dir / "clientes.cdx");
    fs::remove(aside);
  }
  const std::vector<std::string> tableFiles = {"clientes.cdx", "clientes.dbf", "clientes.fpt"};
  ASSERT_EQ(folderFiles(dir), tableFiles);
  std::map<std::string, std::string> pristine;
  for (const auto& f : tableFiles) pristine[f] = fileBytes(dir / f);
  auto restore = [&] {
    for (const auto& name : folderFiles(dir)) fs::remove(dir / name);
    for (const auto& [name, bytes] : pristine) std::ofstream(dir / name, std::ios::binary) << bytes;
  };
  const std::vector<std::string> oldDump = engineDump(table);
  const auto oldKeys = indexKeys(dir / "clientes.cdx");
  ASSERT_EQ(oldKeys.size(), 1500u);

  engine::Structure to = kFields;
  to.push_back({"EXTRA", "N", 5, 0});
  Step step = Step::Open;
  setTestHooks({.atStep = [&](Step s, bool) { step = s; }});

  // The whole save once, counting its changes.
  int changes = 0;
  engine::setDiskChangeHook([&] { ++changes; });
  ASSERT_EQ(restructure(table, to).kind, SaveResult::Saved);
  engine::setDiskChangeHook({});
  const std::vector<std::string> newDump = engineDump(table);
  ASSERT_NE(newDump, oldDump);
  ASSERT_GT(changes, 20);

  // Every change of the first steps (the journal, the work copy, the new files), then
  // changes spread over the refill, and the last ones around the commit.
  std::set<int> points;
  for (int k = 1; k <= std::min(changes, 40); ++k) points.insert(k);
  for (int i = 1; i < 40; ++i) points.insert(std::max(1, changes * i / 40));
  for (int k = std::max(1, changes - 15); k <= changes; ++k) points.insert(k);
  std::set<Step> stoppedIn;
  int finished = 0;
  for (int at : points) {
    SCOPED_TRACE("disk full at change " + std::to_string(at));
    restore();
    step = Step::Open;
    Step filledIn = Step::Open;
    int seen = 0;
    bool filled = false;
    engine::setDiskChangeHook([&] {
      if (++seen != at) return;
      disk.fill();
      filled = disk.full();
      filledIn = step;
    });
    bool failed = false;
    try {
      const SaveResult r = restructure(table, to);
      EXPECT_EQ(r.kind, SaveResult::Saved) << r.message;
    } catch (const rt::RaisedError& e) {
      failed = true;
      // A file whose first write fails is reported as not created.
      EXPECT_TRUE(e.record.genCode == rt::EG_WRITE || e.record.genCode == rt::EG_CREATE)
          << e.what();
      EXPECT_EQ(e.record.osCode, ENOSPC);
      EXPECT_FALSE(e.record.fileName.empty());
    }
    engine::setDiskChangeHook({});
    EXPECT_TRUE(filled);
    EXPECT_EQ(errors.seen.size(), failed ? 1u : 0u);
    errors.seen.clear();
    // Looked at before any open, which would clean up what a save left.
    std::vector<std::string> expectFiles = tableFiles;
    expectFiles.push_back(SmallDisk::kFiller);
    std::sort(expectFiles.begin(), expectFiles.end());
    EXPECT_EQ(folderFiles(dir), expectFiles);
    disk.unfill();
    EXPECT_TRUE(engineDump(table) == (failed ? oldDump : newDump))
        << (failed ? "the table is not as it was" : "the table is not the saved one");
    EXPECT_EQ(indexKeys(dir / "clientes.cdx"), oldKeys);
    if (failed)
      stoppedIn.insert(filledIn);
    else
      ++finished;
    if (::testing::Test::HasFailure()) break;
  }
  setTestHooks({});
  // The journal, the work copy, the new table and its index copy, the refill.
  for (Step s : {Step::Open, Step::Copy, Step::Create, Step::Append})
    EXPECT_TRUE(stoppedIn.count(s)) << "the disk never filled up in step " << int(s);
  EXPECT_GT(finished, 0);  // filled after the last write that needs space

  // With room again the same save goes through.
  restore();
  EXPECT_EQ(restructure(table, to).kind, SaveResult::Saved);
  EXPECT_EQ(engineDump(table), newDump);
  EXPECT_EQ(folderFiles(dir), tableFiles);
}
#endif

}  // namespace
}  // namespace designer
