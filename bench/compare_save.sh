#!/usr/bin/env bash
# Side-by-side figures of the structure save and the record copy on N records (default
# 1,000,000): kelvo-bench copy of a memo table against `cp` of its table and memo files,
# kelvo-bench restructure --add on the memo table and on a memo-less one against `cp`
# of their files followed by `sync`, and the indexed row: the save of the memo-less
# table with its three-tag structural CDX (`gen --cdx`: NAME, CITYD on CITY descending,
# AMOUNTP on AMOUNT FOR AMOUNT > 0) against the same save without the CDX plus the three
# key builds (`kelvo-bench index` on NAME, CITY, AMOUNT, summed), and against `cp` of
# table and CDX followed by `sync`. Best of three runs each; every run starts from a
# fresh copy with nothing left to write back (`sync` before it, untimed). Every command
# is timed as a whole process, kelvo-bench too; the seconds kelvo-bench reports itself
# are shown beside as "in-process".
#   bench/compare_save.sh [N] [WORKDIR]      (KELVO_BENCH=path/to/kelvo-bench)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_start kelvo-save "$@"

"$BENCH" gen memo.dbf "$N" --memo --seed 1 >/dev/null
"$BENCH" gen plain.dbf "$N" --seed 1 >/dev/null
# The indexed table: the plain table's records (same seed) with its structural CDX.
INDEXED=0
rm -f ix.dbf ix.cdx
if "$BENCH" gen ix.dbf "$N" --cdx --seed 1 >/dev/null 2>&1 && [[ -f ix.cdx ]]; then INDEXED=1; fi
sync

# The lower of two "WALL OWN" pairs, each figure on its own.
lowerPair() {
  local a b c d
  read -r a b <<<"$1"
  read -r c d <<<"$2"
  echo "$(lower "$a" "$c") $(lower "$b" "$d")"
}

CP_MEMO="" COPY="" CPS_MEMO="" SAVE_MEMO="" CPS_PLAIN="" SAVE_PLAIN=""
CPS_IX="" SAVE_IX=""
for _ in 1 2 3; do
  rm -f c.dbf c.fpt out.dbf out.fpt; sync
  CP_MEMO=$(lower "$CP_MEMO" "$(timed 'cp memo.dbf c.dbf && cp memo.fpt c.fpt')")
  rm -f c.dbf c.fpt; sync
  COPY=$(lowerPair "$COPY" "$(timedBench '"$BENCH" copy memo.dbf out.dbf')")

  rm -f c.dbf c.fpt out.dbf out.fpt; sync
  CPS_MEMO=$(lower "$CPS_MEMO" "$(timed 'cp memo.dbf c.dbf && cp memo.fpt c.fpt && sync')")
  rm -f c.dbf c.fpt; cp memo.dbf t.dbf; cp memo.fpt t.fpt; sync
  SAVE_MEMO=$(lowerPair "$SAVE_MEMO" "$(timedBench '"$BENCH" restructure t.dbf --add EXTRA:N:5:0')")

  rm -f t.dbf t.fpt; sync
  CPS_PLAIN=$(lower "$CPS_PLAIN" "$(timed 'cp plain.dbf c.dbf && sync')")
  rm -f c.dbf; cp plain.dbf p.dbf; sync
  SAVE_PLAIN=$(lowerPair "$SAVE_PLAIN" "$(timedBench '"$BENCH" restructure p.dbf --add EXTRA:N:5:0')")
  rm -f p.dbf

  if [[ $INDEXED == 1 ]]; then
    sync
    CPS_IX=$(lower "$CPS_IX" "$(timed 'cp ix.dbf c.dbf && cp ix.cdx c.cdx && sync')")
    rm -f c.dbf c.cdx; cp ix.dbf s.dbf; cp ix.cdx s.cdx; sync
    SAVE_IX=$(lowerPair "$SAVE_IX" "$(timedBench '"$BENCH" restructure s.dbf --add EXTRA:N:5:0')")
    rm -f s.dbf s.cdx
  fi
done
read -r COPY COPY_OWN <<<"$COPY"
read -r SAVE_MEMO SAVE_MEMO_OWN <<<"$SAVE_MEMO"
read -r SAVE_PLAIN SAVE_PLAIN_OWN <<<"$SAVE_PLAIN"

echo "records: $N (memo table $(stat -c %s memo.dbf) + $(stat -c %s memo.fpt) bytes, plain table $(stat -c %s plain.dbf) bytes)"
printf 'cp table+memo:                 %.3f s\n' "$CP_MEMO"
printf 'kelvo-bench copy (memo):       %.3f s (in-process %.3f s)   (%s; target within 3x)\n' "$COPY" "$COPY_OWN" "$(against "$COPY" "$COPY_OWN" "$CP_MEMO" cp)"
printf 'cp table+memo + sync:          %.3f s\n' "$CPS_MEMO"
printf 'restructure --add (memo):      %.3f s (in-process %.3f s)   (%s; target within 4x)\n' "$SAVE_MEMO" "$SAVE_MEMO_OWN" "$(against "$SAVE_MEMO" "$SAVE_MEMO_OWN" "$CPS_MEMO" cp+sync)"
printf 'cp table + sync (no memo):     %.3f s\n' "$CPS_PLAIN"
printf 'restructure --add (no memo):   %.3f s (in-process %.3f s)   (%s; target within 3x)\n' "$SAVE_PLAIN" "$SAVE_PLAIN_OWN" "$(against "$SAVE_PLAIN" "$SAVE_PLAIN_OWN" "$CPS_PLAIN" cp+sync)"

if [[ $INDEXED == 1 ]]; then
  # The three key builds of the structural CDX's tags, fresh, on the table without it.
  BUILDS=0 BUILDS_OWN=0
  for f in NAME CITY AMOUNT; do
    read -r w o <<<"$(bestBench "$BENCH" index plain.dbf "$f")"
    BUILDS=$(calc "$BUILDS + $w")
    BUILDS_OWN=$(calc "$BUILDS_OWN + $o")
  done
  rm -f AUX1.cdx
  read -r SAVE_IX SAVE_IX_OWN <<<"$SAVE_IX"
  BASE=$(calc "$SAVE_PLAIN + $BUILDS")
  BASE_OWN=$(calc "$SAVE_PLAIN_OWN + $BUILDS_OWN")
  R=$(ratio "$SAVE_IX" "$BASE")
  ok=$([[ $(calc "$R <= 1.5") == 1 ]] && echo ok || echo OVER)
  printf 'indexed table: %s + %s bytes (CDX with NAME, CITYD descending, AMOUNTP FOR AMOUNT > 0)\n' "$(stat -c %s ix.dbf)" "$(stat -c %s ix.cdx)"
  printf 'cp table+cdx + sync:           %.3f s\n' "$CPS_IX"
  printf 'index NAME + CITY + AMOUNT:    %.3f s (in-process %.3f s)\n' "$BUILDS" "$BUILDS_OWN"
  printf 'save without CDX + 3 builds:   %.3f s (in-process %.3f s)\n' "$BASE" "$BASE_OWN"
  printf 'restructure --add (with CDX):  %.3f s (in-process %.3f s)   (%s; %sx cp+sync)\n' "$SAVE_IX" "$SAVE_IX_OWN" "$(against "$SAVE_IX" "$SAVE_IX_OWN" "$BASE" "save without CDX + builds")" "$(ratio "$SAVE_IX" "$CPS_IX")"
  printf 'indexed save / (save without CDX + 3 builds): %sx (target within 1.5x)  %s\n' "$R" "$ok"
else
  echo "indexed row skipped: kelvo-bench gen has no --cdx"
fi
[[ -n "${2:-}" ]] || rm -rf "$WORK"
