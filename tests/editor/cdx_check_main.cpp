// A command-line front of the CDX checker for the end-to-end script:
//   editor_cdx_check FILE.cdx [KEYTYPE]
// prints the problems found, then "TAG key: recno recno ..." per tag; exit 0 when valid.
#include <cstdio>

#include "engine/cdx_checker.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE.cdx [KEYTYPE]\n", argv[0]);
    return 2;
  }
  cdxcheck::Options opt;
  if (argc > 2) opt.keyTypes["AUX1"] = argv[2][0];
  const cdxcheck::Report rep = cdxcheck::checkCdx(argv[1], opt);
  std::printf("%s", rep.text().c_str());
  for (const auto& t : rep.tags) {
    std::printf("%s %s:", t.name.c_str(), t.keyText.c_str());
    for (const auto& e : t.entries) std::printf(" %u", e.second);
    std::printf("\n");
  }
  return rep.ok() ? 0 : 1;
}
