// Duplicate counts of compact leaf entries: every writer (the bulk build, an insert, a
// split) counts a shared prefix only over bytes the previous entry keeps, so readers
// that take the shared bytes from what the previous entry stores find every key. The
// checker rejects the counts that reach further; the engine still reads them.
#include <functional>
#include <map>

#include "cdx_test_util.h"
#include "engine/cdx_format.h"
#include "engine/cdx_key.h"
#include "engine/cdx_pages.h"

using namespace cdxtest;
using enginetest::be32;
using enginetest::le16;
using enginetest::le32;
using enginetest::readFile;

namespace {

// One leaf entry as stored: its counts and the key rebuilt from them.
struct Entry {
  std::string key;
  uint32_t rec = 0;
  int dup = 0, trail = 0;
};

// The raw entries of one leaf page; the shared bytes are taken from the previous key
// rebuilt whole (as tolerant readers do).
std::vector<Entry> leafEntries(const std::string& f, uint32_t off, int keyLen, char pad) {
  const int n = le16(f, off + 2);
  const int recBits = uint8_t(f[off + 20]), dupBits = uint8_t(f[off + 21]),
            eb = uint8_t(f[off + 23]);
  std::vector<Entry> out;
  size_t pos = off + 512;
  std::string prev(size_t(keyLen), pad);
  for (int i = 0; i < n; ++i) {
    uint64_t v = 0;
    for (int j = eb - 1; j >= 0; --j) v = v << 8 | uint8_t(f[off + 24 + size_t(i * eb + j)]);
    Entry e;
    e.rec = uint32_t(v & ((1ull << recBits) - 1));
    e.dup = int(v >> recBits & ((1u << dupBits) - 1));
    e.trail = int(v >> (recBits + dupBits) & ((1u << dupBits) - 1));
    const int keep = std::min(e.dup, keyLen - e.trail);
    const size_t stored = size_t(keyLen - keep - e.trail);
    pos -= stored;
    e.key =
        prev.substr(0, size_t(keep)) + f.substr(pos, stored) + std::string(size_t(e.trail), pad);
    prev = e.key;
    out.push_back(e);
  }
  return out;
}

// Leaf pages of a tag from left to right, found from the root through first children.
std::vector<uint32_t> leafPages(const std::string& f, uint32_t header, int keyLen) {
  uint32_t off = le32(f, header);
  while (!(le16(f, off) & 2)) off = be32(f, off + 12 + size_t(keyLen) + 4);
  std::vector<uint32_t> out;
  for (; off != engine::cdx::kNoPage && out.size() < f.size() / 512; off = le32(f, off + 8))
    out.push_back(off);
  return out;
}

int compareKeys(char type, const std::string& a, const std::string& b) {
  return type == 'C' ? rt::collate(a, b) : std::memcmp(a.data(), b.data(), a.size());
}

// A seek as readers elsewhere do it: down the branches to the first entry not below
// the key, then along the leaves, rebuilding each key in one buffer that holds only the
// bytes entries store. A byte the previous entry did not store (its trailing pad, or a
// byte never written in this page) is unknown; an entry whose shared bytes include one
// cannot match and is passed over as a smaller key. Returns the record of the first
// entry equal to `key`, 0 when there is none.
uint32_t otherSeek(const std::string& f, uint32_t header, char type, const std::string& key) {
  const int keyLen = le16(f, header + 12);
  const char pad = type == 'C' ? ' ' : '\0';
  uint32_t off = le32(f, header);
  for (int depth = 0; !(le16(f, off) & 2); ++depth) {
    if (depth > 32) return 0;
    const int n = le16(f, off + 2);
    int i = 0;
    while (i < n && compareKeys(type, f.substr(off + 12 + size_t(i * (keyLen + 8)), size_t(keyLen)),
                                key) < 0)
      ++i;
    if (i == n) return 0;
    off = be32(f, off + 12 + size_t(i * (keyLen + 8) + keyLen + 4));
  }
  for (size_t pages = 0; off != engine::cdx::kNoPage && pages < f.size() / 512; ++pages) {
    const int n = le16(f, off + 2);
    const int recBits = uint8_t(f[off + 20]), dupBits = uint8_t(f[off + 21]),
              eb = uint8_t(f[off + 23]);
    size_t pos = off + 512;
    std::string buf(size_t(keyLen), '\0');
    std::vector<bool> known(size_t(keyLen), false);
    for (int i = 0; i < n; ++i) {
      uint64_t v = 0;
      for (int j = eb - 1; j >= 0; --j) v = v << 8 | uint8_t(f[off + 24 + size_t(i * eb + j)]);
      const uint32_t rec = uint32_t(v & ((1ull << recBits) - 1));
      const int dup = int(v >> recBits & ((1u << dupBits) - 1));
      const int trail = int(v >> (recBits + dupBits) & ((1u << dupBits) - 1));
      const int stored = std::max(0, keyLen - dup - trail);
      const int from = std::min(dup, keyLen - trail);
      const bool readable =
          std::all_of(known.begin(), known.begin() + from, [](bool k) { return k; }) &&
          dup + trail <= keyLen;
      pos -= size_t(stored);
      buf.replace(size_t(from), size_t(stored), f.substr(pos, size_t(stored)));
      for (int j = 0; j < keyLen; ++j)
        known[size_t(j)] = j < from ? known[size_t(j)] : j < from + stored;
      if (!readable) continue;
      const int c = compareKeys(
          type, buf.substr(0, size_t(keyLen - trail)) + std::string(size_t(trail), pad), key);
      if (c == 0) return rec;
      if (c > 0) return 0;
    }
    off = le32(f, off + 8);
  }
  return 0;
}

// A leaf page holding `keys` with duplicate counts from `dupOf(key, prev)`, everything
// else as the format has it (3-byte entries for record numbers 1..n).
std::string handLeaf(const std::vector<std::string>& keys, char pad,
                     const std::function<int(const std::string&, const std::string&)>& dupOf) {
  const int keyLen = int(keys[0].size());
  const int b = engine::cdx::bitsFor(uint32_t(keyLen));
  const int recBits = 24 - 2 * b;
  std::string p(512, '\0');
  p[0] = 3;  // a root leaf
  p[2] = char(keys.size());
  for (int i = 4; i < 12; ++i) p[size_t(i)] = '\xFF';
  p[14] = char((1u << recBits) - 1), p[15] = char(((1u << recBits) - 1) >> 8);
  p[18] = p[19] = char((1 << b) - 1);
  p[20] = char(recBits), p[21] = p[22] = char(b), p[23] = 3;
  size_t pos = 512;
  for (size_t i = 0; i < keys.size(); ++i) {
    const std::string& k = keys[i];
    int t = keyLen;
    while (t > 0 && k[size_t(t - 1)] == pad) --t;
    const int dup = i ? dupOf(k, keys[i - 1]) : 0;
    const int trail = keyLen - t;
    const int keep = std::min(dup, t);
    const uint32_t v =
        uint32_t(i + 1) | uint32_t(dup) << recBits | uint32_t(trail) << (recBits + b);
    for (int j = 0; j < 3; ++j) p[24 + i * 3 + size_t(j)] = char(v >> (8 * j));
    pos -= size_t(t - keep);
    p.replace(pos, size_t(t - keep), k.substr(size_t(keep), size_t(t - keep)));
  }
  const size_t free = pos - 24 - 3 * keys.size();
  p[12] = char(free), p[13] = char(free >> 8);
  return p;
}

// Shared prefix up to the key's own pad run, as the engine counted it before.
int prefixToOwnPad(const std::string& k, const std::string& prev, char pad) {
  int t = int(k.size());
  while (t > 0 && k[size_t(t - 1)] == pad) --t;
  int d = 0;
  while (d < t && k[size_t(d)] == prev[size_t(d)]) ++d;
  return d;
}
// Shared prefix over the whole key, pad runs included.
int wholePrefix(const std::string& k, const std::string& prev) {
  int d = 0;
  while (d < int(k.size()) && k[size_t(d)] == prev[size_t(d)]) ++d;
  return d;
}

// The pairs of the fault: a key with trailing pad followed in its leaf by one that goes
// on with the pad byte and then other bytes.
struct Triple {
  const char* what;
  engine::FieldDesc field;
  std::vector<rt::Value> values;
  std::vector<int> dups, trails;  // of the three entries, in key order
  rt::Value filler;               // a key sorting before them
};

std::vector<Triple> triples() {
  return {
      {"names C30",
       {"NAME", "C", 30, 0},
       {std::string("GARCIA"), std::string("GARCIA"), std::string("GARCIA LOPEZ")},
       {0, 6, 6},
       {24, 24, 18},
       std::string("AAAA")},
      {"amounts N12.2",
       {"AMOUNT", "N", 12, 2},
       {47104.00, 47105.46, 47106.19},
       {0, 2, 3},
       {6, 0, 0},
       1.0},
  };
}

std::string keyOf(const rt::Value& v, char type, int keyLen) {
  std::string k(size_t(keyLen), '\0');
  engine::cdx::valueToKey(v, type, keyLen, k.data());
  return k;
}

class LeafCountsTest : public CdxTest {
 protected:
  // Entries of the leaf that holds the last key of `t`, from the first of `t` on.
  std::vector<Entry> tripleEntries(const Triple& t, uint32_t* page = nullptr,
                                   size_t* pageSize = nullptr) {
    const char type = t.field.type[0] == 'C' ? 'C' : 'N';
    const int keyLen = type == 'C' ? t.field.len : 8;
    const char pad = engine::cdx::padByte(type);
    auto rep = check("AUX1.cdx", type);
    EXPECT_TRUE(rep.ok()) << rep.text();
    const std::string f = readFile(path("AUX1.cdx"));
    const std::string first = keyOf(t.values[0], type, keyLen);
    const std::string last = keyOf(t.values.back(), type, keyLen);
    for (uint32_t off : leafPages(f, rep.tag("AUX1")->header, keyLen)) {
      auto es = leafEntries(f, off, keyLen, pad);
      auto at = std::find_if(es.begin(), es.end(), [&](const Entry& e) { return e.key == first; });
      if (at == es.end() || es.back().key != last) continue;
      if (page) *page = off;
      if (pageSize) *pageSize = es.size();
      return std::vector<Entry>(at, es.end());
    }
    ADD_FAILURE() << "the keys are not in one leaf";
    return {};
  }
  void expectCounts(const Triple& t, const std::vector<Entry>& es) {
    ASSERT_EQ(es.size(), t.values.size());
    for (size_t i = 0; i < es.size(); ++i) {
      SCOPED_TRACE("entry " + std::to_string(i));
      // The first of the three follows a filler or starts its page: nothing shared.
      EXPECT_EQ(es[i].dup, t.dups[i]);
      EXPECT_EQ(es[i].trail, t.trails[i]);
    }
  }
  void addValue(const rt::Value& v) { add({v}); }
};

TEST_F(LeafCountsTest, BulkBuildCountsOnlyWhatThePreviousKeyKeeps) {
  for (const Triple& t : triples()) {
    SCOPED_TRACE(t.what);
    makeTable("bulk", {t.field});
    for (const rt::Value& v : t.values) addValue(v);
    buildOn(1);
    expectCounts(t, tripleEntries(t));
    engine::DBCLOSEALL();
  }
}

TEST_F(LeafCountsTest, InsertedKeysCountOnlyWhatThePreviousKeyKeeps) {
  for (const Triple& t : triples()) {
    SCOPED_TRACE(t.what);
    makeTable("ins", {t.field});
    buildOn(1);  // empty: every key below enters one at a time
    for (const rt::Value& v : t.values) addValue(v);
    expectCounts(t, tripleEntries(t));
    engine::DBCLOSEALL();
  }
}

// Full leaves of equal fillers end with the first two keys; the third key does not fit
// and splits the last leaf, whose second half holds all three.
TEST_F(LeafCountsTest, SplitLeavesCountOnlyWhatThePreviousKeyKeeps) {
  for (const Triple& t : triples()) {
    SCOPED_TRACE(t.what);
    const bool text = t.field.type[0] == 'C';
    // Fillers per full leaf and before the two keys in the last one, for 3-byte entries
    // (fillers keep 4 bytes as text, 2 as the number 1).
    const int perLeaf = text ? 161 : 162;
    const int fillers = 2 * perLeaf + 157;
    makeTable("split", {t.field});
    for (int i = 0; i < fillers; ++i) addValue(t.filler);
    addValue(t.values[0]);
    addValue(t.values[1]);
    buildOn(1);
    Triple two = t;
    two.values.pop_back();
    uint32_t page = 0;
    size_t before = 0;
    tripleEntries(two, &page, &before);
    ASSERT_EQ(before, size_t(157 + 2));
    const std::string f = readFile(path("AUX1.cdx"));
    ASSERT_LT(le16(f, page + 12), 3 + 6) << "the last leaf must be full";
    const size_t leaves =
        leafPages(f, check("AUX1.cdx", text ? 'C' : 'N').tag("AUX1")->header, text ? 30 : 8).size();
    addValue(t.values[2]);
    size_t after = 0;
    expectCounts(t, tripleEntries(t, &page, &after));
    EXPECT_LT(after, before) << "the last leaf was split";
    auto rep = check("AUX1.cdx", text ? 'C' : 'N');
    EXPECT_GT(leafPages(readFile(path("AUX1.cdx")), rep.tag("AUX1")->header, text ? 30 : 8).size(),
              leaves);
    engine::DBCLOSEALL();
  }
}

// The same keys with counts that reach into the previous key's pad run (as the engine
// wrote them before, and as some writers elsewhere count them): the checker rejects
// the page, readers that share only stored bytes miss the key, and the engine still
// reads every key.
TEST_F(LeafCountsTest, CountsIntoThePreviousPadAreRejectedButRead) {
  struct Way {
    const char* what;
    std::function<int(const std::string&, const std::string&, char)> dup;
  };
  const std::vector<Way> ways = {
      {"prefix up to the own pad run", prefixToOwnPad},
      {"whole prefix",
       [](const std::string& k, const std::string& p, char) { return wholePrefix(k, p); }},
  };
  for (const Triple& t : triples()) {
    const char type = t.field.type[0] == 'C' ? 'C' : 'N';
    const int keyLen = type == 'C' ? t.field.len : 8;
    const char pad = engine::cdx::padByte(type);
    makeTable("old", {t.field});
    for (const rt::Value& v : t.values) addValue(v);
    buildOn(1);
    auto good = check("AUX1.cdx", type);
    ASSERT_TRUE(good.ok()) << good.text();
    const uint32_t header = good.tag("AUX1")->header;
    engine::DBCLOSEALL();
    const std::string ours = readFile(path("AUX1.cdx"));
    std::vector<std::string> keys;
    for (const rt::Value& v : t.values) keys.push_back(keyOf(v, type, keyLen));
    // The record a seek of key i finds: the first with that key.
    auto firstWith = [&](size_t i) {
      return uint32_t(std::find(keys.begin(), keys.end(), keys[i]) - keys.begin()) + 1;
    };
    for (size_t i = 0; i < keys.size(); ++i)
      EXPECT_EQ(otherSeek(ours, header, type, keys[i]), firstWith(i)) << t.what << " key " << i;
    for (const Way& w : ways) {
      SCOPED_TRACE(std::string(t.what) + ", " + w.what);
      const std::string page = handLeaf(
          keys, pad, [&](const std::string& k, const std::string& p) { return w.dup(k, p, pad); });
      std::string f = ours;
      const uint32_t root = le32(f, header);
      f.replace(root, 512, page);
      enginetest::writeFile(path("AUX1.cdx"), f);
      for (const bool own : {true, false}) {
        cdxcheck::Options o;
        o.keyTypes["AUX1"] = type;
        o.ownWriter = own;
        auto rep = cdxcheck::checkCdx(path("AUX1.cdx"), o);
        EXPECT_FALSE(rep.ok());
        EXPECT_NE(rep.text().find("reaches into the previous key's trailing pad"),
                  std::string::npos)
            << rep.text();
        o.acceptPadCounts = true;
        rep = cdxcheck::checkCdx(path("AUX1.cdx"), o);
        EXPECT_GE(rep.padCounts, 1u);
        if (!own) {
          EXPECT_TRUE(rep.ok()) << rep.text();
        }
      }
      // Some key is missed by a reader that shares only stored bytes.
      bool missed = false;
      for (size_t i = 0; i < keys.size(); ++i)
        missed |= otherSeek(f, header, type, keys[i]) != firstWith(i);
      EXPECT_TRUE(missed);
      // The engine's reader rebuilds every key, record and count of the page.
      engine::cdx::LeafNode node;
      ASSERT_TRUE(engine::cdx::decodeLeaf(reinterpret_cast<const unsigned char*>(page.data()),
                                          keyLen, pad, node));
      ASSERT_EQ(node.size(), keys.size());
      for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(node.key(i, keyLen), keys[i]) << i;
        EXPECT_EQ(node.recnos[i], uint32_t(i + 1));
      }
      // Rewritten by the engine, the same page follows the rule.
      unsigned char again[512];
      ASSERT_TRUE(engine::cdx::encodeLeaf(node, keyLen, pad, again));
      const std::string re(reinterpret_cast<const char*>(again), 512);
      const auto es = leafEntries(re, 0, keyLen, pad);
      ASSERT_EQ(es.size(), t.dups.size());
      for (size_t i = 0; i < es.size(); ++i) EXPECT_EQ(es[i].dup, t.dups[i]) << i;
    }
  }
}

// A table's structural index whose leaf counts into the previous key's pad run (as
// written elsewhere): opened and read as it stands, and written by the rule once a
// change rewrites the leaf.
TEST_F(LeafCountsTest, LeavesFromElsewhereFollowTheRuleOnceRewritten) {
  for (const Triple& t : triples()) {
    SCOPED_TRACE(t.what);
    const char type = t.field.type[0] == 'C' ? 'C' : 'N';
    const int keyLen = type == 'C' ? t.field.len : 8;
    const char pad = engine::cdx::padByte(type);
    const std::string name = std::string("t") + type;  // a table per case
    makeTable(name, {t.field});
    for (const rt::Value& v : t.values) addValue(v);
    buildOn(1);
    const uint32_t header = check("AUX1.cdx", type).tag("AUX1")->header;
    engine::DBCLOSEALL();
    std::vector<std::string> keys;
    for (const rt::Value& v : t.values) keys.push_back(keyOf(v, type, keyLen));
    std::string f = readFile(path("AUX1.cdx"));
    f.replace(le32(f, header), 512,
              handLeaf(keys, pad, [&](const std::string& k, const std::string& p) {
                return prefixToOwnPad(k, p, pad);
              }));
    enginetest::writeFile(path(name + ".cdx"), f);
    std::remove(path("AUX1.cdx").c_str());
    // The tag's key type comes from its expression over its table.
    ASSERT_GE(cdxcheck::checkCdx(path(name + ".cdx")).padCounts, 1u);
    ASSERT_TRUE(engine::DBUSEAREA(true, "DBFCDX", path(name)));
    ASSERT_EQ(engine::ORDCOUNT(), 1);
    engine::DBSETORDER(1);
    EXPECT_EQ(walk(), (std::vector<uint32_t>{1, 2, 3}));
    engine::DBSEEK(t.values[2]);
    EXPECT_TRUE(engine::FOUND());
    EXPECT_EQ(engine::RECNO(), 3u);
    addValue(t.filler);  // sorts first: enters the same leaf, which is written again
    engine::DBCOMMIT();
    const auto rep = cdxcheck::checkCdx(path(name + ".cdx"));
    EXPECT_TRUE(rep.ok()) << rep.text();
    const std::string g = readFile(path(name + ".cdx"));
    const auto es = leafEntries(g, le32(g, header), keyLen, pad);
    ASSERT_EQ(es.size(), 4u);
    for (size_t i = 0; i < keys.size(); ++i) {
      EXPECT_EQ(es[i + 1].key, keys[i]);
      EXPECT_EQ(es[i + 1].dup, t.dups[i]) << i;  // the filler shares nothing with the first
      const auto first = std::find(keys.begin(), keys.end(), keys[i]) - keys.begin();
      EXPECT_EQ(otherSeek(g, header, type, keys[i]), uint32_t(first + 1)) << i;
    }
    engine::DBCLOSEALL();
  }
}

// The work index on a column with such pairs, built as the editor builds it, passes
// the checker, and a seek of every record's key finds the first record with that key,
// by the engine and by a reader that shares only stored bytes.
TEST_F(LeafCountsTest, WorkIndexOnPairsIsFoundKeyByKey) {
  const std::vector<std::string> names = {"GARCIA", "GARCIA", "GARCIA LOPEZ", "AB", "AB C",
                                          "ABC",    "X",      "X Y"};
  const std::vector<double> amounts = {47104.00, 47105.46, 47106.19, 2.0, 2.01, 100.0, 100.5};
  makeTable("pairs", {{"NAME", "C", 30, 0}, {"AMOUNT", "N", 12, 2}});
  for (int r = 0; r < 400; ++r)
    add({names[size_t(r) % names.size()], amounts[size_t(r) % amounts.size()]});
  struct Column {
    int pos;
    char type;
    int keyLen;
    std::function<rt::Value(int)> value;  // of record r (from 1)
  };
  const std::vector<Column> columns = {
      {1, 'C', 30, [&](int r) { return rt::Value(names[size_t(r - 1) % names.size()]); }},
      {2, 'N', 8, [&](int r) { return rt::Value(amounts[size_t(r - 1) % amounts.size()]); }},
  };
  for (const Column& c : columns) {
    SCOPED_TRACE(engine::FIELDNAME(c.pos));
    buildOn(c.pos);
    auto rep = check("AUX1.cdx", c.type);
    EXPECT_TRUE(rep.ok()) << rep.text();
    EXPECT_EQ(rep.padCounts, 0u);
    ASSERT_EQ(rep.tag("AUX1")->entries.size(), 400u);
    const std::string f = readFile(path("AUX1.cdx"));
    const uint32_t header = rep.tag("AUX1")->header;
    std::map<std::string, int> firstOf;  // key bytes: the first record with them
    for (int r = 400; r >= 1; --r) firstOf[keyOf(c.value(r), c.type, c.keyLen)] = r;
    for (int r = 1; r <= 400; ++r) {
      const rt::Value v = c.value(r);
      const int first = firstOf[keyOf(v, c.type, c.keyLen)];
      engine::DBSEEK(v);
      EXPECT_TRUE(engine::FOUND()) << "record " << r;
      EXPECT_EQ(engine::RECNO(), uint32_t(first)) << "record " << r;
      EXPECT_EQ(otherSeek(f, header, c.type, keyOf(v, c.type, c.keyLen)), uint32_t(first))
          << "record " << r;
    }
  }
}

}  // namespace
