// The work index build: key types and order, file layout bytes, entry widths,
// refusals, and the placement of the file.
#include <sys/wait.h>

#include <cstdlib>
#include <random>

#include "cdx_test_util.h"
#include "engine/cdx_format.h"
#include "rt/dates.h"

using namespace cdxtest;
using enginetest::be32;
using enginetest::le16;
using enginetest::le32;
using enginetest::readFile;

namespace {

std::string randomName(std::mt19937& rng, int len) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz\xD1\xF1\xC1\xE1\xC7";
  const size_t n = std::strlen(alphabet);
  std::string s;
  const int used = 1 + int(rng() % unsigned(len));
  for (int i = 0; i < used; ++i) s += alphabet[rng() % n];
  return s;
}

}  // namespace

TEST_F(CdxTest, CharacterKeysFollowCollationThenRecordNumber) {
  makeTable("names", {{"NAME", "C", 12, 0}});
  std::mt19937 rng(7);
  std::vector<std::string> keys;
  for (int i = 0; i < 3000; ++i) {
    std::string s = i % 10 == 0 ? std::string("SAME") : randomName(rng, 12);
    add({s});
    s.resize(12, ' ');
    keys.push_back(s);
  }
  buildOn(1);
  const auto want = expectedOrder(keys);
  EXPECT_EQ(walk(), want);
  auto back = walkBack();
  std::reverse(back.begin(), back.end());
  EXPECT_EQ(back, want);
  EXPECT_EQ(engine::ORDKEYCOUNT(), 3000u);
  for (size_t i = 0; i < want.size(); i += 97) {
    engine::DBGOTO(want[i]);
    EXPECT_EQ(engine::ORDKEYNO(), uint32_t(i + 1));
  }
  auto rep = check("AUX1.cdx");
  ASSERT_TRUE(rep.ok()) << rep.text();
  ASSERT_EQ(rep.tags.size(), 1u);
  EXPECT_GE(rep.tags[0].depth, 2);  // leaves and at least one branch level
}

// Numbers, dates and logicals order numerically, chronologically, false first.
TEST_F(CdxTest, NonCharacterKeysOrderByValue) {
  struct Case {
    const char* type;
    int len, dec;
    std::vector<rt::Value> values;
    std::vector<uint32_t> order;
  };
  const std::vector<Case> cases = {
      {"N", 10, 2, {3.5, -2.0, 0.0, -100.25, 1e6, 0.0, -0.5}, {4, 2, 7, 3, 6, 1, 5}},
      {"D", 8, 0,
       {rt::Date{rt::julianDay(2020, 1, 2)}, rt::Date{}, rt::Date{rt::julianDay(1999, 12, 31)},
        rt::Date{rt::julianDay(2020, 1, 1)}},
       {2, 3, 4, 1}},
      {"L", 1, 0, {true, false, true, false}, {2, 4, 1, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    engine::DBCLOSEALL();
    makeTable(std::string("t") + c.type, {{"F", c.type, c.len, c.dec}});
    for (const auto& v : c.values) add({v});
    buildOn(1);
    EXPECT_EQ(walk(), c.order);
    auto rep = check("AUX1.cdx", c.type[0]);
    EXPECT_TRUE(rep.ok()) << rep.text();
    ASSERT_EQ(rep.tags.size(), 1u);
    EXPECT_EQ(rep.tags[0].keyLen, c.type[0] == 'L' ? 1 : 8);
  }
}

TEST_F(CdxTest, NumberEncodingIsSortableAndRoundTrips) {
  const double v[] = {-1e300, -5.5, -1, -1e-300, 0, 1e-300, 1, 2.25, 1e300};
  for (size_t i = 0; i + 1 < std::size(v); ++i) {
    EXPECT_LT(engine::cdx::numberKey(v[i]), engine::cdx::numberKey(v[i + 1])) << v[i];
    unsigned char b[8];
    engine::cdx::encodeNumber(v[i], b);
    EXPECT_EQ(engine::cdx::decodeNumber(b), v[i]);
  }
  EXPECT_EQ(engine::cdx::numberKey(-0.0), engine::cdx::numberKey(0.0));
  EXPECT_EQ(uint8_t(engine::cdx::numberKey(0.0)[0]), 0x80);
}

TEST_F(CdxTest, FileLayoutBytes) {
  makeTable("t", {{"CODE", "C", 5, 0}, {"N", "N", 4, 0}});
  add({std::string("BB")});
  add({std::string("AA")});
  buildOn(1);
  engine::DBCOMMIT();
  const std::string b = readFile(path("AUX1.cdx"));
  ASSERT_EQ(b.size() % 512, 0u);
  // Directory header.
  EXPECT_EQ(le32(b, 4), 0u);          // no free page
  EXPECT_EQ(le16(b, 12), 10);         // key length
  EXPECT_EQ(uint8_t(b[14]), 0xE0);    // options
  EXPECT_EQ(uint8_t(b[15]), 1);       // signature
  EXPECT_EQ(le16(b, 502), 0);
  EXPECT_EQ(le16(b, 504), 1);
  EXPECT_EQ(le16(b, 506), 1);
  EXPECT_EQ(le16(b, 508), 0);
  EXPECT_EQ(le16(b, 510), 1);
  // The directory's one key: "AUX1" pointing at the tag header.
  const uint32_t dirRoot = le32(b, 0);
  EXPECT_EQ(le16(b, dirRoot), 3);     // root leaf
  EXPECT_EQ(le16(b, dirRoot + 2), 1);
  auto rep = check("AUX1.cdx");
  ASSERT_TRUE(rep.ok()) << rep.text();
  ASSERT_EQ(rep.tags.size(), 1u);
  const uint32_t th = rep.tags[0].header;
  EXPECT_EQ(th % 512, 0u);
  EXPECT_EQ(le16(b, th + 12), 5);
  EXPECT_EQ(uint8_t(b[th + 14]), 0x60);
  EXPECT_EQ(uint8_t(b[th + 15]), 1);
  EXPECT_EQ(le16(b, th + 504), 5);    // "CODE" + 1
  EXPECT_EQ(le16(b, th + 506), 1);
  EXPECT_EQ(le16(b, th + 510), 5);
  EXPECT_EQ(b.substr(th + 512, 5), std::string("CODE\0", 5));
  // Root leaf of the tag: 5-byte keys, b = 3: 3-byte entries with 18 record bits.
  const uint32_t root = le32(b, th);
  EXPECT_EQ(le16(b, root), 3);
  EXPECT_EQ(le16(b, root + 2), 2);
  EXPECT_EQ(le32(b, root + 4), 0xFFFFFFFFu);
  EXPECT_EQ(le32(b, root + 8), 0xFFFFFFFFu);
  EXPECT_EQ(le32(b, root + 14), (1u << 18) - 1);
  EXPECT_EQ(uint8_t(b[root + 18]), 7);
  EXPECT_EQ(uint8_t(b[root + 19]), 7);
  EXPECT_EQ(uint8_t(b[root + 20]), 18);
  EXPECT_EQ(uint8_t(b[root + 21]), 3);
  EXPECT_EQ(uint8_t(b[root + 22]), 3);
  EXPECT_EQ(uint8_t(b[root + 23]), 3);
  // "AA   " (record 2) first: entry = 2 | dup 0 | trail 3 << 21; its bytes end the page.
  const uint32_t e0 = uint8_t(b[root + 24]) | uint8_t(b[root + 25]) << 8 | uint8_t(b[root + 26]) << 16;
  EXPECT_EQ(e0, 2u | (3u << 21));
  EXPECT_EQ(b.substr(root + 510, 2), "AA");
  // "BB   " (record 1): no shared prefix, 3 trailing blanks, stored just before.
  EXPECT_EQ(b.substr(root + 508, 2), "BB");
  EXPECT_EQ(le16(b, root + 12), 488 - 6 - 4);
  EXPECT_EQ(rep.tags[0].entries, (std::vector<std::pair<std::string, uint32_t>>{{"AA   ", 2}, {"BB   ", 1}}));
}

TEST_F(CdxTest, EmptyTableGivesEmptyRootLeafAndEof) {
  makeTable("t", {{"NAME", "C", 10, 0}});
  buildOn(1);
  EXPECT_TRUE(engine::EOF_());
  EXPECT_EQ(engine::RECNO(), 1u);
  EXPECT_EQ(engine::ORDKEYCOUNT(), 0u);
  auto rep = check("AUX1.cdx");
  ASSERT_TRUE(rep.ok()) << rep.text();
  ASSERT_EQ(rep.tags.size(), 1u);
  EXPECT_EQ(rep.tags[0].depth, 1);
  EXPECT_TRUE(rep.tags[0].entries.empty());
}

TEST_F(CdxTest, LongCharacterFieldIsKeyedByFirst240Bytes) {
  makeTable("t", {{"TXT", "C", 250, 0}});
  const std::string base(240, 'X');
  add({base + "B"});
  add({base + "A"});
  add({std::string(239, 'X') + "A"});
  buildOn(1);
  EXPECT_EQ(walk(), (std::vector<uint32_t>{3, 1, 2}));
  auto rep = check("AUX1.cdx");
  ASSERT_TRUE(rep.ok()) << rep.text();
  EXPECT_EQ(rep.tags[0].keyLen, 240);
}

// Entries grow by a byte while the mask is below the record count.
TEST_F(CdxTest, EntryWidthFollowsRecordCount) {
  makeTable("t", {{"N", "N", 6, 0}});
  for (int i = 0; i < 70000; ++i) add({double(i % 5)});
  buildOn(1);
  engine::DBCOMMIT();
  const std::string b = readFile(path("AUX1.cdx"));
  auto rep = check("AUX1.cdx", 'N');
  ASSERT_TRUE(rep.ok()) << rep.text();
  const uint32_t root = le32(b, rep.tags[0].header);
  // Follow the leftmost path to a leaf.
  uint32_t off = root;
  while (!(le16(b, off) & 2)) off = be32(b, off + 12 + 8 + 4);
  EXPECT_EQ(uint8_t(b[off + 23]), 4);   // 4-byte entries
  EXPECT_EQ(uint8_t(b[off + 20]), 24);  // 24 record bits
  EXPECT_EQ(engine::ORDKEYCOUNT(), 70000u);
  EXPECT_EQ(rep.tags[0].entries.size(), 70000u);
}

// Refused keys raise before any file is touched: an older AUX1.cdx stays as it was.
TEST_F(CdxTest, RefusedKeysLeaveOldFileUntouched) {
  enginetest::writeFile(path("AUX1.cdx"), "old contents");
  makeTable("t", {{"M", "M", 10, 0}, {"C0", "C", 5, 0}});
  expectError([&] { engine::DBCREATEINDEX("AUX1", engine::IndexKey{"M", 1}); }, rt::EG_DATAWIDTH, 1026);
  EXPECT_EQ(readFile(path("AUX1.cdx")), "old contents");
  const std::string longText(511, 'A');
  expectError([&] { engine::DBCREATEINDEX("AUX1", engine::IndexKey{longText, 2}); }, rt::EG_DATAWIDTH, 1026);
  EXPECT_EQ(readFile(path("AUX1.cdx")), "old contents");
}

TEST_F(CdxTest, RebuildReplacesFileAndKeysEveryRecordUnderFilter) {
  makeTable("t", {{"A", "C", 3, 0}, {"B", "N", 3, 0}});
  add({std::string("CCC"), 1.0});
  add({std::string("AAA"), 3.0});
  add({std::string("BBB"), 2.0});
  buildOn(1);
  EXPECT_EQ(walk(), (std::vector<uint32_t>{2, 3, 1}));
  engine::DBSETFILTER([] { return engine::RECNO() != 1; }, "RECNO() != 1");
  buildOn(2, "Aux1");
  EXPECT_EQ(engine::RECNO(), 3u);  // first in the new order that passes the filter
  engine::DBCLEARFILTER();
  EXPECT_EQ(walk(), (std::vector<uint32_t>{1, 3, 2}));
  EXPECT_EQ(engine::ORDKEYCOUNT(), 3u);
  auto rep = check("AUX1.cdx", 'N');
  ASSERT_TRUE(rep.ok()) << rep.text();
  EXPECT_EQ(rep.tags[0].keyText, "B");
}

// The edited table is named AUX1 and lies in the current directory with its own
// structural index "Aux1.cdx": the work index neither overwrites nor closes it.
TEST_F(CdxTest, WorkIndexSparesStructuralIndexNamedAux1) {
  makeTable("src", {{"A", "C", 3, 0}});
  for (const char* v : {"ZZZ", "AAA", "MMM"}) add({std::string(v)});
  buildOn(1);
  engine::DBCLOSEALL();
  ASSERT_EQ(::rename(path("src.dbf").c_str(), path("aux1.dbf").c_str()), 0);
  ASSERT_EQ(::rename(path("AUX1.cdx").c_str(), path("Aux1.cdx").c_str()), 0);
  ASSERT_TRUE(engine::DBUSEAREA(true, "DBFCDX", path("aux1")));
  ASSERT_EQ(engine::ORDCOUNT(), 1);
  ::setenv("TMPDIR", dir_.c_str(), 1);  // the scratch folder goes inside the test folder
  ASSERT_TRUE(engine::DBCREATEINDEX("AUX1", engine::IndexKey{"A", 1}));
  EXPECT_EQ(engine::ORDCOUNT(), 2);
  EXPECT_EQ(engine::INDEXORD(), 2);
  add({std::string("BBB")});
  EXPECT_EQ(walk(), (std::vector<uint32_t>{2, 4, 3, 1}));
  engine::DBSETORDER(1);
  EXPECT_EQ(walk(), (std::vector<uint32_t>{2, 4, 3, 1}));  // the structural tag is maintained
  engine::DBCLOSEALL();
  auto rep = cdxcheck::checkCdx(path("Aux1.cdx"));
  ASSERT_TRUE(rep.ok()) << rep.text();
  EXPECT_EQ(rep.tags.at(0).entries.size(), 4u);  // still the table's own index, kept up to date
  EXPECT_EQ(enginetest::fileSize(path("AUX1.cdx")), -1);  // no second file beside it
  EXPECT_GT(enginetest::fileSize(path("kelvo-" + std::to_string(::getpid()) + "/Aux1.cdx")), 0);
  ::unsetenv("TMPDIR");
}

// The scratch folder of a work index goes when the process ends: at a normal exit, and
// when the window kit ends the process at once after removing it.
TEST_F(CdxTest, ScratchFolderOfTheWorkIndexIsRemovedAtTheEnd) {
  for (bool atOnce : {false, true}) {
    SCOPED_TRACE(atOnce);
    int made[2];
    ASSERT_EQ(::pipe(made), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::setenv("TMPDIR", dir_.c_str(), 1);
      makeTable("aux1", {{"A", "C", 3, 0}});
      add({std::string("ZZZ")});
      buildOn(1);
      const std::string scratch = path("kelvo-" + std::to_string(::getpid()) + "/AUX1.cdx");
      const char c = enginetest::fileSize(scratch) > 0 ? 'y' : 'n';
      (void)!::write(made[1], &c, 1);
      engine::DBCLOSEALL();
      if (atOnce) {
        engine::removeScratchFolder();
        std::_Exit(0);
      }
      std::exit(0);
    }
    char c = 0;
    ::close(made[1]);
    EXPECT_EQ(::read(made[0], &c, 1), 1);
    ::close(made[0]);
    EXPECT_EQ(c, 'y');
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(enginetest::fileSize(path("kelvo-" + std::to_string(child))), -1);
    ::unlink(path("aux1.dbf").c_str());
  }
}

// Records appended from another table enter the index one by one.
TEST_F(CdxTest, AppendFromAnotherTableAddsKeys) {
  makeTable("other", {{"A", "C", 4, 0}});
  for (const char* v : {"DDD", "BBB", "CCC"}) add({std::string(v)});
  engine::DBCLOSEALL();
  makeTable("t", {{"A", "C", 4, 0}});
  add({std::string("CCB")});
  buildOn(1);
  ASSERT_TRUE(engine::__DBAPP(path("other")));
  EXPECT_EQ(walk(), (std::vector<uint32_t>{3, 1, 4, 2}));
  auto rep = check("AUX1.cdx");
  ASSERT_TRUE(rep.ok()) << rep.text();
}

// A file that cannot be created (here a folder holds the name) fails with
// "Error de creación"; nothing else is touched.
TEST_F(CdxTest, UncreatableFileFailsWithCreationError) {
  makeTable("t", {{"A", "C", 3, 0}});
  ASSERT_EQ(::mkdir(path("AUX1.cdx").c_str(), 0700), 0);
  expectError([&] { engine::DBCREATEINDEX("AUX1", engine::IndexKey{"A", 1}); }, rt::EG_CREATE, 1004);
}

// A field name from the file is never compiled: a name that reads as an expression
// keys the index by the field itself and is stored as the key text unchanged.
TEST_F(CdxTest, FieldNameIsStoredNotCompiled) {
  makeTable("t", {{"AXXXB", "C", 3, 0}, {"A", "N", 3, 0}, {"B", "N", 3, 0}});
  add({std::string("CCC"), 1.0, 9.0});
  add({std::string("AAA"), 5.0, 1.0});
  engine::DBCLOSEALL();
  std::string dbf = readFile(path("t.dbf"));
  dbf.replace(32, 5, "A)+(B");  // the first descriptor's name
  enginetest::writeFile(path("t.dbf"), dbf);
  ASSERT_TRUE(engine::DBUSEAREA(true, "DBFCDX", path("t")));
  ASSERT_EQ(engine::FIELDNAME(1), "A)+(B");
  buildOn(1);
  EXPECT_EQ(walk(), (std::vector<uint32_t>{2, 1}));  // by the text field, not by A+B
  auto rep = check("AUX1.cdx");
  ASSERT_TRUE(rep.ok()) << rep.text();
  EXPECT_EQ(rep.tags.at(0).keyText, "A)+(B");
  EXPECT_EQ(rep.tags.at(0).keyLen, 3);
}
