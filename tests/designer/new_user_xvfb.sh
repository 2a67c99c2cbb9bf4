#!/bin/bash
# Tries the table designer as a new user would, under Xvfb without a window manager:
# creates a table with C, N, D, L and M fields in the designer, adds records (one of
# them deleted) in the record editor, restructures the table in the designer (a field
# added) and checks with the independent reader that every record was kept.
#
#   tests/designer/new_user_xvfb.sh path/to/kelvo
#
# Needs xvfb-run, xdotool and /usr/bin/python3 with dbfread. Screen positions follow
# the windows' fixed sizes on a 1280 x 1024 screen: the main window (1024 x 768) at
# 128,128, the designer (800 x 600) at 240,212. Exit code 0 when the table came out right.
set -u
KELVO=$(readlink -f "${1:?usage: $0 path/to/kelvo}")
HERE=$(cd "$(dirname "$0")" && pwd)
if [ -z "${IN_XVFB:-}" ]; then
  exec env IN_XVFB=1 xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$KELVO"
fi
WORK=$(mktemp -d /tmp/kelvo-new-user-XXXXXX)
mkdir "$WORK/data"
cd "$WORK" || exit 1

k() { xdotool key --delay 60 "$@"; sleep 0.3; }
t() { xdotool type --delay 40 "$1"; sleep 0.3; }
click() { xdotool mousemove "$1" "$2" click 1; sleep 0.4; }
start() { "$KELVO" >>kelvo.log 2>&1 & PID=$!; sleep 2; }
stop() { kill "$PID" 2>/dev/null; wait "$PID" 2>/dev/null; }
DX=240 DY=212  # the designer's client area

# 1. The designer: a new table "agenda" with one field of each kind.
start
click 198 200                       # main window, "Button_1"
k alt+n
click $((DX + 150)) $((DY + 67))    # "NOMBRE"
t agenda; k Return
t NOMBRE; k Return; k Return; t 20; k Return; k Return
t IMPORTE; k Return; k n; k Return; t 8; k Return; t 2; k Return
t FECHA; k Return; k d; k Return; k Return; k Return
t ACTIVO; k Return; k l; k Return; k Return; k Return
t NOTAS; k Return; k m; k Return; k Return; k Return
k alt+g; sleep 1
t "$WORK/data"; k Return; sleep 1  # the folder dialog
k alt+c
stop

# 2. The record editor: three records, the last one deleted.
start
click 338 200                       # main window, "Button_10"
sleep 1; t "$WORK/data/agenda.dbf"; k Return; sleep 1.5
first=1
record() {
  k alt+n
  if [ $first = 1 ]; then click 300 251; k Return; first=0; fi
  k Return
  t "$1"; k Return
  t "$2"; k Return
  k Return
  k "$3"; k Return
  t "$4"; k ctrl+w
}
record "Ana Lopez" 12.5 Up "primera nota"
record "Beatriz" 300 Down "segunda"
record "Carlos" 7.25 Up "tercera"
k alt+b
k alt+c
stop
BEFORE=$(/usr/bin/python3 "$HERE/read_dbf.py" "$WORK/data/agenda.dbf" | tail -n +3)

# 3. The designer again: load the table, add a field, save.
start
click 198 200
k alt+e; sleep 1
t "$WORK/data/agenda.dbf"; k Return; sleep 1
click $((DX + 130)) $((DY + 122))   # "NOMBRE_CAMPO"
t CODIGO; k Return; k n; k Return; t 5; k Return; k Return
k alt+g; sleep 1
k alt+c
stop

AFTER=$(/usr/bin/python3 "$HERE/read_dbf.py" "$WORK/data/agenda.dbf")
echo "$AFTER"
status=0
expected_fields="fields=NOMBRE:C:20:0,IMPORTE:N:8:2,FECHA:D:8:0,ACTIVO:L:1:0,NOTAS:M:10:0,CODIGO:N:5:0"
[ "$(echo "$AFTER" | sed -n 2p)" = "$expected_fields" ] || { echo "FAIL: structure"; status=1; }
[ "$(echo "$AFTER" | tail -n +3 | sed 's/|nil$//')" = "$BEFORE" ] || { echo "FAIL: records"; status=1; }
echo "$BEFORE" | grep -q "^\*" || { echo "FAIL: no deleted record was made"; status=1; }
[ "$(echo "$BEFORE" | wc -l)" -ge 3 ] || { echo "FAIL: records were not added"; status=1; }
ls "$WORK/data" | grep -q "^_" && { echo "FAIL: work copy left"; status=1; }
[ $status = 0 ] && echo "new-user run: OK ($WORK)"
exit $status
