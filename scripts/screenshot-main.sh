#!/bin/sh
# Writes a PNG of the main window, taken under a virtual X server.
#   scripts/screenshot-main.sh [output.png] [path/to/kelvo]
# Needs Xvfb, xdotool and ImageMagick's "import".
set -eu
scripts=$(cd "$(dirname "$0")" && pwd)
default_out=main-window.png
. "$scripts/screenshot-common.sh"
cat >"$work/shot.sh" <<'INNER'
#!/bin/sh
set -eu
bin=$1 out=$2
"$bin" & pid=$!
# Wait for the main window to be mapped, then for it to paint.
i=0
until win=$(xdotool search --onlyvisible --name 'Kelvo VER' 2>/dev/null | head -n1) && [ -n "$win" ]; do
  i=$((i + 1)); [ $i -gt 100 ] && { kill $pid; echo "no window" >&2; exit 1; }
  sleep 0.1
done
sleep 1.5
import -window root "$out"
kill $pid 2>/dev/null || true
INNER
chmod +x "$work/shot.sh"
cd "$work"
"$scripts/with-xvfb.sh" 1024x768x24 "$work/shot.sh" "$bin" "$out"
echo "wrote $out"
