#!/usr/bin/env bash
# Rewrites the committed fuzz seeds (fuzz/seeds/<target>/) with the seed maker, built
# in the fuzz build folder (clang), as scripts/test.sh --fuzz configures it.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVO_FUZZ=ON \
  -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target make_fuzz_seeds
rm -rf fuzz/seeds
ASAN_OPTIONS=detect_leaks=0 build-fuzz/fuzz/make_fuzz_seeds fuzz/seeds
for d in fuzz/seeds/*/; do echo "$(basename "$d"): $(ls "$d" | wc -l) seeds"; done
