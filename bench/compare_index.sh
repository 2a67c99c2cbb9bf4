#!/usr/bin/env bash
# Side-by-side index figures: kelvo-bench index on NAME C(30) and AMOUNT N(12,2) against
# `LC_ALL=C sort` of the same keys written one per line; seek and a page of 30 rows in
# the built order; filter against `cat TABLE`. Best of three runs each.
#   bench/compare_index.sh [N] [WORKDIR]   (KELVO_BENCH=path/to/kelvo-bench to choose)
set -euo pipefail
N=${1:-1000000}
WORK=${2:-$(mktemp -d /tmp/kelvo-index.XXXXXX)}
HERE=$(cd "$(dirname "$0")/.." && pwd)
BENCH=${KELVO_BENCH:-}
if [[ -z "$BENCH" ]]; then
  for b in "$HERE"/build-rel/bench/kelvo-bench "$HERE"/build*/bench/kelvo-bench; do
    [[ -x "$b" ]] && { BENCH=$b; break; }
  done
fi
[[ -x "$BENCH" ]] || { echo "kelvo-bench not found (set KELVO_BENCH)" >&2; exit 1; }
mkdir -p "$WORK"
cd "$WORK"
export LC_ALL=C
calc() { awk "BEGIN { print ($1) }"; }
best() {
  local b=""
  for _ in 1 2 3; do
    local s e t
    s=$(date +%s.%N); "$@" >/dev/null 2>&1; e=$(date +%s.%N)
    t=$(calc "$e - $s")
    if [[ -z "$b" ]] || [[ $(calc "$t < $b") == 1 ]]; then b=$t; fi
  done
  printf '%.3f' "$b"
}
bestReported() {
  local b=""
  for _ in 1 2 3; do
    local t
    t=$("$@" 2>/dev/null | sed -n 's/.*seconds=\([0-9.]*\).*/\1/p')
    if [[ -z "$b" ]] || [[ $(calc "$t < $b") == 1 ]]; then b=$t; fi
  done
  printf '%.3f' "$b"
}

[[ -f t.dbf ]] || "$BENCH" gen t.dbf "$N" --seed 1 >/dev/null
HL=$(od -An -tu2 -j8 -N2 t.dbf | tr -d ' ')
RL=$(od -An -tu2 -j10 -N2 t.dbf | tr -d ' ')
# NAME is bytes 2-31 of a record, AMOUNT bytes 52-63 (after the deletion flag and CITY).
tail -c +$((HL + 1)) t.dbf | head -c $((N * RL)) | fold -b -w "$RL" | cut -b 2-31 > names.txt
tail -c +$((HL + 1)) t.dbf | head -c $((N * RL)) | fold -b -w "$RL" | cut -b 52-63 > amounts.txt

echo "records: $N"
for f in NAME AMOUNT; do
  keys=names.txt; [[ $f == AMOUNT ]] && keys=amounts.txt
  IDX=$(bestReported "$BENCH" index t.dbf "$f")
  SORT=$(best sort "$keys")
  echo "index $f: ${IDX}s   sort: ${SORT}s   ratio $(printf '%.2f' "$(calc "$IDX / $SORT")") (target <= 1)"
done
"$BENCH" index t.dbf NAME >/dev/null 2>&1
cp AUX1.cdx t.cdx
"$BENCH" seek t.dbf 1 "MARIA G" 2>&1 | tr '\n' ' '; echo
CAT=$(best cat t.dbf)
FILTER=$(bestReported "$BENCH" filter t.dbf NAME garcia)
echo "filter: ${FILTER}s   cat: ${CAT}s   ratio $(printf '%.2f' "$(calc "$FILTER / $CAT")") (target <= 5)"
rm -f t.cdx
