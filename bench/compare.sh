#!/usr/bin/env bash
# Side-by-side table benchmarks: kelvo-bench scan against `cat` and python3-dbfread,
# kelvo-bench copy against `cp`, on N records (default 1,000,000), and the scan's
# memory at N/10 and N records. Prints the figures and the ratios against the targets.
# cat, cp and python3 are timed as whole processes; kelvo-bench by the seconds it reports.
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
SCAN=$(bestReported "$BENCH" scan big.dbf)
SCANM=$(bestReported "$BENCH" scan memo.dbf)
SCANC=$(bestReported "$BENCH" scan big.dbf --commands)
DBFREAD_SMALL=$(best "$PY" -c "import dbfread
for r in dbfread.DBF('small.dbf', encoding='cp1252'):
    for v in r.values(): pass")
DBFREAD=$(calc "$DBFREAD_SMALL * $N / $SMALL")
CP=$(best cp big.dbf cp_copy.dbf)
COPY=$(bestReported "$BENCH" copy big.dbf copy_out.dbf)
RSS_SMALL=$("$BENCH" scan small.dbf 2>&1 >/dev/null | sed -n 's/.*max_rss_kb=\([0-9]*\).*/\1/p')
RSS_BIG=$("$BENCH" scan big.dbf 2>&1 >/dev/null | sed -n 's/.*max_rss_kb=\([0-9]*\).*/\1/p')

printf 'size of table:           %s bytes\n' "$(stat -c %s big.dbf)"
printf 'cat TABLE > /dev/null:   %s s\n' "$CAT"
printf 'kelvo-bench scan:        %s s   (%sx cat; target within 10x)\n' "$SCAN" "$(ratio "$SCAN" "$CAT")"
printf 'python3-dbfread:         %.3f s (scaled)   (kelvo %sx faster; target at least 30x)\n' "$DBFREAD" "$(ratio "$DBFREAD" "$SCAN")"
printf 'scan with memos:         %s s\n' "$SCANM"
printf 'scan via DBSKIP/FIELDGET: %s s\n' "$SCANC"
printf 'cp TABLE:                %s s\n' "$CP"
printf 'kelvo-bench copy:        %s s   (%sx cp; target within 2x)\n' "$COPY" "$(ratio "$COPY" "$CP")"
printf 'scan max RSS:            %s KiB at %s records, %s KiB at %s records\n' "$RSS_SMALL" "$SMALL" "$RSS_BIG" "$N"
[[ -n "${2:-}" ]] || rm -rf "$WORK"
