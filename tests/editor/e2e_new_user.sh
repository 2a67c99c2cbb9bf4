#!/bin/sh
# The record editor tried as a new user would, under a virtual X server: the program is
# started with a table's path, "Button_10" opens the editor without a dialog, and the
# user appends a record, types its cells, deletes it, sorts on the second field,
# filters and closes. The table file must then hold exactly those changes and
# "AUX1.cdx" must be a valid index of the last sort.
#   e2e_new_user.sh path/to/kelvo path/to/editor_cdx_check
# Needs Xvfb, xdotool and python3-dbf.
set -eu
bin=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
check=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
/usr/bin/python3 - <<'PY'
import dbf
t = dbf.Table('agenda.dbf', 'NOMBRE C(20); CIUDAD C(15); EDAD N(3,0)', dbf_type='db3',
              codepage='cp1252')
t.open(dbf.READ_WRITE)
for r in [('PEREZ', 'MADRID', 40), ('ALVAREZ', 'SEVILLA', 25), ('GOMEZ', 'BILBAO', 33)]:
    t.append(r)
t.close()
PY
cat >session.sh <<'INNER'
#!/bin/sh
set -eu
bin=$1
"$bin" agenda.dbf >kelvo.log 2>&1 & pid=$!
wait_for() {
  i=0
  until xdotool search --onlyvisible --name "$1" >/dev/null 2>&1; do
    i=$((i + 1)); [ $i -gt 150 ] && { kill $pid; echo "no window $1" >&2; exit 1; }
    sleep 0.1
  done
}
wait_for 'Kelvo'
sleep 1
xdotool mousemove 212 72 click 1          # "Button_10" of the main window
wait_for 'AGENDA.DBF'
sleep 0.7
xdotool key alt+n; sleep 0.4             # "&Nuevo": a blank record, selected
xdotool key Return; sleep 0.3            # editing on
xdotool key Return; sleep 0.6            # edit the row from its first column
xdotool type --delay 30 'RUIZ'; xdotool key Return; sleep 0.6
xdotool type --delay 30 'LEON'; xdotool key Return; sleep 0.6
xdotool key ctrl+a; xdotool type --delay 30 '51'; xdotool key Return; sleep 0.6
xdotool key Up; sleep 0.3                # select the record before it (PEREZ)
xdotool key alt+b; sleep 0.4             # "&Borrar" flags PEREZ
xdotool mousemove 635 72 click 1; sleep 0.6  # the sort combo: pick CIUDAD
xdotool key Down Return; sleep 0.8
xdotool mousemove 959 70 click 1; sleep 0.8  # "FILTRAR": ask for the text
xdotool type --delay 30 'il'; xdotool key Return; sleep 0.8
xdotool key alt+c; sleep 0.8             # "&Cerrar"
kill $pid 2>/dev/null || true
INNER
chmod +x session.sh
"$here/../../scripts/with-xvfb.sh" 1024x768x24 ./session.sh "$bin"

got=$(/usr/bin/python3 "$here/read_dbf.py" agenda.dbf)
want='count=4
*PEREZ|MADRID|40
 ALVAREZ|SEVILLA|25
 GOMEZ|BILBAO|33
 RUIZ|LEON|51'
if [ "$got" != "$want" ]; then
  echo "table file differs:"; echo "$got"; exit 1
fi
# The work index of the last sort: CIUDAD, every record keyed.
idx=$("$check" AUX1.cdx C) || { echo "AUX1.cdx invalid:"; echo "$idx"; exit 1; }
if [ "$idx" != "AUX1 CIUDAD: 3 4 1 2" ]; then
  echo "AUX1.cdx holds: $idx"; exit 1
fi
[ ! -e ErrorLog.Htm ] || { echo "an error was logged"; cat ErrorLog.Htm; exit 1; }
echo "editor end-to-end: ok"
