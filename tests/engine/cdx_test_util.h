// Helpers for the CDX tests: a fixture working in its own current directory (the work
// index is built there), tables filled through the command layer, and walks of the
// controlling order.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cdx_checker.h"
#include "engine/db.h"
#include "engine_test_util.h"
#include "rt/codepage.h"
#include "rt/settings.h"

namespace cdxtest {

class CdxTest : public enginetest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    char buf[4096];
    oldCwd_ = ::getcwd(buf, sizeof buf) ? buf : "/tmp";
    ASSERT_EQ(::chdir(dir_.c_str()), 0);
    rt::settings().softSeek = true;
  }
  void TearDown() override {
    EngineTest::TearDown();
    if (::chdir(oldCwd_.c_str()) != 0) ADD_FAILURE() << "chdir back failed";
  }

  // Creates `name`.dbf with the structure and opens it exclusively in a new area.
  void makeTable(const std::string& name, const engine::Structure& s) {
    ASSERT_TRUE(engine::DBCREATE(path(name), s));
    ASSERT_TRUE(engine::DBUSEAREA(true, "DBFCDX", path(name)));
  }
  // Appends one record with the given field values (field i gets values[i]).
  void add(const std::vector<rt::Value>& values) {
    ASSERT_TRUE(engine::DBAPPEND());
    for (size_t i = 0; i < values.size(); ++i)
      if (!rt::isNil(values[i])) engine::FIELDPUT(int(i) + 1, values[i]);
  }
  // Builds the work index on field `pos` the way the editor does.
  void buildOn(int pos, const std::string& bag = "AUX1") {
    ASSERT_TRUE(engine::DBCREATEINDEX(bag, engine::IndexKey{engine::FIELDNAME(pos), pos}));
  }
  // Record numbers of a walk from the top (filter honoured).
  static std::vector<uint32_t> walk() {
    std::vector<uint32_t> r;
    engine::DBGOTOP();
    while (!engine::EOF_() && r.size() < 1000000) {
      r.push_back(engine::RECNO());
      engine::DBSKIP(1);
    }
    return r;
  }
  static std::vector<uint32_t> walkBack() {
    std::vector<uint32_t> r;
    engine::DBGOBOTTOM();
    while (!engine::BOF() && !engine::EOF_() && r.size() < 1000000) {
      r.push_back(engine::RECNO());
      engine::DBSKIP(-1);
    }
    return r;
  }
  cdxcheck::Report check(const std::string& file, char type = 'C', const std::string& tag = "AUX1") {
    engine::DBCOMMIT();
    cdxcheck::Options o;
    o.keyTypes[tag] = type;
    return cdxcheck::checkCdx(path(file), o);
  }

  std::string oldCwd_;
};

// Record numbers ordered by key (collation for text), then record number.
inline std::vector<uint32_t> expectedOrder(const std::vector<std::string>& keys, bool text = true) {
  std::vector<uint32_t> r(keys.size());
  for (size_t i = 0; i < r.size(); ++i) r[i] = uint32_t(i + 1);
  std::stable_sort(r.begin(), r.end(), [&](uint32_t a, uint32_t b) {
    const std::string& x = keys[a - 1];
    const std::string& y = keys[b - 1];
    return text ? rt::collate(x, y) < 0 : x < y;
  });
  return r;
}

}  // namespace cdxtest
