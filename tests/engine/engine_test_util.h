// Shared helpers for the engine tests: a temporary folder, the recording error
// handler, and byte-level access to the files a test writes.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "engine/db.h"
#include "rt/errors.h"

namespace enginetest {

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

inline long fileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? long(st.st_size) : -1;
}

inline uint32_t le32(const std::string& b, size_t off) {
  return uint32_t(uint8_t(b[off])) | uint32_t(uint8_t(b[off + 1])) << 8 |
         uint32_t(uint8_t(b[off + 2])) << 16 | uint32_t(uint8_t(b[off + 3])) << 24;
}
inline uint32_t be32(const std::string& b, size_t off) {
  return uint32_t(uint8_t(b[off])) << 24 | uint32_t(uint8_t(b[off + 1])) << 16 |
         uint32_t(uint8_t(b[off + 2])) << 8 | uint32_t(uint8_t(b[off + 3]));
}
inline uint16_t le16(const std::string& b, size_t off) {
  return uint16_t(uint8_t(b[off]) | uint8_t(b[off + 1]) << 8);
}

// A fresh temporary folder and the recording handler for each test; every work area
// is closed afterwards.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kelvo_engine_XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    dir_ += "/";
    prev_ = rt::setErrorHandler(rt::RecordingHandler{&errors_});
  }
  void TearDown() override {
    try {
      engine::DBCLOSEALL();
    } catch (...) {
    }
    rt::setErrorHandler(prev_);
    std::string cmd = "rm -rf '" + dir_ + "'";
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cleanup failed";
  }
  std::string path(const std::string& name) const { return dir_ + name; }

  // Runs fn and expects it to raise an error with the generic code and subcode.
  rt::ErrorRecord expectError(const std::function<void()>& fn, int genCode, int subCode) {
    try {
      fn();
    } catch (const rt::RaisedError& e) {
      EXPECT_EQ(e.record.genCode, genCode);
      EXPECT_EQ(e.record.subCode.value_or(-1), subCode);
      return e.record;
    }
    ADD_FAILURE() << "no error raised, expected " << genCode << "/" << subCode;
    return {};
  }

  std::string dir_;
  std::vector<rt::ErrorRecord> errors_;
  rt::ErrorHandler prev_;
};

}  // namespace enginetest
