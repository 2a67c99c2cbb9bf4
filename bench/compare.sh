#!/usr/bin/env bash
# Side-by-side table benchmarks: kelvo-bench scan against `cat` and python3-dbfread,
# kelvo-bench copy against `cp`, on N records (default 1,000,000), and the scan's
# memory at N/10 and N records. Prints the figures and the ratios against the targets.
# Every command is timed as a whole process, kelvo-bench too; the seconds kelvo-bench
# reports itself (no process start, open or close) are shown beside as "in-process".
#   bench/compare.sh [N] [WORKDIR]        (KELVO_BENCH=path/to/kelvo-bench to choose the binary)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_start kelvo-compare "$@"
PY=/usr/bin/python3
SMALL=$((N / 10))
[[ $SMALL -ge 1 ]] || SMALL=1

echo "records: $N (python3-dbfread timed on $SMALL and scaled by $((N / SMALL)))"
"$BENCH" gen big.dbf "$N" --seed 1 >/dev/null
"$BENCH" gen small.dbf "$SMALL" --seed 1 >/dev/null
"$BENCH" gen memo.dbf "$N" --memo --seed 1 >/dev/null
cat big.dbf >/dev/null; cat memo.dbf memo.fpt >/dev/null  # warm the page cache

CAT=$(best cat big.dbf)
read -r SCAN SCAN_OWN <<<"$(bestBench "$BENCH" scan big.dbf)"
read -r SCANM SCANM_OWN <<<"$(bestBench "$BENCH" scan memo.dbf)"
read -r SCANC SCANC_OWN <<<"$(bestBench "$BENCH" scan big.dbf --commands)"
DBFREAD_SMALL=$(best "$PY" -c "import dbfread
for r in dbfread.DBF('small.dbf', encoding='cp1252'):
    for v in r.values(): pass")
DBFREAD=$(calc "$DBFREAD_SMALL * $N / $SMALL")
CP=$(best cp big.dbf cp_copy.dbf)
read -r COPY COPY_OWN <<<"$(bestBench "$BENCH" copy big.dbf copy_out.dbf)"
RSS_SMALL=$("$BENCH" scan small.dbf 2>&1 >/dev/null | sed -n 's/.*max_rss_kb=\([0-9]*\).*/\1/p')
RSS_BIG=$("$BENCH" scan big.dbf 2>&1 >/dev/null | sed -n 's/.*max_rss_kb=\([0-9]*\).*/\1/p')

printf 'size of table:           %s bytes\n' "$(stat -c %s big.dbf)"
printf 'cat TABLE > /dev/null:   %s s\n' "$CAT"
printf 'kelvo-bench scan:        %s s (in-process %s s)   (%s; target within 10x)\n' "$SCAN" "$SCAN_OWN" "$(against "$SCAN" "$SCAN_OWN" "$CAT" cat)"
printf 'python3-dbfread:         %.3f s (scaled)   (kelvo %sx faster; target at least 30x)\n' "$DBFREAD" "$(ratio "$DBFREAD" "$SCAN")"
printf 'scan with memos:         %s s (in-process %s s)\n' "$SCANM" "$SCANM_OWN"
printf 'scan via DBSKIP/FIELDGET: %s s (in-process %s s)\n' "$SCANC" "$SCANC_OWN"
printf 'cp TABLE:                %s s\n' "$CP"
printf 'kelvo-bench copy:        %s s (in-process %s s)   (%s; target within 2x)\n' "$COPY" "$COPY_OWN" "$(against "$COPY" "$COPY_OWN" "$CP" cp)"
printf 'scan max RSS:            %s KiB at %s records, %s KiB at %s records\n' "$RSS_SMALL" "$SMALL" "$RSS_BIG" "$N"
[[ -n "${2:-}" ]] || rm -rf "$WORK"
