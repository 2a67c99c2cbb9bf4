#!/usr/bin/env bash
# Installs what is missing, builds and runs every test.
#   test.sh              normal build (folder build/) and all tests
#   test.sh --sanitize   the same with AddressSanitizer and UBSan (folder build-asan/)
#   test.sh --fuzz S     builds the fuzz targets with clang and runs each for S seconds
# Every build here treats a compiler warning as an error (KELVO_WERROR).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/install-deps.sh"
cd "$here"
case "${1:-}" in
  --sanitize)
    scripts/build.sh build-asan -DKELVO_SANITIZE=ON -DKELVO_WERROR=ON
    export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    ctest --test-dir build-asan --output-on-failure -j"$(nproc)" --timeout 600
    ;;
  --fuzz)
    secs=${2:-20}
    cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVO_FUZZ=ON \
      -DKELVO_WERROR=ON -DCMAKE_CXX_COMPILER=clang++ >/dev/null
    shopt -s nullglob
    targets=()
    for f in fuzz/*_fuzz.cpp; do targets+=("$(basename "$f" .cpp)"); done
    # Only the fuzz targets and the layers they read with are built with clang.
    cmake --build build-fuzz -j"$(nproc)" --target "${targets[@]}"
    ran=0
    summary=()
    for name in "${targets[@]}"; do
      bin=build-fuzz/fuzz/$name
      [ -x "$bin" ] || continue
      # Each run starts from the committed seeds (and what earlier runs here added).
      corpus="build-fuzz/corpus-$name"
      mkdir -p "$corpus"
      [ -d "fuzz/seeds/$name" ] && cp -n fuzz/seeds/"$name"/* "$corpus"/ 2>/dev/null || true
      dict=()
      [ -f "fuzz/$name.dict" ] && dict=(-dict="$here/fuzz/$name.dict")
      echo "fuzzing $name for ${secs}s"
      (cd build-fuzz && "$here/$bin" -max_total_time="$secs" -rss_limit_mb=2048 -timeout=10 \
        "${dict[@]}" "$here/$corpus" >"$here/build-fuzz/$name.log" 2>&1) \
        || { tail -40 "build-fuzz/$name.log"; exit 1; }
      # libFuzzer's last line: "#RUNS DONE cov: EDGES ft: ... exec/s: RATE ...".
      last=$(grep -E '^#[0-9]+[[:space:]]+DONE' "build-fuzz/$name.log" | tail -1)
      runs=$(sed -E 's/^#([0-9]+).*/\1/' <<<"$last")
      cov=$(sed -E 's/.* cov: ([0-9]+).*/\1/' <<<"$last")
      rate=$(sed -E 's/.* exec\/s: ([0-9]+).*/\1/' <<<"$last")
      summary+=("$(printf '%-16s runs=%-9s cov=%-6s exec/s=%s' "$name" "$runs" "$cov" "$rate")")
      ran=$((ran+1))
    done
    printf '%s\n' "${summary[@]}"
    echo "fuzz targets run: $ran"
    ;;
  *)
    scripts/build.sh build -DKELVO_WERROR=ON
    ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 600
    ;;
esac
