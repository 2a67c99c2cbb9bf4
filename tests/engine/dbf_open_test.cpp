#include <sys/stat.h>
// Opening tables: accepted and refused files (every reader check with a damaged copy
// of a good file), layouts other programs write, memo files, companion lookup without
// regard to letter case, and the exclusive lock another process sees.
#include <sys/wait.h>

#include <cstring>

#include "engine/db.h"
#include "engine/dbf_table.h"
#include "engine_test_util.h"
#include "rt/dates.h"

using namespace engine;
using namespace enginetest;

namespace {

class OpenTest : public EngineTest {
 protected:
  // A good table: NAME C(6), QTY N(4,0), NOTE M; two records, the second deleted,
  // the first with a memo.
  std::string good() {
    std::string p = path("good.dbf");
    EXPECT_TRUE(DBCREATE(p, {{"NAME", "C", 6, 0}, {"QTY", "N", 4, 0}, {"NOTE", "M", 10, 0}}));
    EXPECT_TRUE(DBUSEAREA(true, "", p));
    DBAPPEND();
    FIELDPUT(1, std::string("uno"));
    FIELDPUT(2, 1.0);
    FIELDPUT(3, std::string("memo uno"));
    DBAPPEND();
    FIELDPUT(1, std::string("dos"));
    DBDELETE();
    DBCLOSEAREA();
    return p;
  }
};

TEST_F(OpenTest, GoodTableReadsBack) {
  std::string p = good();
  ASSERT_TRUE(DBUSEAREA(true, "", p));
  EXPECT_EQ(ALIAS(), "GOOD");
  EXPECT_EQ(RECCOUNT(), 2u);
  EXPECT_EQ(RECNO(), 1u);
  EXPECT_EQ(std::get<std::string>(FIELDGET(1)), "uno   ");
  EXPECT_EQ(std::get<double>(FIELDGET(2)), 1.0);
  EXPECT_EQ(std::get<std::string>(FIELDGET(3)), "memo uno");
  DBSKIP();
  EXPECT_TRUE(DELETED());
  EXPECT_EQ(std::get<std::string>(FIELDGET(3)), "");
  std::string b = readFile(p);
  EXPECT_EQ(le32(b, 4), 2u);
  EXPECT_EQ(b.size(), size_t(le16(b, 8)) + 2 * le16(b, 10) + 1);
}

// Byte patches on the good table and the error each must give.
struct Damage {
  const char* what;
  std::function<void(std::string&)> patch;
  int genCode, subCode;
};

TEST_F(OpenTest, DamagedTablesGiveTheirErrors) {
  std::string p = good();
  const std::string original = readFile(p);
  const Damage cases[] = {
      {"empty file", [](std::string& b) { b.clear(); }, rt::EG_READ, 1010},
      {"31 bytes", [](std::string& b) { b.resize(31); }, rt::EG_READ, 1010},
      {"version 0x04", [](std::string& b) { b[0] = 0x04; }, rt::EG_CORRUPTION, 1012},
      {"version 0x8B", [](std::string& b) { b[0] = char(0x8B); }, rt::EG_CORRUPTION, 1012},
      {"header length beyond the file",
       [](std::string& b) {
         b[8] = char(0xFF);
         b[9] = char(0x7F);
       },
       rt::EG_READ, 1010},
      {"truncated inside the descriptors", [](std::string& b) { b.resize(70); }, rt::EG_READ, 1010},
      {"record length 0",
       [](std::string& b) {
         b[10] = 0;
         b[11] = 0;
       },
       rt::EG_CORRUPTION, 1012},
      {"record length below the fields",
       [](std::string& b) {
         b[10] = 5;
         b[11] = 0;
       },
       rt::EG_CORRUPTION, 1012},
      {"record length above the fields",
       [](std::string& b) {
         b[10] = char(0xFF);
         b[11] = char(0xFF);
       },
       rt::EG_CORRUPTION, 1012},
      {"record length one above the fields", [](std::string& b) { ++b[10]; }, rt::EG_CORRUPTION,
       1012},
      {"header length ending inside the descriptors",
       [](std::string& b) {
         b[8] = 98;
         b[9] = 0;
       },
       rt::EG_CORRUPTION, 1012},
      {"header length cutting the terminator",
       [](std::string& b) {
         b[8] = char(32 + 3 * 32);
         b[9] = 0;
       },
       rt::EG_CORRUPTION, 1012},
      {"unknown type letter", [](std::string& b) { b[32 + 11] = 'X'; }, rt::EG_CORRUPTION, 1012},
      {"D of length 5",
       [](std::string& b) {
         b[64 + 11] = 'D';
         b[64 + 16] = 5;
       },
       rt::EG_CORRUPTION, 1012},
      {"L of length 2",
       [](std::string& b) {
         b[64 + 11] = 'L';
         b[64 + 16] = 2;
       },
       rt::EG_CORRUPTION, 1012},
      {"M of length 9",
       [](std::string& b) {
         b[96 + 11] = 'M';
         b[96 + 16] = 9;
       },
       rt::EG_CORRUPTION, 1012},
      {"header length below 33",
       [](std::string& b) {
         b[8] = 20;
         b[9] = 0;
       },
       rt::EG_CORRUPTION, 1012},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.what);
    std::string b = original;
    c.patch(b);
    writeFile(p, b);
    auto e = expectError([&] { DBUSEAREA(true, "", p); }, c.genCode, c.subCode);
    EXPECT_EQ(e.subsystem.value_or(""), "DBFCDX");
    EXPECT_EQ(e.fileName, p);
    EXPECT_FALSE(USED());
    EXPECT_EQ(readFile(p), b);  // nothing written
  }
}

TEST_F(OpenTest, CountComesFromTheFileSize) {
  std::string p = good();
  std::string b = readFile(p);
  size_t hl = le16(b, 8), rl = le16(b, 10);
  const std::pair<std::function<void(std::string&)>, uint32_t> cases[] = {
      {[](std::string& x) { x[4] = 99; }, 2},               // header says 99
      {[&](std::string& x) { x.resize(hl + 2 * rl); }, 2},  // no end-of-file mark
      {[&](std::string& x) { x.resize(hl + rl + 5); }, 1},  // a partial record
      {[&](std::string& x) { x.resize(hl); }, 0},           // header only
  };
  for (auto& [patch, count] : cases) {
    std::string c = b;
    patch(c);
    writeFile(p, c);
    ASSERT_TRUE(DBUSEAREA(true, "", p));
    EXPECT_EQ(RECCOUNT(), count);
    DBCLOSEAREA();
  }
}

// The end-of-file mark right after the header's last record: bytes after it (an old
// record's remains) are no record, and the next header write cuts them off.
TEST_F(OpenTest, BytesAfterTheEndMarkAreNoRecord) {
  std::string p = good();
  std::string b = readFile(p);
  const size_t hl = le16(b, 8), rl = le16(b, 10);
  writeFile(p, b + b.substr(hl, rl));  // the first record again, after the mark
  ASSERT_TRUE(DBUSEAREA(true, "", p));
  EXPECT_EQ(RECCOUNT(), 2u);
  ASSERT_TRUE(DBAPPEND());
  FIELDPUT(1, std::string("tres"));
  DBCLOSEAREA();
  b = readFile(p);
  EXPECT_EQ(le32(b, 4), 3u);
  EXPECT_EQ(b.size(), hl + 3 * rl + 1);
  EXPECT_EQ(b.substr(hl + 2 * rl), std::string(" tres  ") + std::string(14, ' ') + "\x1a");
}

// A header length one short, 32 bytes long or 65535 puts the records of a table of
// 3,000 where they are not: refused at the open, the file untouched. A length with
// padding after the terminator, where the records do start, opens.
TEST_F(OpenTest, HeaderLengthThatIsNotTheTablesIsRefused) {
  const std::string p = path("big.dbf");
  ASSERT_TRUE(DBCREATE(p, {{"NAME", "C", 20, 0}, {"QTY", "N", 8, 2}, {"DAY", "D", 8, 0}}));
  ASSERT_TRUE(DBUSEAREA(true, "", p));
  for (int i = 0; i < 3000; ++i) {
    DBAPPEND();
    FIELDPUT(1, "NAME" + std::to_string(i));
    FIELDPUT(2, i * 0.25);
    FIELDPUT(3, rt::Date{2460000 + i});
  }
  DBCLOSEAREA();
  const std::string original = readFile(p);
  const uint16_t hl = le16(original, 8);
  for (int len : {hl - 1, hl + 32, 65535}) {
    SCOPED_TRACE(len);
    std::string b = original;
    b[8] = char(len & 0xFF);
    b[9] = char(len >> 8);
    writeFile(p, b);
    expectError([&] { DBUSEAREA(true, "", p); }, rt::EG_CORRUPTION, 1012);
    EXPECT_FALSE(USED());
    EXPECT_EQ(readFile(p), b);
  }
  // 32 bytes of padding after the terminator, counted in the header length.
  std::string padded = original;
  padded.insert(hl, 32, '\0');
  padded[8] = char((hl + 32) & 0xFF);
  padded[9] = char((hl + 32) >> 8);
  writeFile(p, padded);
  ASSERT_TRUE(DBUSEAREA(true, "", p));
  EXPECT_EQ(RECCOUNT(), 3000u);
  DBGOTO(3000);
  EXPECT_EQ(std::get<std::string>(FIELDGET(1)).substr(0, 8), "NAME2999");
  DBCLOSEAREA();
}

TEST_F(OpenTest, CorruptMemoPointersRaiseAndNeverCrash) {
  std::string p = good();
  std::string b = readFile(p);
  size_t hl = le16(b, 8);
  size_t memoAt = hl + 1 + 6 + 4;
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"block beyond the file",
       [&] {
         std::string c = b;
         c.replace(memoAt, 10, "    999999");
         writeFile(p, c);
       }},
      {"block inside the header",
       [&] {
         std::string c = b;
         c.replace(memoAt, 10, "         3");
         writeFile(p, c);
       }},
      {"length beyond the file",
       [&] {
         writeFile(p, b);
         std::string m = readFile(path("good.fpt"));
         m[16 * 64 + 4] = 0x7F;
         writeFile(path("good.fpt"), m);
       }},
  };
  for (auto& [what, patch] : cases) {
    SCOPED_TRACE(what);
    patch();
    ASSERT_TRUE(DBUSEAREA(true, "", p));
    expectError([&] { FIELDGET(3); }, rt::EG_CORRUPTION, 1012);
    DBCLOSEAREA();
  }
}

TEST_F(OpenTest, MissingOrDamagedMemoFile) {
  std::string p = good();
  std::string m = readFile(path("good.fpt"));
  ::unlink(path("good.fpt").c_str());
  auto e = expectError([&] { DBUSEAREA(true, "", p); }, rt::EG_OPEN, 1002);
  EXPECT_EQ(e.osCode, 2);
  EXPECT_FALSE(USED());
  writeFile(path("good.fpt"), "abc");
  expectError([&] { DBUSEAREA(true, "", p); }, rt::EG_CORRUPTION, 1012);
}

TEST_F(OpenTest, MissingTableIsAnOpenErrorWithDosCode2) {
  auto e = expectError([&] { DBUSEAREA(true, "", path("none")); }, rt::EG_OPEN, 1001);
  EXPECT_EQ(e.fileName, path("none.dbf"));
  EXPECT_EQ(e.osCode, 2);
  EXPECT_TRUE(e.canDefault);
}

TEST_F(OpenTest, OtherProgramsLayoutsAreAccepted) {
  // Header 32n+33 (terminator alone), a 263-byte area after the terminator, field offsets
  // in bytes 12-15, the table flag and a code-page mark: all read by the format's rules.
  auto build = [](int extra, bool offsets, uint8_t version) {
    std::string h(32, '\0');
    h[0] = char(version);
    h[28] = 0x01;
    h[29] = 0x03;
    std::string d;
    const std::tuple<const char*, char, int, int> fields[] = {{"NAME", 'C', 5, 0},
                                                              {"VAL", 'N', 5, 2}};
    int off = 1;
    for (auto& [n, t, l, dec] : fields) {
      std::string x(32, '\0');
      std::memcpy(x.data(), n, std::strlen(n));
      x[11] = t;
      if (offsets) x[12] = char(off);
      x[16] = char(l);
      x[17] = char(dec);
      off += l;
      d += x;
    }
    std::string tail = std::string("\x0d") + std::string(size_t(extra), '\0');
    size_t hl = 32 + d.size() + tail.size();
    h[8] = char(hl & 0xFF);
    h[9] = char(hl >> 8);
    h[10] = 11;
    h[4] = 7;  // a count that disagrees
    return h + d + tail + " abcde 1.50*fghij-2.25" + "\x1a";
  };
  const std::tuple<int, bool, uint8_t> layouts[] = {{0, false, 0x03},
                                                    {1, false, 0x03},
                                                    {1 + 32, false, 0x03},
                                                    {1 + 263, true, 0x30},
                                                    {1 + 263, true, 0x31},
                                                    {0, false, 0x83 & 0x7F}};
  for (auto& [extra, offsets, version] : layouts) {
    SCOPED_TRACE(extra);
    writeFile(path("other.dbf"), build(extra, offsets, version));
    ASSERT_TRUE(DBUSEAREA(true, "", path("other.dbf")));
    EXPECT_EQ(RECCOUNT(), 2u);
    EXPECT_EQ(std::get<std::string>(FIELDGET(1)), "abcde");
    EXPECT_EQ(std::get<double>(FIELDGET(2)), 1.5);
    DBSKIP();
    EXPECT_TRUE(DELETED());
    EXPECT_EQ(std::get<double>(FIELDGET(2)), -2.25);
    // A change keeps the other program's header bytes (flags, code page) as they were.
    FIELDPUT(1, std::string("zz"));
    DBAPPEND();
    DBCLOSEAREA();
    std::string b = readFile(path("other.dbf"));
    EXPECT_EQ(le32(b, 4), 3u);
    EXPECT_EQ(uint8_t(b[29]), 0x03);
    EXPECT_EQ(uint8_t(b[0]), version);
  }
}

TEST_F(OpenTest, FieldNamesPaddedWithBlanksAreLookedUpWithoutThem) {
  std::string p = good();
  std::string b = readFile(p);
  // NAME, QTY and NOTE padded with blanks up to byte 10, as some writers store them.
  for (size_t at : {32u, 64u, 96u}) {
    for (size_t i = 0; i < 10; ++i)
      if (b[at + i] == 0) b[at + i] = ' ';
  }
  writeFile(p, b);
  ASSERT_TRUE(DBUSEAREA(true, "", p));
  EXPECT_EQ(FIELDNAME(1), "NAME");
  EXPECT_EQ(FIELDPOS("QTY"), 2);
  EXPECT_EQ(FIELDPOS("note"), 3);
  EXPECT_EQ(DBSTRUCT()[2].name, "NOTE");
  EXPECT_EQ(std::get<std::string>(FIELDGET(FIELDPOS("NAME"))), "uno   ");
  DBCLOSEAREA();
}

TEST_F(OpenTest, AcceptedVersionBytes) {
  std::string p = path("v.dbf");
  ASSERT_TRUE(DBCREATE(p, {{"A", "C", 1, 0}}));
  std::string b = readFile(p);
  for (int v : {0x03, 0x07, 0x30, 0x31, 0x32, 0x06}) {
    b[0] = char(v);
    writeFile(p, b);
    EXPECT_TRUE(DBUSEAREA(true, "", p)) << v;
    DBCLOSEAREA();
  }
}

TEST_F(OpenTest, CompanionFilesAreFoundWithoutRegardToCase) {
  std::string p = good();
  ASSERT_EQ(::rename(p.c_str(), path("Good.DBF").c_str()), 0);
  ASSERT_EQ(::rename(path("good.fpt").c_str(), path("GOOD.FPT").c_str()), 0);
  ASSERT_TRUE(DBUSEAREA(true, "", path("good.dbf")));
  EXPECT_EQ(std::get<std::string>(FIELDGET(3)), "memo uno");
  DBCLOSEAREA();
  EXPECT_EQ(findFileNoCase(path("GOOD.dbf")), path("Good.DBF"));
  EXPECT_EQ(findFileNoCase(path("nothing.dbf")), "");
  // The exact name wins over a case-insensitive match.
  writeFile(path("good.dbf"), "x");
  EXPECT_EQ(findFileNoCase(path("good.dbf")), path("good.dbf"));
}

TEST_F(OpenTest, AccentedNamesAreUtf8OnDisk) {
  // A path held in Windows-1252 ("Pe\xF1a" is "Peña") names the UTF-8 file on disk.
  const std::string p = path("Pe\xF1" "a.dbf");
  ASSERT_TRUE(DBCREATE(p, {{"A", "C", 3, 0}, {"M", "M", 10, 0}}));
  struct stat st;
  EXPECT_EQ(::stat(path("Pe\xC3\xB1" "a.dbf").c_str(), &st), 0);
  EXPECT_EQ(::stat(path("Pe\xC3\xB1" "a.fpt").c_str(), &st), 0);
  EXPECT_TRUE(engine::FILE(p));
  EXPECT_EQ(findFileNoCase(path("PE\xD1" "A.DBF")), p);
  ASSERT_TRUE(DBUSEAREA(true, "", path("PE\xD1" "A.DBF"), "PENA"));
  EXPECT_EQ(FCOUNT(), 2);
  DBCLOSEAREA();
  EXPECT_TRUE(FERASE(p));
  EXPECT_FALSE(engine::FILE(p));
}

TEST_F(OpenTest, ExclusiveOpenIsRefusedToAnotherProcessSilently) {
  std::string p = good();
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rt::setErrorHandler([](const rt::ErrorRecord&) { return rt::Answer{}; });
    bool ok = DBUSEAREA(true, "", p);
    char c = ok ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    (void)!::read(done[0], &c, 1);
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  // Exclusive and shared opens are both refused while the other process holds it.
  for (bool shared : {false, true}) {
    errors_.clear();
    EXPECT_FALSE(DBUSEAREA(true, "", p, "", shared));
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_EQ(errors_[0].genCode, rt::EG_OPEN);
    EXPECT_EQ(errors_[0].osCode, 32);
    EXPECT_TRUE(errors_[0].canDefault);
    EXPECT_FALSE(USED());
  }
  // Area 1 stays selected and empty, so the next table command finds no table.
  expectError([] { DBGOTOP(); }, rt::EG_NOTABLE, 2001);
  (void)!::write(done[1], "x", 1);
  int status;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(DBUSEAREA(true, "", p));
}

TEST_F(OpenTest, SharedReadOnlyOpens) {
  std::string p = good();
  ASSERT_TRUE(DBUSEAREA(true, "", p, "A", true, true));
  ASSERT_TRUE(DBUSEAREA(true, "", p, "B", true, true));  // two shared opens coexist
  expectError([] { FIELDPUT(1, std::string("x")); }, rt::EG_READONLY, 1025);
  expectError([] { DBAPPEND(); }, rt::EG_READONLY, 1025);
  expectError([] { __DBZAP(); }, rt::EG_SHARED, 1023);
  DBCLOSEALL();
  ASSERT_TRUE(DBUSEAREA(true, "", p, "", false, true));
  expectError([] { __DBZAP(); }, rt::EG_READONLY, 1025);
  DBCLOSEALL();
  // An exclusive open is refused while a shared one holds the table.
  ASSERT_TRUE(DBUSEAREA(true, "", p, "A", true, true));
  errors_.clear();
  EXPECT_FALSE(DBUSEAREA(true, "", p, "B"));
  EXPECT_EQ(errors_.at(0).osCode, 32);
}

TEST_F(OpenTest, UnwritableFileIsRefusedLikeAHeldOne) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores file permissions";
  std::string p = good();
  ASSERT_EQ(::chmod(p.c_str(), 0444), 0);
  EXPECT_FALSE(DBUSEAREA(true, "", p));
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0].osCode, 32);
  EXPECT_TRUE(DBUSEAREA(true, "", p, "", false, true));
}

}  // namespace
