// What the fuzz targets share: a folder in memory for the files of one input, quick
// file writes, the error handlers, the layout of multi-file inputs, and the fixed table
// that the CDX targets index (the seed maker builds the same table).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/db.h"
#include "rt/errors.h"
#include "rt/value.h"

// ASan keeps freed memory aside (its quarantine) to catch late uses; the inputs free
// little at a time, so a small quarantine catches the same faults without the cost of
// recycling the default 256 MB on every large buffer. Each target includes this once.
extern "C" __attribute__((used)) const char* __asan_default_options() {
  return "quarantine_size_mb=16";
}

namespace fuzz {

// A folder of this process on a RAM-backed file system (/dev/shm), else in $TMPDIR or
// /tmp; created on first use, emptied and removed at exit. Ends with '/'.
inline const std::string& folder(const char* target) {
  static std::string dir = [&] {
    std::string base = "/dev/shm";
    struct stat st;
    if (::stat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        ::access(base.c_str(), W_OK) != 0) {
      const char* tmp = std::getenv("TMPDIR");
      base = tmp && *tmp ? tmp : "/tmp";
    }
    std::string d = base + "/kelvo-" + target + "-" + std::to_string(::getpid());
    ::mkdir(d.c_str(), 0700);
    d += "/";
    static std::string forExit = d;
    std::atexit([] {
      std::string cmd = "rm -rf '" + forExit + "'";
      if (std::system(cmd.c_str()) != 0) {
      }
    });
    return d;
  }();
  return dir;
}

// Replaces the file's contents with n bytes.
inline void put(const std::string& path, const uint8_t* data, size_t n) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) std::abort();
  while (n) {
    ssize_t w = ::write(fd, data, n);
    if (w <= 0) std::abort();
    data += w;
    n -= size_t(w);
  }
  ::close(fd);
}
inline void put(const std::string& path, std::string_view s) {
  put(path, reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// Every error takes its default outcome, as the program does with a tolerated error,
// so each operation goes on past bad bytes.
inline void defaultingHandler() {
  rt::setErrorHandler([](const rt::ErrorRecord&) { return rt::Answer{}; });
}
// Every error unwinds as RaisedError, as the program's fatal errors end the program.
inline void throwingHandler() {
  rt::setErrorHandler([](const rt::ErrorRecord& e) -> rt::Answer { throw rt::RaisedError(e); });
}

// Inputs that carry a table and its memo file: two bytes (little-endian) give the table
// file's length, then the table's bytes, then the memo file's bytes (none when empty).
struct TableInput {
  std::string_view table, memo;
};
inline TableInput splitTable(const uint8_t* data, size_t size) {
  TableInput in;
  if (size < 2) return in;
  const size_t len = std::min<size_t>(size_t(data[0]) | size_t(data[1]) << 8, size - 2);
  const char* p = reinterpret_cast<const char*>(data) + 2;
  in.table = std::string_view(p, len);
  in.memo = std::string_view(p + len, size - 2 - len);
  return in;
}
inline std::string joinTable(std::string_view table, std::string_view memo) {
  std::string out;
  out += char(table.size() & 0xFF);
  out += char(table.size() >> 8 & 0xFF);
  out.append(table);
  out.append(memo);
  return out;
}
// Writes the table as t.dbf and the memo bytes as t.fpt and t.dbt (dBase III tables read
// the latter); no memo files when there are no memo bytes. Returns the table's path.
inline std::string putTable(const std::string& dir, const TableInput& in) {
  const std::string dbf = dir + "t.dbf";
  put(dbf, in.table);
  for (const char* ext : {"t.fpt", "t.dbt"}) {
    const std::string memo = dir + ext;
    if (!in.memo.empty()) {
      put(memo, in.memo);
    } else {
      ::unlink(memo.c_str());
    }
  }
  return dbf;
}

// The table of the CDX targets: 40 records over a text, a number, a date, a logical and
// a wide text field, some deleted, so that keys of every type, conditions, unique and
// deep trees can be built on it. Leaves the table closed. REQUIRES: no table named
// like `path` is open.
inline constexpr uint32_t kFixedRecords = 40;
inline engine::Structure fixedStructure() {
  return {{"NAME", "C", 10, 0},
          {"N", "N", 8, 2},
          {"D", "D", 8, 0},
          {"L", "L", 1, 0},
          {"W", "C", 200, 0}};
}
inline bool makeFixedTable(const std::string& path) {
  if (!engine::DBCREATE(path, fixedStructure())) return false;
  if (!engine::DBUSEAREA(true, "DBFCDX", path)) return false;
  static const char* names[] = {"ANA", "luis",    "MARIA",  "Jos\xc9",    "ZOE",
                                "BEA", "ANA",     "PEPE",   "\xd1U\xd1O", "ana",
                                "M",   "MARIANO", "BEATRIZ"};
  for (uint32_t i = 0; i < kFixedRecords; ++i) {
    engine::DBAPPEND();
    const std::string name = names[i % 13];
    engine::FIELDPUT(1, name);
    engine::FIELDPUT(2, double(int(i * 37 % 23) - 11) / 4);
    if (i % 9 != 4) engine::FIELDPUT(3, rt::Date{2440000 + int32_t(i * 911 % 3000)});
    engine::FIELDPUT(4, i % 3 == 0);
    engine::FIELDPUT(5, name + std::string(i % 5, '-') + std::to_string(i));
    if (i % 7 == 2) engine::DBDELETE();
  }
  engine::DBCLOSEALL();
  return true;
}

}  // namespace fuzz
