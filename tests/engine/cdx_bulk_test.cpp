// Whole index bags written in bulk: a structural index of several tags built from tag
// definitions, and the bags that a large append writes anew instead of keying record
// by record.
#include <filesystem>
#include <random>
#include <string>
#include <utility>

#include "cdx_test_util.h"
#include "engine/cdx_format.h"

using namespace cdxtest;
using enginetest::le32;
using enginetest::readFile;

namespace {

namespace fs = std::filesystem;

struct Rec {
  std::string name;  // C 10
  std::string city;  // C 8
  double amount;     // N 8.2
  bool flag;
  bool deleted;
};

const engine::Structure kFields = {
    {"NAME", "C", 10, 0}, {"CITY", "C", 8, 0}, {"AMOUNT", "N", 8, 2}, {"FLAG", "L", 1, 0}};

// Values with many equal keys, pad-byte runs ("GARCIA" before "GARCIA LOPEZ", whole
// amounts before ones with cents), negatives, zero and deleted records.
std::vector<Rec> someRecords(int n, unsigned seed) {
  static const char* names[] = {"GARCIA", "GARCIA LOP", "AB", "AB C", "ABC", "X", "X Y", "\xD1OLA"};
  static const char* cities[] = {"MADRID", "VIGO", "LEON", "AVILA", "MADRID B"};
  std::mt19937 rng(seed);
  std::vector<Rec> r;
  for (int i = 0; i < n; ++i) {
    const double whole = double(int(rng() % 400) - 100);
    const int cents = rng() % 3 == 0 ? 0 : int(rng() % 100);
    // The number as the table reads it back from its two decimals.
    const double amount = std::strtod(
        (std::to_string(int(whole)) + "." + (cents < 10 ? "0" : "") + std::to_string(cents))
            .c_str(),
        nullptr);
    r.push_back({names[rng() % 8], cities[rng() % 5], amount, rng() % 2 == 0, rng() % 7 == 0});
  }
  return r;
}

engine::TagDef tag(std::string name, std::string key, std::string forText = {},
                   bool descending = false, bool unique = false) {
  return {std::move(name), std::move(key), std::move(forText), descending, unique, 0, 0};
}

// The tags used below, in their file order (not the order of their names).
const std::vector<engine::TagDef> kTags = {
    tag("NAME", "NAME"),
    tag("CITYD", "CITY", "", true),
    tag("AMOUNTP", "AMOUNT", "AMOUNT > 0"),
    tag("CITYU", "CITY", "", false, true),
    tag("FLAGS", "FLAG"),
};

class CdxBulkTest : public CdxTest {
 protected:
  void fill(const std::vector<Rec>& recs) {
    for (const Rec& r : recs) {
      add({r.name, r.city, r.amount, r.flag});
      if (r.deleted) engine::DBDELETE();
    }
  }
  // The entries a tag must hold for `recs`, in stored (ascending) order.
  static std::vector<std::pair<std::string, uint32_t>> expected(const std::string& tag,
                                                                const std::vector<Rec>& recs) {
    std::vector<std::pair<std::string, uint32_t>> e;
    for (uint32_t i = 0; i < recs.size(); ++i) {
      const Rec& r = recs[i];
      std::string k;
      if (tag == "NAME") k = r.name, k.resize(10, ' ');
      if (tag == "CITYD" || tag == "CITYU") k = r.city, k.resize(8, ' ');
      if (tag == "AMOUNTP") {
        if (!(r.amount > 0)) continue;
        k = engine::cdx::numberKey(r.amount);
      }
      if (tag == "FLAGS") k = r.flag ? "T" : "F";
      e.emplace_back(k, i + 1);
    }
    const bool text = tag != "AMOUNTP" && tag != "FLAGS";
    std::stable_sort(e.begin(), e.end(), [&](const auto& a, const auto& b) {
      const int c = text ? rt::collate(a.first, b.first) : a.first.compare(b.first);
      return c != 0 ? c < 0 : a.second < b.second;
    });
    if (tag == "CITYU") {
      std::vector<std::pair<std::string, uint32_t>> u;
      for (const auto& x : e)
        if (u.empty() || u.back().first != x.first) u.push_back(x);
      return u;
    }
    return e;
  }
  static cdxcheck::Options types() {
    cdxcheck::Options o;
    o.keyTypes = {{"NAME", 'C'}, {"CITYD", 'C'}, {"AMOUNTP", 'N'}, {"CITYU", 'C'}, {"FLAGS", 'L'}};
    return o;
  }
  // Every tag of kTags in the file: definitions, header order and exactly its keys.
  void expectTags(const std::string& file, const std::vector<Rec>& recs) {
    const cdxcheck::Report rep = cdxcheck::checkCdx(path(file), types());
    ASSERT_TRUE(rep.ok()) << rep.text();
    ASSERT_EQ(rep.tags.size(), kTags.size());
    uint32_t lastHeader = 0;
    for (const engine::TagDef& d : kTags) {
      SCOPED_TRACE(d.name);
      const cdxcheck::Tag* t = rep.tag(d.name);
      ASSERT_NE(t, nullptr);
      EXPECT_GT(t->header, lastHeader);  // headers lie in the definitions' order
      lastHeader = t->header;
      EXPECT_EQ(t->keyText, d.keyText);
      EXPECT_EQ(t->forText, d.forText);
      EXPECT_EQ(t->descending, d.descending);
      EXPECT_EQ((t->options & engine::cdx::kOptUnique) != 0, d.unique);
      EXPECT_EQ((t->options & engine::cdx::kOptFor) != 0, !d.forText.empty());
      EXPECT_EQ(t->entries, expected(d.name, recs));
    }
    // The directory lists the tags by name.
    for (size_t i = 1; i < rep.tags.size(); ++i) EXPECT_LT(rep.tags[i - 1].name, rep.tags[i].name);
  }
};

TEST_F(CdxBulkTest, StructuralIndexOfSeveralTagsHoldsEveryRecordsKeys) {
  for (int n : {0, 7, 5000}) {
    SCOPED_TRACE(n);
    engine::DBCLOSEALL();
    const std::vector<Rec> recs = someRecords(n, unsigned(n));
    const std::string name = "t" + std::to_string(n);
    makeTable(name, kFields);
    fill(recs);
    ASSERT_TRUE(engine::buildStructuralIndex(kTags));
    EXPECT_EQ(engine::ORDCOUNT(), 5);
    EXPECT_EQ(engine::INDEXORD(), 0);
    engine::DBCLOSEALL();
    expectTags(name + ".cdx", recs);
    // The table's header records its structural index.
    EXPECT_EQ(uint8_t(readFile(path(name + ".dbf"))[28]) & 0x01, 0x01);

    // Opened again with the table, the tags are orders 1 to 5 in file order, and the
    // descending one walks from the highest key.
    ASSERT_TRUE(engine::DBUSEAREA(true, "DBFCDX", path(name + ".dbf")));
    ASSERT_EQ(engine::ORDCOUNT(), 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(engine::ORDKEY(i + 1), kTags[size_t(i)].keyText);
    engine::DBSETORDER(2);
    std::vector<uint32_t> down;
    for (const auto& e : expected("CITYD", recs)) down.insert(down.begin(), e.second);
    EXPECT_EQ(walk(), down);
    engine::DBSETORDER(3);
    EXPECT_EQ(engine::ORDKEYCOUNT(), uint32_t(expected("AMOUNTP", recs).size()));
  }
}

// More tags than the directory's one leaf holds: the directory follows the tags and
// every tag is still found, in file order.
TEST_F(CdxBulkTest, DirectoryLargerThanOneLeaf) {
  makeTable("many", kFields);
  fill(someRecords(50, 3));
  std::vector<engine::TagDef> tags;
  std::mt19937 rng(11);
  for (int i = 0; i < 60; ++i) {
    std::string name;
    for (int j = 0; j < 10; ++j) name += char('A' + rng() % 26);
    tags.push_back(tag(name, i % 2 ? "CITY" : "AMOUNT"));
  }
  ASSERT_TRUE(engine::buildStructuralIndex(tags));
  engine::DBCLOSEALL();
  cdxcheck::Options o;
  for (const auto& t : tags) o.keyTypes[t.name] = t.keyText == "CITY" ? 'C' : 'N';
  const cdxcheck::Report rep = cdxcheck::checkCdx(path("many.cdx"), o);
  ASSERT_TRUE(rep.ok()) << rep.text();
  ASSERT_EQ(rep.tags.size(), 60u);
  EXPECT_NE(le32(readFile(path("many.cdx")), 0), engine::cdx::kHeaderSize);  // not at 1024
  ASSERT_TRUE(engine::DBUSEAREA(true, "DBFCDX", path("many.dbf")));
  ASSERT_EQ(engine::ORDCOUNT(), 60);
  for (int i = 0; i < 60; ++i) EXPECT_EQ(engine::ORDKEY(i + 1), tags[size_t(i)].keyText);
}

// A tag the table cannot key is refused before any file is touched.
TEST_F(CdxBulkTest, KeyTheTableCannotComputeTouchesNoFile) {
  makeTable("bad", kFields);
  fill(someRecords(20, 5));
  ASSERT_TRUE(engine::buildStructuralIndex({tag("NAME", "NAME")}));
  engine::DBCOMMIT();
  const std::string before = readFile(path("bad.cdx"));
  EXPECT_THROW(engine::buildStructuralIndex({tag("NAME", "NAME"), tag("GONE", "NOSUCHFIELD")}),
               rt::RaisedError);
  EXPECT_EQ(readFile(path("bad.cdx")), before);
}

// A large append into a table with a structural index and a work index open gives the
// same keys, in the same order, as appends keyed record by record; the order numbers
// and the controlling order stay.
TEST_F(CdxBulkTest, LargeAppendGivesTheIndexOfPerKeyMaintenance) {
  const std::vector<Rec> first = someRecords(300, 21), more = someRecords(2997, 22);
  // The source tables: all the records at once, and in parts below the bulk threshold.
  auto source = [&](const std::string& name, size_t from, size_t to) {
    makeTable(name, kFields);
    fill(std::vector<Rec>(more.begin() + long(from), more.begin() + long(to)));
    engine::DBCLOSEALL();
  };
  source("all", 0, more.size());
  for (int p = 0; p < 3; ++p)
    source("part" + std::to_string(p), size_t(p) * 999, size_t(p + 1) * 999);

  std::vector<Rec> whole = first;
  whole.insert(whole.end(), more.begin(), more.end());
  std::map<std::string, uintmax_t> sizes;
  for (const std::string name : {"bulk", "keyed"}) {
    SCOPED_TRACE(name);
    fs::create_directory(path(name));
    const std::string table = name + "/t";
    makeTable(table, kFields);
    fill(first);
    ASSERT_TRUE(engine::buildStructuralIndex(kTags));
    buildOn(1);  // the work index AUX1, order 6
    engine::DBSETORDER(3);
    if (name == "bulk") {
      ASSERT_TRUE(engine::__DBAPP(path("all")));
    } else {
      for (int p = 0; p < 3; ++p) ASSERT_TRUE(engine::__DBAPP(path("part" + std::to_string(p))));
    }
    EXPECT_EQ(engine::RECCOUNT(), whole.size());
    EXPECT_EQ(engine::ORDCOUNT(), 6);
    EXPECT_EQ(engine::INDEXORD(), 3);
    EXPECT_EQ(engine::ORDKEYCOUNT(), uint32_t(expected("AMOUNTP", whole).size()));
    // The work index: every record in NAME order.
    engine::DBSETORDER(6);
    std::vector<uint32_t> byName;
    for (const auto& e : expected("NAME", whole)) byName.push_back(e.second);
    EXPECT_EQ(walk(), byName);
    const cdxcheck::Report aux = check("AUX1.cdx");
    ASSERT_TRUE(aux.ok()) << aux.text();
    EXPECT_EQ(aux.tags[0].entries, expected("NAME", whole));
    engine::DBCLOSEALL();
    expectTags(table + ".cdx", whole);
    sizes[name] = fs::file_size(path(table + ".cdx"));
  }
  // The bulk append wrote the bag anew (full pages), the other kept it key by key.
  EXPECT_LT(sizes["bulk"], sizes["keyed"]);
}

}  // namespace
