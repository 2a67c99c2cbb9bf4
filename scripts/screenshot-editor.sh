#!/bin/sh
# Writes a PNG of the record editor window, taken under a virtual X server: a small
# table is made in a scratch folder, the program is started with its path, the main
# window's "Button_10" is clicked and the editor window "Win_2" is captured.
#   scripts/screenshot-editor.sh [output.png] [path/to/kelvo]
# Needs Xvfb, xdotool, ImageMagick's "import" and python3-dbf.
set -eu
scripts=$(cd "$(dirname "$0")" && pwd)
default_out=editor-window.png
. "$scripts/screenshot-common.sh"
cd "$work"
/usr/bin/python3 - <<'PY'
import datetime
import dbf
t = dbf.Table('agenda.dbf', 'NOMBRE C(20); CIUDAD C(15); EDAD N(3,0); ALTA D; ACTIVO L',
              dbf_type='db3', codepage='cp1252')
t.open(dbf.READ_WRITE)
rows = [('PEREZ GARCIA', 'MADRID', 40, datetime.date(2019, 3, 5), True),
        ('ALVAREZ', 'SEVILLA', 25, datetime.date(2021, 11, 30), False),
        ('GOMEZ', 'BILBAO', 33, None, True),
        ('IBAÑEZ', 'LEÓN', 58, datetime.date(2008, 7, 1), False)]
for r in rows:
    t.append(r)
t.close()
PY
cat >"$work/shot.sh" <<'INNER'
#!/bin/sh
set -eu
bin=$1 out=$2
"$bin" agenda.dbf & pid=$!
wait_for() {
  i=0
  until win=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1) && [ -n "$win" ]; do
    i=$((i + 1)); [ $i -gt 100 ] && { kill $pid; echo "no window $1" >&2; exit 1; }
    sleep 0.1
  done
}
wait_for 'Kelvo'
sleep 1
# "Button_10" is the second 140 x 140 button of the main window's toolbar.
xdotool mousemove 212 72 click 1
wait_for 'AGENDA.DBF'
sleep 1.5
import -window root "$out"
kill $pid 2>/dev/null || true
INNER
chmod +x "$work/shot.sh"
"$scripts/with-xvfb.sh" 1024x768x24 "$work/shot.sh" "$bin" "$out"
echo "wrote $out"
