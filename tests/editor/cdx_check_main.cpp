// A command-line front of the CDX checker for the end-to-end script:
//   editor_cdx_check FILE.cdx [KEYTYPE] [TAG=KEYTYPE ...] [--table TABLE.dbf] [--foreign]
// KEYTYPE alone is the work index's (tag AUX1); other tags take the type of their key
// expression over the table (by default the one beside the file with its base name).
// --foreign: the file was written elsewhere (and maybe maintained here since), so only
// the format is checked, not this engine's writing choices, and duplicate counts that
// reach into a pad run are accepted as other writers count them.
// Prints the problems found, then "TAG key: recno recno ..." per tag; exit 0 when valid.
#include <cstdio>
#include <string>

#include "engine/cdx_checker.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: %s FILE.cdx [KEYTYPE] [TAG=KEYTYPE ...] [--table TABLE.dbf] [--foreign]\n",
                 argv[0]);
    return 2;
  }
  cdxcheck::Options opt;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    const size_t eq = a.find('=');
    if (a == "--table" && i + 1 < argc) {
      opt.table = argv[++i];
    } else if (a == "--foreign") {
      opt.ownWriter = false;
      opt.acceptPadCounts = true;
    } else if (eq != std::string::npos && eq + 1 < a.size()) {
      opt.keyTypes[a.substr(0, eq)] = a[eq + 1];
    } else if (!a.empty()) {
      opt.keyTypes["AUX1"] = a[0];
    }
  }
  const cdxcheck::Report rep = cdxcheck::checkCdx(argv[1], opt);
  std::printf("%s", rep.text().c_str());
  for (const auto& t : rep.tags) {
    std::printf("%s %s:", t.name.c_str(), t.keyText.c_str());
    for (const auto& e : t.entries) std::printf(" %u", e.second);
    std::printf("\n");
  }
  return rep.ok() ? 0 : 1;
}
