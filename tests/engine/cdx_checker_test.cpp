// The CDX checker judges damaged files too (the fuzz targets run it on their inputs):
// a leaf stating any bit widths up to its entry size is reported, never decoded with
// shifts past the width of a number.
#include "cdx_checker.h"

#include "cdx_foreign_writer.h"
#include "engine_test_util.h"

namespace {

class CdxCheckerTest : public enginetest::EngineTest {};

TEST_F(CdxCheckerTest, LeafWidthsOfAnySizeAreReported) {
  cdxtest::ForeignTag tag("NAME", "NAME", "", 10, 'C');
  for (uint32_t r = 1; r <= 5; ++r) tag.entries.emplace_back(std::string(10, char('A' + r)), r);
  const std::string good = cdxtest::Foreign().build({tag});
  cdxcheck::Options o;
  o.ownWriter = false;
  enginetest::writeFile(path("t.cdx"), good);
  auto rep = cdxcheck::checkCdx(path("t.cdx"), o);
  ASSERT_TRUE(rep.ok()) << rep.text();
  const uint32_t leaf = enginetest::le32(good, rep.tags[0].header);
  struct Widths {
    int rec, dup, trail;
  };
  // Eight-byte entries whose fields reach bit 64: record bits 32 with 32 duplicate bits,
  // all bits for the trailing count, and all for the duplicate count.
  for (const Widths w :
       {Widths{32, 32, 0}, Widths{0, 0, 64}, Widths{0, 64, 0}, Widths{16, 24, 24}}) {
    SCOPED_TRACE(std::to_string(w.rec) + "/" + std::to_string(w.dup) + "/" +
                 std::to_string(w.trail));
    std::string bad = good;
    bad[leaf + 20] = char(w.rec);
    bad[leaf + 21] = char(w.dup);
    bad[leaf + 22] = char(w.trail);
    bad[leaf + 23] = char(8);
    enginetest::writeFile(path("t.cdx"), bad);
    EXPECT_FALSE(cdxcheck::checkCdx(path("t.cdx"), o).ok());
  }
}

}  // namespace
