// Helpers shared by the designer's tests: a temporary folder, tables made through the
// engine, exact file bytes, an engine dump of a table and the independent read-back by
// Debian's python3-dbfread (tests/designer/read_dbf.py).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/db.h"
#include "rt/dates.h"
#include "rt/errors.h"
#include "rt/value.h"

namespace designer::testing {

namespace fs = std::filesystem;

inline fs::path makeTempDir() {
  std::string tmpl = (fs::temp_directory_path() / "kelvo-designer-XXXXXX").string();
  char* made = ::mkdtemp(tmpl.data());
  return made ? fs::path(made) : fs::path();
}

inline std::string fileBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The files of a folder (an index's side folder "aside" left out), sorted.
inline std::vector<std::string> folderFiles(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename() != "aside") names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

inline rt::Date ymd(int y, int m, int d) {
  return rt::Date{rt::julianDay(y, m, d)};
}

struct Row {
  std::vector<rt::Value> values;
  bool deleted = false;
};

// Creates a table and appends the rows through the engine; the table is closed after.
inline void makeTable(const std::string& path, const engine::Structure& s,
                      const std::vector<Row>& rows) {
  ASSERT_TRUE(engine::DBCREATE(path, s));
  ASSERT_TRUE(engine::DBUSEAREA(true, "", path, "", false, false));
  for (const Row& r : rows) {
    ASSERT_TRUE(engine::DBAPPEND());
    for (size_t i = 0; i < r.values.size(); ++i)
      if (!rt::isNil(r.values[i])) engine::FIELDPUT(static_cast<int>(i + 1), r.values[i]);
    if (r.deleted) engine::DBDELETE();
  }
  engine::DBCLOSEAREA();
}

inline std::string valueText(const rt::Value& v) {
  if (rt::isText(v)) return "C:" + std::get<std::string>(v);
  if (rt::isNumber(v)) {
    std::ostringstream o;
    o.precision(15);
    o << std::get<double>(v);
    return "N:" + o.str();
  }
  if (rt::isDate(v)) return "D:" + rt::dtos(std::get<rt::Date>(v));
  if (rt::isLogical(v)) return std::get<bool>(v) ? "L:T" : "L:F";
  return "U";
}

// The table as the engine reads it: its structure, then every record in record-number
// order with its deletion flag and values.
inline std::vector<std::string> engineDump(const std::string& path) {
  std::vector<std::string> out;
  if (!engine::DBUSEAREA(true, "", path, "", false, false)) return {"(not opened)"};
  std::string head;
  for (const auto& f : engine::DBSTRUCT())
    head += f.name + ":" + f.type + ":" + std::to_string(f.len) + ":" + std::to_string(f.dec) + ",";
  out.push_back(head);
  const uint32_t n = engine::RECCOUNT();
  for (uint32_t r = 1; r <= n; ++r) {
    engine::DBGOTO(r);
    std::string line = engine::DELETED() ? "*" : " ";
    for (int i = 1; i <= engine::FCOUNT(); ++i) line += valueText(engine::FIELDGET(i)) + "|";
    out.push_back(line);
  }
  engine::DBCLOSEAREA();
  return out;
}

// The independent reader's lines (see read_dbf.py), or one "(reader failed)" line.
inline std::vector<std::string> pythonDump(const std::string& path) {
  std::string cmd = std::string("/usr/bin/python3 ") + KELVO_DESIGNER_TEST_DIR + "/read_dbf.py '" +
                    path + "' 2>&1";
  std::vector<std::string> lines;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return {"(reader failed)"};
  std::string cur;
  int c;
  while ((c = std::fgetc(p)) != EOF) {
    if (c == '\n') {
      lines.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(static_cast<char>(c));
    }
  }
  if (!cur.empty()) lines.push_back(cur);
  if (::pclose(p) != 0) lines.insert(lines.begin(), "(reader failed)");
  return lines;
}

// Installs the recording handler for the lifetime of the object.
class RecordErrors {
 public:
  RecordErrors() { old_ = rt::setErrorHandler(rt::RecordingHandler{&seen}); }
  ~RecordErrors() { rt::setErrorHandler(std::move(old_)); }
  std::vector<rt::ErrorRecord> seen;

 private:
  rt::ErrorHandler old_;
};

// A test in a temporary folder of its own with the recording handler installed; the
// tables it leaves open are closed and the folder removed afterwards.
class FolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = makeTempDir();
    ASSERT_FALSE(dir_.empty());
    errors_ = std::make_unique<RecordErrors>();
  }
  void TearDown() override {
    try {
      engine::DBCLOSEALL();
    } catch (...) {
      // A handler that throws must not end the test here.
    }
    errors_.reset();
    fs::remove_all(dir_);
  }

  fs::path dir_;
  std::unique_ptr<RecordErrors> errors_;
};

}  // namespace designer::testing
