// Fuzz target for the DBF and FPT readers: open a table (and its memo file) built from
// the input, read its structure, every field of every record and every memo, then
// write one memo so the free-block list of the memo header is read and written too.
// Input: two bytes (little-endian) giving the table file's length, the table bytes,
// then the memo file's bytes (no memo file when there are none).
//   cmake -DKELVO_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ ...; dbf_fuzz -max_total_time=60 CORPUS
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/db.h"
#include "rt/errors.h"

namespace {

std::string folder() {
  static std::string dir = [] {
    std::string d = "/tmp/kelvo_dbf_fuzz_" + std::to_string(::getpid());
    ::mkdir(d.c_str(), 0700);
    return d + "/";
  }();
  return dir;
}

void put(const std::string& path, const uint8_t* data, size_t n) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  if (n) std::fwrite(data, 1, n, f);
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Every error takes its default outcome, as a handler that lets the program go on.
  static bool installed = [] {
    rt::setErrorHandler([](const rt::ErrorRecord&) { return rt::Answer{}; });
    return true;
  }();
  (void)installed;
  if (size < 2) return 0;
  size_t tableLen = std::min<size_t>(size_t(data[0]) | size_t(data[1]) << 8, size - 2);
  const std::string dbf = folder() + "t.dbf", fpt = folder() + "t.fpt", dbt = folder() + "t.dbt";
  put(dbf, data + 2, tableLen);
  // The memo bytes serve as the FPT file and as the DBT file (dBase III tables).
  size_t memoLen = size - 2 - tableLen;
  for (const std::string& memo : {fpt, dbt}) {
    if (memoLen) {
      put(memo, data + 2 + tableLen, memoLen);
    } else {
      ::unlink(memo.c_str());
    }
  }
  if (engine::DBUSEAREA(true, "", dbf)) {
    engine::Structure s = engine::DBSTRUCT();
    int memoField = 0;
    for (size_t i = 0; i < s.size(); ++i) {
      char t = s[i].type.empty() ? ' ' : s[i].type[0];
      if (!memoField && (t == 'M' || t == 'P' || t == 'W' || t == 'G')) memoField = int(i) + 1;
    }
    for (engine::DBGOTOP(); !engine::EOF_(); engine::DBSKIP()) {
      for (int f = 1; f <= engine::FCOUNT(); ++f) (void)engine::FIELDGET(f);
      (void)engine::DELETED();
    }
    if (memoField && engine::RECCOUNT() > 0) {
      engine::DBGOTO(1);
      engine::FIELDPUT(memoField, std::string(100, 'z'));
      engine::DBGOTO(engine::RECCOUNT());
      engine::FIELDPUT(memoField, std::string());
      engine::DBGOTO(1);
      (void)engine::FIELDGET(memoField);
    }
    engine::DBCLOSEALL();
  }
  return 0;
}
