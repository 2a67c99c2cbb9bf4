# Shared by the compare*.sh scripts (sourced, not run): the work folder, the kelvo-bench
# binary, and the helpers that time commands and read the figures kelvo-bench reports.
# Every command, kelvo-bench included, is timed as a whole process; kelvo-bench's own
# seconds= figure is shown beside its whole-process time.

# bench_start PREFIX [N] [WORKDIR]: sets N (default 1,000,000), WORK (WORKDIR, or a new
# folder /tmp/PREFIX.XXXXXX), HERE (the repository) and BENCH (KELVO_BENCH, or the first
# kelvo-bench built under the repository), then enters WORK.
bench_start() {
  local prefix=$1
  shift
  N=${1:-1000000}
  WORK=${2:-$(mktemp -d "/tmp/$prefix.XXXXXX")}
  HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  BENCH=${KELVO_BENCH:-}
  if [[ -z "$BENCH" ]]; then
    local b
    for b in "$HERE"/build-rel/bench/kelvo-bench "$HERE"/build/bench/kelvo-bench "$HERE"/build*/bench/kelvo-bench; do
      [[ -x "$b" ]] && { BENCH=$b; break; }
    done
  fi
  [[ -x "$BENCH" ]] || { echo "kelvo-bench not found (set KELVO_BENCH)" >&2; exit 1; }
  mkdir -p "$WORK"
  cd "$WORK"
}

calc() { awk "BEGIN { print ($1) }"; }
ratio() { printf '%.2f' "$(calc "$1 / $2")"; }
# The lower of two figures; the first may be empty (no figure yet).
lower() { if [[ -z "$1" ]] || [[ $(calc "$2 < $1") == 1 ]]; then echo "$2"; else echo "$1"; fi; }
# The seconds= figure in kelvo-bench's output on stdin.
reported() { sed -n 's/.*seconds=\([0-9.]*\).*/\1/p'; }

# Figures printed by best and bestReported have BENCH_DIGITS decimals.
BENCH_DIGITS=${BENCH_DIGITS:-4}
# Best wall-clock seconds of three runs of a command.
best() {
  local b="" s e
  for _ in 1 2 3; do
    s=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    e=$(date +%s.%N)
    b=$(lower "$b" "$(calc "$e - $s")")
  done
  printf "%.${BENCH_DIGITS}f" "$b"
}
# The seconds= figure kelvo-bench reports, best of three.
bestReported() {
  local b=""
  for _ in 1 2 3; do
    b=$(lower "$b" "$("$@" 2>/dev/null | reported)")
  done
  printf "%.${BENCH_DIGITS}f" "$b"
}
# Wall-clock seconds of a command line, run in this shell (bash's own timer).
timed() {
  local TIMEFORMAT=%R
  { time eval "$1" >/dev/null 2>&1; } 2>&1
}

# kelvo-bench is timed as a whole process, the way its peers are, with the seconds= figure
# it reports itself (its work without the process start, the open and the close) kept
# beside. Both helpers print "WALL OWN".
# Best of three runs of a kelvo-bench command: the best wall-clock seconds (as `best`)
# and the best reported figure of those runs.
bestBench() {
  local w="" o="" s e out="$WORK/.kelvo-bench.out"
  for _ in 1 2 3; do
    s=$(date +%s.%N)
    "$@" >"$out" 2>/dev/null
    e=$(date +%s.%N)
    w=$(lower "$w" "$(calc "$e - $s")")
    o=$(lower "$o" "$(reported <"$out")")
  done
  rm -f "$out"
  printf "%.${BENCH_DIGITS}f %.${BENCH_DIGITS}f" "$w" "$o"
}
# One run of a kelvo-bench command line, timed in this shell like `timed`.
timedBench() {
  local TIMEFORMAT=%R t out="$WORK/.kelvo-bench.out"
  t=$( { time eval "$1" >"$out" 2>/dev/null; } 2>&1)
  printf '%s %s' "$t" "$(reported <"$out")"
  rm -f "$out"
}
# "1.26x cp (in-process 0.75x)": a whole-process figure and the in-process one against
# the same base, named BASE.
against() { printf '%sx %s (in-process %sx)' "$(ratio "$1" "$3")" "$4" "$(ratio "$2" "$3")"; }
