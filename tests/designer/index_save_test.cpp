// Saving a structure of a table whose structural index another program wrote, with tags
// on the whole field, on UPPER() of it, on a compound key, descending and with a FOR
// condition. A save that narrows or widens the key field writes every tag with the key
// length of its expression on the new structure, and keys of that length, as other
// programs read them; a save that drops or renames a field a tag needs is refused and
// touches nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cdx_checker.h"
#include "cdx_foreign_writer.h"
#include "designer/restructure.h"
#include "engine/cdx_format.h"
#include "rt/settings.h"
#include "table_fixture.h"

namespace designer {
namespace {

using namespace designer::testing;

constexpr int kRecords = 3000;
constexpr int kCityLen = 20;
const char* const kCities[] = {"MADRID", "SEVILLA", "BILBAO", "VALENCIA", "ZARAGOZA", "LEON", "CADIZ"};

struct Rec {
  std::string name, city;
  double amount;
};

std::vector<Rec> records() {
  std::vector<Rec> v;
  for (int i = 0; i < kRecords; ++i) {
    char n[32];
    std::snprintf(n, sizeof n, "CLIENTE %04d", (i * 7919) % kRecords);
    std::string name = n;
    if (i % 3 == 0) name += " DE LA PROVINCIA";  // 28 letters: cut by a width of 25
    v.push_back({name, kCities[i % 7], double(i % 7 - 3) * 10.5});
  }
  return v;
}

std::string padded(const std::string& s, int len) {
  std::string k = s.substr(0, size_t(len));
  k.resize(size_t(len), ' ');
  return k;
}

// A tag as the test knows it: name, texts, order, and its key of a record at a width of
// the NAME field (empty for a record the tag leaves out).
struct TagModel {
  std::string name, keyText, forText;
  bool desc;
  int (*length)(int nameLen);
  std::string (*key)(const Rec& r, int nameLen);
};

const std::vector<TagModel> kTags = {
    {"NAME", "NAME", "", false, [](int w) { return w; },
     [](const Rec& r, int w) { return padded(r.name, w); }},
    {"UNAME", "UPPER(NAME)", "", false, [](int w) { return w; },
     [](const Rec& r, int w) { return padded(r.name, w); }},
    {"NAMECITY", "NAME+CITY", "", false, [](int w) { return w + kCityLen; },
     [](const Rec& r, int w) { return padded(r.name, w) + padded(r.city, kCityLen); }},
    {"CITYD", "CITY", "", true, [](int) { return kCityLen; },
     [](const Rec& r, int) { return padded(r.city, kCityLen); }},
    {"AMOUNTP", "AMOUNT", "AMOUNT > 0", false, [](int) { return 8; },
     [](const Rec& r, int) { return r.amount > 0 ? engine::cdx::numberKey(r.amount) : std::string(); }},
};

using Entries = std::vector<std::pair<std::string, uint32_t>>;

Entries expectedEntries(const TagModel& t, const std::vector<Rec>& recs, int nameLen) {
  Entries e;
  for (size_t i = 0; i < recs.size(); ++i) {
    std::string k = t.key(recs[i], nameLen);
    if (!k.empty()) e.emplace_back(std::move(k), uint32_t(i + 1));
  }
  std::sort(e.begin(), e.end());
  return e;
}

engine::Structure fields(int nameLen) {
  return {{"NAME", "C", nameLen, 0}, {"CITY", "C", kCityLen, 0}, {"AMOUNT", "N", 10, 2}};
}

class IndexSaveTest : public FolderTest {
 protected:
  void SetUp() override {
    FolderTest::SetUp();
    setTestHooks({});
    recs_ = records();
    make();
  }
  // The table with NAME C(30) and every record, and its index, made anew.
  void make() {
    std::vector<Row> rows;
    for (const Rec& r : recs_) rows.push_back({{r.name, r.city, r.amount}});
    makeTable(table(), fields(30), rows);
    // The index as another program lays it out: narrowest entries, every other leaf
    // wider, an update counter, small pages for a deep tree.
    std::vector<cdxtest::ForeignTag> tags;
    for (const TagModel& m : kTags) {
      cdxtest::ForeignTag g(m.name, m.keyText, m.forText, m.length(30), m.name == "AMOUNTP" ? 'N' : 'C');
      g.desc = m.desc;
      g.leafMax = 40;
      g.branchMax = 6;
      g.entries = expectedEntries(m, recs_, 30);
      tags.push_back(std::move(g));
    }
    std::ofstream(cdx(), std::ios::binary) << cdxtest::Foreign().build(tags);
  }
  std::string table() const { return (dir_ / "ventas.dbf").string(); }
  std::string cdx() const { return (dir_ / "ventas.cdx").string(); }

  std::vector<Rec> recs_;
};

TEST_F(IndexSaveTest, TagsTakeTheKeyLengthOfTheNewWidth) {
  for (int width : {25, 40}) {
    SCOPED_TRACE(width);
    make();
    SaveResult r = restructure(table(), fields(width));
    ASSERT_EQ(r.kind, SaveResult::Saved) << r.message;
    ASSERT_TRUE(errors_->seen.empty()) << errors_->seen[0].description.value_or("");

    const cdxcheck::Report rep = cdxcheck::checkCdx(cdx());
    EXPECT_TRUE(rep.ok()) << rep.text();
    std::vector<const cdxcheck::Tag*> inFile;
    for (const auto& t : rep.tags) inFile.push_back(&t);
    std::sort(inFile.begin(), inFile.end(), [](auto* a, auto* b) { return a->header < b->header; });
    ASSERT_EQ(inFile.size(), kTags.size());
    for (size_t i = 0; i < kTags.size(); ++i) {
      const TagModel& m = kTags[i];
      const cdxcheck::Tag& t = *inFile[i];
      SCOPED_TRACE(m.name);
      EXPECT_EQ(t.name, m.name);
      EXPECT_EQ(t.keyText, m.keyText);
      EXPECT_EQ(t.forText, m.forText);
      EXPECT_EQ(t.descending, m.desc);
      EXPECT_EQ(t.keyLen, m.length(width));  // read from the tag's header
      Entries stored = t.entries;  // the keys as the pages store them
      std::sort(stored.begin(), stored.end());
      EXPECT_EQ(stored, expectedEntries(m, recs_, width));
    }

    // The engine finds every sampled record again through each tag.
    rt::settings().softSeek = false;
    ASSERT_TRUE(engine::DBUSEAREA(true, "", table(), "", false, false));
    ASSERT_EQ(engine::ORDCOUNT(), int(kTags.size()));
    for (size_t i = 0; i < kTags.size(); ++i) {
      SCOPED_TRACE(kTags[i].name);
      engine::DBSETORDER(int(i) + 1);
      for (size_t n = 0; n < recs_.size(); n += 97) {
        const Rec& rec = recs_[n];
        const std::string key = kTags[i].key(rec, width);
        if (key.empty()) continue;
        rt::Value sought = kTags[i].name == "AMOUNTP" ? rt::Value(rec.amount) : rt::Value(key);
        ASSERT_TRUE(engine::DBSEEK(sought)) << n + 1;
        if (kTags[i].name == "CITYD")
          EXPECT_EQ(engine::FIELDGET(2), rt::Value(padded(rec.city, kCityLen)));
        else if (kTags[i].name == "AMOUNTP")
          EXPECT_EQ(engine::FIELDGET(3), rt::Value(rec.amount));
        else
          EXPECT_EQ(engine::RECNO(), uint32_t(n + 1));
      }
    }
    engine::DBCLOSEAREA();
  }
}

TEST_F(IndexSaveTest, DroppingOrRenamingAFieldATagNeedsIsRefused) {
  struct Case {
    const char* what;
    engine::Structure s;
    const char* tag;
    const char* field;
  };
  const engine::Structure base = fields(30);
  const std::vector<Case> cases = {
      {"AMOUNT removed", {base[0], base[1]}, "AMOUNTP", "AMOUNT"},
      {"AMOUNT renamed", {base[0], base[1], {"IMPORTE", "N", 10, 2}}, "AMOUNTP", "AMOUNT"},
      {"CITY renamed", {base[0], {"CIUDAD", "C", kCityLen, 0}, base[2]}, "NAMECITY", "CITY"},
  };
  const std::string dbfBefore = fileBytes(table()), cdxBefore = fileBytes(cdx());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SaveResult r = restructure(table(), c.s);
    ASSERT_EQ(r.kind, SaveResult::Refused);
    EXPECT_EQ(r.message.rfind("No se guard\xF3 la tabla: ", 0), 0u) << r.message;
    EXPECT_NE(r.message.find(std::string("etiqueta ") + c.tag), std::string::npos) << r.message;
    EXPECT_NE(r.message.find(std::string("campo ") + c.field), std::string::npos) << r.message;
    EXPECT_NE(r.message.find("ventas.cdx"), std::string::npos) << r.message;
    EXPECT_TRUE(errors_->seen.empty());
    EXPECT_EQ(fileBytes(table()), dbfBefore);
    EXPECT_EQ(fileBytes(cdx()), cdxBefore);
    EXPECT_EQ(folderFiles(dir_), (std::vector<std::string>{"ventas.cdx", "ventas.dbf"}));
  }
}

}  // namespace
}  // namespace designer
