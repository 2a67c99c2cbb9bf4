#!/usr/bin/env bash
# Side-by-side figures of the structure save and the record copy on N records (default
# 1,000,000): kelvo-bench copy of a memo table against `cp` of its table and memo files,
# kelvo-bench restructure --add on the memo table and on a memo-less one against `cp`
# of their files followed by `sync`. Best of three runs each; every run starts from a
# fresh copy with nothing left to write back (`sync` before it, untimed).
#   bench/compare_save.sh [N] [WORKDIR]      (KELVO_BENCH=path/to/kelvo-bench)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_start kelvo-save "$@"

"$BENCH" gen memo.dbf "$N" --memo --seed 1 >/dev/null
"$BENCH" gen plain.dbf "$N" --seed 1 >/dev/null
sync

CP_MEMO="" COPY="" CPS_MEMO="" SAVE_MEMO="" CPS_PLAIN="" SAVE_PLAIN=""
for _ in 1 2 3; do
  rm -f c.dbf c.fpt out.dbf out.fpt; sync
  CP_MEMO=$(lower "$CP_MEMO" "$(timed 'cp memo.dbf c.dbf && cp memo.fpt c.fpt')")
  rm -f c.dbf c.fpt; sync
  t=$("$BENCH" copy memo.dbf out.dbf | reported)
  COPY=$(lower "$COPY" "$t")

  rm -f c.dbf c.fpt out.dbf out.fpt; sync
  CPS_MEMO=$(lower "$CPS_MEMO" "$(timed 'cp memo.dbf c.dbf && cp memo.fpt c.fpt && sync')")
  rm -f c.dbf c.fpt; cp memo.dbf t.dbf; cp memo.fpt t.fpt; sync
  t=$("$BENCH" restructure t.dbf --add EXTRA:N:5:0 2>/dev/null | reported)
  SAVE_MEMO=$(lower "$SAVE_MEMO" "$t")

  rm -f t.dbf t.fpt; sync
  CPS_PLAIN=$(lower "$CPS_PLAIN" "$(timed 'cp plain.dbf c.dbf && sync')")
  rm -f c.dbf; cp plain.dbf p.dbf; sync
  t=$("$BENCH" restructure p.dbf --add EXTRA:N:5:0 2>/dev/null | reported)
  SAVE_PLAIN=$(lower "$SAVE_PLAIN" "$t")
  rm -f p.dbf
done

echo "records: $N (memo table $(stat -c %s memo.dbf) + $(stat -c %s memo.fpt) bytes, plain table $(stat -c %s plain.dbf) bytes)"
printf 'cp table+memo:                 %.3f s\n' "$CP_MEMO"
printf 'kelvo-bench copy (memo):       %.3f s   (%sx cp; target within 3x)\n' "$COPY" "$(ratio "$COPY" "$CP_MEMO")"
printf 'cp table+memo + sync:          %.3f s\n' "$CPS_MEMO"
printf 'restructure --add (memo):      %.3f s   (%sx cp+sync; target within 4x)\n' "$SAVE_MEMO" "$(ratio "$SAVE_MEMO" "$CPS_MEMO")"
printf 'cp table + sync (no memo):     %.3f s\n' "$CPS_PLAIN"
printf 'restructure --add (no memo):   %.3f s   (%sx cp+sync; target within 3x)\n' "$SAVE_PLAIN" "$(ratio "$SAVE_PLAIN" "$CPS_PLAIN")"
[[ -n "${2:-}" ]] || rm -rf "$WORK"
