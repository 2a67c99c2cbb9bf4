#!/usr/bin/env bash
# Side-by-side figures for the record editor's actions on N records (default 1,000,000):
# kelvo-bench editor-ops (the editor's own procedures and grid, offscreen) against
# kelvo-bench scan of the same table and kelvo-bench index on the sort field, in one run.
# Best of three runs each; editor-ops runs on a fresh copy every time (it changes it).
# The actions run one after another in one editor-ops process, so each is timed inside
# it and set against the in-process figures of scan and index (like against like); the
# whole-process times of scan and index are printed beside them.
#   bench/compare_editor.sh [N] [WORKDIR]   (KELVO_BENCH=path/to/kelvo-bench to choose)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_start kelvo-editor "$@"

[[ -f t.dbf ]] || "$BENCH" gen t.dbf "$N" --seed 1 >/dev/null
cat t.dbf >/dev/null  # warm the page cache
read -r SCAN_WALL SCAN <<<"$(bestBench "$BENCH" scan t.dbf)"
read -r SORTIDX_WALL SORTIDX <<<"$(bestBench "$BENCH" index t.dbf CITY)"
declare -A BEST
ACTIONS=()
for _ in 1 2 3; do
  cp t.dbf ops.dbf
  while read -r name rest; do
    secs=$(echo "$rest" | reported)
    [[ -n "${BEST[$name]+x}" ]] || ACTIONS+=("$name")
    BEST[$name]=$(lower "${BEST[$name]:-}" "$secs")
  done < <("$BENCH" editor-ops ops.dbf 2>/dev/null)
done
echo "records: $N   scan: ${SCAN}s (whole process ${SCAN_WALL}s)   index CITY: ${SORTIDX}s (whole process ${SORTIDX_WALL}s)"
for a in "${ACTIONS[@]}"; do
  s=${BEST[$a]}
  case $a in
    sort) base=$SORTIDX; what="index"; limit=1.5 ;;
    undelete-all) base=$SCAN; what="scan"; limit=3 ;;
    *) base=$SCAN; what="scan"; limit=2 ;;
  esac
  r=$(calc "$s / $base")
  ok=$([[ $(calc "$r <= $limit") == 1 ]] && echo ok || echo OVER)
  printf '%-26s %7.3f s   %5.2fx %s (target <= %sx)  %s\n' "$a" "$s" "$r" "$what" "$limit" "$ok"
done
rm -f ops.dbf ops.cdx
[[ -n "${2:-}" ]] || rm -rf "$WORK"
