#!/usr/bin/env bash
# Side-by-side index figures: kelvo-bench index on NAME C(30) and AMOUNT N(12,2) against
# `LC_ALL=C sort` of the same keys written one per line; seek and a page of 30 rows in
# the built order; filter against `cat TABLE`. Best of three runs each, every command
# timed as a whole process (kelvo-bench's own in-process figure beside).
#   bench/compare_index.sh [N] [WORKDIR]   (KELVO_BENCH=path/to/kelvo-bench to choose)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_start kelvo-index "$@"
export LC_ALL=C
BENCH_DIGITS=3

[[ -f t.dbf ]] || "$BENCH" gen t.dbf "$N" --seed 1 >/dev/null
HL=$(od -An -tu2 -j8 -N2 t.dbf | tr -d ' ')
RL=$(od -An -tu2 -j10 -N2 t.dbf | tr -d ' ')
# NAME is bytes 2-31 of a record, AMOUNT bytes 52-63 (after the deletion flag and CITY).
tail -c +$((HL + 1)) t.dbf | head -c $((N * RL)) | fold -b -w "$RL" | cut -b 2-31 > names.txt
tail -c +$((HL + 1)) t.dbf | head -c $((N * RL)) | fold -b -w "$RL" | cut -b 52-63 > amounts.txt

echo "records: $N"
for f in NAME AMOUNT; do
  keys=names.txt; [[ $f == AMOUNT ]] && keys=amounts.txt
  read -r IDX IDX_OWN <<<"$(bestBench "$BENCH" index t.dbf "$f")"
  SORT=$(best sort "$keys")
  echo "index $f: ${IDX}s (in-process ${IDX_OWN}s)   sort: ${SORT}s   ratio $(against "$IDX" "$IDX_OWN" "$SORT" sort) (target <= 1)"
done
"$BENCH" index t.dbf NAME >/dev/null 2>&1
cp AUX1.cdx t.cdx
"$BENCH" seek t.dbf 1 "MARIA G" 2>&1 | tr '\n' ' '; echo
CAT=$(best cat t.dbf)
read -r FILTER FILTER_OWN <<<"$(bestBench "$BENCH" filter t.dbf NAME garcia)"
echo "filter: ${FILTER}s (in-process ${FILTER_OWN}s)   cat: ${CAT}s   ratio $(against "$FILTER" "$FILTER_OWN" "$CAT" cat) (target <= 5)"
rm -f t.cdx
[[ -n "${2:-}" ]] || rm -rf "$WORK"
