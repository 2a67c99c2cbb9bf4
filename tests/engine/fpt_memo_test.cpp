// Memo writing: block counts, the 0xAF fill byte, giving up old blocks, reuse through
// the free-block list (kept across reopening), and the file cut when the end is free.
#include "engine/fpt_memo.h"

#include "engine/db.h"
#include "engine_test_util.h"

using namespace engine;
using namespace enginetest;

namespace {

class MemoTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    p_ = path("m.dbf");
    ASSERT_TRUE(DBCREATE(p_, {{"ID", "N", 3, 0}, {"NOTE", "M", 10, 0}}));
    ASSERT_TRUE(DBUSEAREA(true, "", p_));
  }
  // Appends a record whose memo holds `text`; returns its first block.
  uint32_t add(const std::string& text) {
    EXPECT_TRUE(DBAPPEND());
    FIELDPUT(2, text);
    DBCOMMIT();
    return block();
  }
  uint32_t block() {
    std::string raw = FIELDRAW(2);
    return raw == std::string(10, ' ') ? 0 : uint32_t(std::stoul(raw));
  }
  std::string memo() { return readFile(path("m.fpt")); }
  std::string p_;
};

TEST_F(MemoTest, BlockCountsAndFillByte) {
  struct Case {
    size_t len;
    uint32_t blocks;
    bool fill;
  };
  const Case cases[] = {{1, 1, true},  {55, 1, true},   {56, 1, false},
                        {57, 2, true}, {120, 2, false}, {121, 3, true}};
  uint32_t expectBlock = 16;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.len);
    uint32_t b = add(std::string(c.len, 'a'));
    EXPECT_EQ(b, expectBlock);
    expectBlock += c.blocks;
    std::string m = memo();
    EXPECT_EQ(m.size(), size_t(expectBlock) * 64);
    EXPECT_EQ(be32(m, 0), expectBlock);
    EXPECT_EQ(be32(m, b * 64), 1u);
    EXPECT_EQ(be32(m, b * 64 + 4), c.len);
    EXPECT_EQ(uint8_t(m[size_t(expectBlock) * 64 - 1]), c.fill ? 0xAF : 'a');
  }
  // The field holds the block number right-aligned in ten places.
  EXPECT_EQ(FIELDRAW(2), "        " + std::to_string(block()));
}

TEST_F(MemoTest, EmptyTextStoresNoBlockAndFreesTheOld) {
  add(std::string(10, 'x'));
  EXPECT_EQ(memo().size(), 17u * 64);
  FIELDPUT(2, std::string());
  DBCOMMIT();
  EXPECT_EQ(FIELDRAW(2), std::string(10, ' '));
  EXPECT_EQ(memo().size(), 1024u);  // the last blocks became free: the file is cut
  EXPECT_EQ(be32(memo(), 0), 16u);
}

TEST_F(MemoTest, FreedBlocksAreReusedSmallestFitFirst) {
  const uint32_t starts[] = {add(std::string(200, 'a')), add(std::string(10, 'b')),
                             add(std::string(100, 'c')), add(std::string(10, 'd')),
                             add(std::string(10, 'e'))};
  const uint32_t want[] = {16, 20, 21, 23, 24};  // 4, 1, 2, 1 and 1 blocks
  for (int i = 0; i < 5; ++i) EXPECT_EQ(starts[i], want[i]);
  // Free the four blocks of record 1 and the two of record 3: two runs, not at the end.
  DBGOTO(1);
  FIELDPUT(2, std::string());
  DBGOTO(3);
  FIELDPUT(2, std::string());
  DBCOMMIT();
  std::string m = memo();
  EXPECT_EQ(be32(m, 0), 25u);
  EXPECT_EQ(be32(m, 524), 25u);  // the list is kept in a block of its own after the memos
  // Record 5's memo grows to two blocks: its old block (the last) is given up, then the
  // smallest run that fits is taken.
  DBGOTO(5);
  FIELDPUT(2, std::string(70, 'E'));
  DBCOMMIT();
  EXPECT_EQ(block(), 21u);
  EXPECT_EQ(be32(memo(), 0), 24u);
  // Freeing block 20 merges it with the run at 16; a five-block memo then fits there,
  // and record 4's block, the last one, goes back to the file.
  DBGOTO(2);
  FIELDPUT(2, std::string());
  DBGOTO(4);
  FIELDPUT(2, std::string(300, 'D'));
  DBCOMMIT();
  EXPECT_EQ(block(), 16u);
  m = memo();
  EXPECT_EQ(be32(m, 0), 23u);
  EXPECT_EQ(be32(m, 524), 0u);  // no free run left
  EXPECT_EQ(m.size(), 23u * 64);
  DBGOTO(5);
  EXPECT_EQ(std::get<std::string>(FIELDGET(2)), std::string(70, 'E'));
  DBGOTO(4);
  EXPECT_EQ(std::get<std::string>(FIELDGET(2)), std::string(300, 'D'));
}

TEST_F(MemoTest, FreeListIsStoredAndUsedAfterReopening) {
  add(std::string(200, 'a'));  // 16..19
  add(std::string(10, 'b'));   // 20
  DBGOTO(1);
  FIELDPUT(2, std::string());  // frees 16..19, not at the end: goes to the list
  DBCLOSEALL();
  std::string m = memo();
  uint32_t list = be32(m, 524);
  EXPECT_NE(list, 0u);
  ASSERT_TRUE(DBUSEAREA(true, "", p_));
  DBGOTO(1);
  FIELDPUT(2, std::string(100, 'z'));
  DBCOMMIT();
  EXPECT_EQ(block(), 16u);
  DBGOTO(2);
  EXPECT_EQ(std::get<std::string>(FIELDGET(2)), std::string(10, 'b'));
}

TEST_F(MemoTest, ChangingTheLastMemoReusesItsBlocks) {
  add(std::string(10, 'a'));
  for (int i = 0; i < 50; ++i) {
    FIELDPUT(2, std::string(size_t(10 + i), 'x'));
    DBCOMMIT();
  }
  EXPECT_EQ(memo().size(), 1024u + 2 * 64);
  EXPECT_EQ(block(), 16u);
}

TEST_F(MemoTest, ZapCutsTheMemoFileBack) {
  for (int i = 0; i < 5; ++i) add(std::string(100, char('a' + i)));
  DBGOTO(2);
  FIELDPUT(2, std::string());
  __DBZAP();
  std::string m = memo();
  EXPECT_EQ(m.size(), 1024u);
  EXPECT_EQ(be32(m, 0), 16u);
  EXPECT_EQ(be32(m, 524), 0u);
  EXPECT_EQ(fileSize(p_), le16(readFile(p_), 8) + 1);
  EXPECT_EQ(add("again"), 16u);
}

TEST_F(MemoTest, MemoFileWithLargerBlocksIsReadAndWritten) {
  // Another program's memo file: 512-byte blocks, a 512-byte header, no FlexFile mark.
  DBCLOSEALL();
  std::string m(512 * 2, '\0');
  m[3] = 2;        // next free block 2
  m[6] = 2;        // block size 512 (16-bit at offset 6)
  m[512 + 3] = 1;  // type 1
  m[512 + 7] = 5;  // length 5
  m.replace(512 + 8, 5, "hello");
  writeFile(path("m.fpt"), m);
  std::string t = readFile(p_);
  size_t hl = le16(t, 8);
  std::string rec = std::string(" ") + "  1" + "         1";
  t.replace(hl, std::string::npos, rec + "\x1a");
  writeFile(p_, t);
  ASSERT_TRUE(DBUSEAREA(true, "", p_));
  EXPECT_EQ(std::get<std::string>(FIELDGET(2)), "hello");
  FIELDPUT(2, std::string(600, 'q'));
  DBCOMMIT();
  EXPECT_EQ(std::get<std::string>(FIELDGET(2)), std::string(600, 'q'));
  EXPECT_EQ(readFile(path("m.fpt")).size() % 512, 0u);
}

// A memo file whose header says the next free block lies below the file's end (100, or
// 0): one memo written anew keeps every other memo, and the file is not cut below them.
TEST_F(MemoTest, StaleNextFreeBlockKeepsEveryMemo) {
  std::vector<std::string> texts;
  for (int i = 0; i < 60; ++i) {
    texts.push_back(std::string(size_t(100 + i * 7), char('a' + i % 26)));
    add(texts.back());
  }
  DBCLOSEAREA();
  const std::string fresh = memo();
  ASSERT_GT(fresh.size(), 100u * 64);
  for (uint32_t stale : {100u, 0u}) {
    SCOPED_TRACE(stale);
    std::string m = fresh;
    for (int k = 0; k < 4; ++k) m[size_t(k)] = char(stale >> (8 * (3 - k)));
    writeFile(path("m.fpt"), m);
    ASSERT_TRUE(DBUSEAREA(true, "", p_));
    DBGOTO(30);
    FIELDPUT(2, std::string("changed"));
    DBCLOSEAREA();
    EXPECT_GE(memo().size(), fresh.size());
    ASSERT_TRUE(DBUSEAREA(true, "", p_));
    for (uint32_t r = 1; r <= 60; ++r) {
      DBGOTO(r);
      EXPECT_EQ(std::get<std::string>(FIELDGET(2)), r == 30 ? "changed" : texts[r - 1]) << r;
    }
    DBCLOSEAREA();
  }
}

}  // namespace
