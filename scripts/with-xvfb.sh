#!/bin/sh
# Runs a command under a private virtual X server whose display number the server picks
# itself (-displayfd), so stale lock files of dead servers or other runs cannot collide.
# The server does not reset when its last client leaves (-noreset): a program started
# right after another ended would otherwise be refused while the reset runs.
#   scripts/with-xvfb.sh WIDTHxHEIGHTxDEPTH command [args...]
set -u
screen=$1
shift
dir=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$dir/display" 2>"$dir/xvfb.log" &
xpid=$!
i=0
while [ ! -s "$dir/display" ]; do
  if ! kill -0 "$xpid" 2>/dev/null || [ $i -gt 200 ]; then
    echo "with-xvfb: the virtual X server did not start:" >&2
    cat "$dir/xvfb.log" >&2
    kill "$xpid" 2>/dev/null
    rm -rf "$dir"
    exit 1
  fi
  i=$((i + 1))
  sleep 0.05
done
DISPLAY=:$(head -n1 "$dir/display")
export DISPLAY
"$@"
rc=$?
kill "$xpid" 2>/dev/null
wait "$xpid" 2>/dev/null
rm -rf "$dir"
exit $rc
