// The build's in-place radix sort against std::sort, over entry widths and key
// distributions that take its different paths (small buckets, one long shared prefix,
// the parallel split of the first byte).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "engine/cdx_build.h"

namespace {

struct SortCase {
  size_t width;
  size_t n;
  int distinct;   // values per byte (1: every key equal)
  size_t prefix;  // leading bytes equal in every entry
  int threads;
};

TEST(CdxSort, MatchesStdSort) {
  const std::vector<SortCase> cases = {
      {5, 1, 256, 0, 1},      {5, 39, 256, 0, 1},    {5, 1000, 3, 0, 1},
      {34, 250000, 27, 0, 4}, {34, 200000, 2, 20, 4}, {12, 150000, 1, 0, 4},
      {244, 20000, 5, 200, 2},
  };
  for (const SortCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.n << " distinct " << c.distinct);
    std::mt19937 rng(unsigned(c.n + c.width));
    std::vector<unsigned char> a(c.width * c.n);
    for (size_t i = 0; i < c.n; ++i) {
      unsigned char* e = a.data() + i * c.width;
      for (size_t j = 0; j + 4 < c.width; ++j)
        e[j] = j < c.prefix ? 'P' : static_cast<unsigned char>(200 + rng() % unsigned(c.distinct) - c.distinct / 2);
      // A unique big-endian record number ends every entry.
      const uint32_t r = uint32_t(i + 1);
      for (int b = 0; b < 4; ++b) e[c.width - 4 + size_t(b)] = static_cast<unsigned char>(r >> (24 - 8 * b));
    }
    std::vector<std::vector<unsigned char>> want;
    for (size_t i = 0; i < c.n; ++i) want.emplace_back(a.begin() + long(i * c.width), a.begin() + long((i + 1) * c.width));
    std::sort(want.begin(), want.end());
    engine::cdx::sortEntries(a.data(), c.n, c.width, c.threads);
    for (size_t i = 0; i < c.n; ++i)
      ASSERT_EQ(std::memcmp(a.data() + i * c.width, want[i].data(), c.width), 0) << "entry " << i;
  }
}

}  // namespace
