#!/bin/sh
# The record editor by keyboard alone, as a new user would, under a virtual X server
# without a window manager: the longest negative amount typed into an N(12,2) cell is
# taken and written while the program goes on; after the memo's input box and after the
# filter box the keyboard is with the editor window again, so Alt+C closes it; the editor
# window is owned by the main window for the window system (WM_TRANSIENT_FOR). A second
# run sorts on the memo field, which ends the program: the log's procedure lines must
# name the source lines of the calls being executed.
#   e2e_keyboard.sh path/to/kelvo path/to/src [screenshot.png]
# With KELVO_E2E_WM set to a window manager's command, the same runs under that manager.
# Needs Xvfb, xdotool, xprop and python3-dbf.
set -eu
bin=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
src=$(cd "$2" && pwd)
shot=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
/usr/bin/python3 - <<'PY'
import dbf
t = dbf.Table('importes.dbf', 'NOMBRE C(10); IMPORTE N(12,2); NOTAS M', dbf_type='fp',
              codepage='cp1252')
t.open(dbf.READ_WRITE)
for r in [('ANA', 1.5, 'uno'), ('LUIS', 2.0, 'dos')]:
    t.append(r)
t.close()
PY
cat >session.sh <<'INNER'
#!/bin/sh
set -eu
bin=$1 shot=$2
fail() { echo "FAIL: $*" >&2; kill $pid 2>/dev/null || true; exit 1; }
window() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1; }
wait_for() {
  i=0
  until [ -n "$(window "$1")" ]; do
    i=$((i + 1)); [ $i -gt 150 ] && fail "no window $1"
    kill -0 $pid 2>/dev/null || fail "the program ended waiting for $1"
    sleep 0.1
  done
}
# The keyboard is with the editor window (or a window it contains).
focus_on_editor() {
  f=$(xdotool getwindowfocus)
  [ "$f" = "$editor" ] || fail "after $1 the keyboard is with window $f, not the editor ($editor)"
}

if [ -n "${KELVO_E2E_WM:-}" ]; then $KELVO_E2E_WM >/dev/null 2>&1 & sleep 1; fi
"$bin" importes.dbf >kelvo.log 2>&1 & pid=$!
wait_for 'Kelvo VER'
sleep 1
xdotool mousemove --window "$(window 'Kelvo VER')" 212 72 click 1  # "Button_10"
wait_for 'IMPORTES.DBF'
editor=$(window 'IMPORTES.DBF')
main=$(window 'Kelvo VER')
sleep 0.7
xprop -id "$editor" WM_TRANSIENT_FOR | grep -qi "$(printf '0x%x' "$main")" ||
  fail "the editor window is not owned by the main window: $(xprop -id "$editor" WM_TRANSIENT_FOR)"
xdotool key Return; sleep 0.3             # editing on
xdotool key Return; sleep 0.6             # the row from its first column: NOMBRE
xdotool key Return; sleep 0.6             # NOMBRE unchanged; IMPORTE, its old value selected
xdotool type --delay 30 -- '-9999999999.999'
[ -n "$shot" ] && import -window root "$shot.typed.png"
xdotool key Return; sleep 0.8             # confirmed; NOTAS opens in the input box
wait_for 'NOTAS'
xdotool key Escape; sleep 0.8             # the memo left as it was; the run ends
kill -0 $pid 2>/dev/null || fail "the program ended after the amount"
focus_on_editor "the memo's input box"
[ -n "$shot" ] && import -window root "$shot"
xdotool key shift+Tab; sleep 0.3          # from the grid back to the "FILTRAR" button
xdotool key space; sleep 0.6              # the filter box
wait_for 'Busqueda'
xdotool key Return; sleep 0.8             # an empty filter: every record again
focus_on_editor "the filter box"
xdotool key alt+c; sleep 0.8              # "&Cerrar"
[ -z "$(window 'IMPORTES.DBF')" ] || fail "Alt+C did not close the editor"
kill -0 $pid 2>/dev/null || fail "the program ended on Alt+C"
kill $pid

# Second run: sorting on the memo field ends the program with a log entry.
"$bin" importes.dbf >kelvo2.log 2>&1 & pid=$!
wait_for 'Kelvo VER'
sleep 1
xdotool mousemove --window "$(window 'Kelvo VER')" 212 72 click 1
wait_for 'IMPORTES.DBF'
sleep 0.7
xdotool key shift+Tab shift+Tab; sleep 0.3  # the sort combo
xdotool key Down; sleep 0.6               # IMPORTE; the sort gives the grid the focus
xdotool key shift+Tab shift+Tab; sleep 0.3
xdotool key Down; sleep 0.8               # NOTAS: the work index cannot be built
wait_for '^Program Error$'
xdotool key Return
i=0
while kill -0 $pid 2>/dev/null; do
  i=$((i + 1)); [ $i -gt 100 ] && fail "the program did not end after the error box"
  sleep 0.1
done
INNER
chmod +x session.sh
"$here/../../scripts/with-xvfb.sh" 1024x768x24 ./session.sh "$bin" "$shot"

fail() { echo "FAIL: $*" >&2; exit 1; }
got=$(/usr/bin/python3 "$here/read_dbf.py" importes.dbf)
echo "$got" | grep -qx ' ANA|-99999999.99|uno' || fail "the amount was not written: $got"

# "Called from NAME(LINE)" lines from ORDENAR outwards, against the source lines.
line() { grep -n -F -- "$2" "$src/$1" | head -n1 | cut -d: -f1; }
expected="ORDENAR($(line editor/editar.cpp 'engine::DBCREATEINDEX("Aux1"'))
(b)CREABR($(line editor/editar.cpp '.onChange = block(ORDENAR)'))
_ACTIVATEWINDOW($(line kit/app.cpp 'runLoop(loop);'))
CREABR($(line editor/editar.cpp 'kit::activateWindow(kWin);'))
EDITARDBF($(line editor/editar.cpp '  CREABR();'))
(b)MAIN($(line shell/main.cpp 'editor::EDITARDBF();'))
_ACTIVATEWINDOW($(line kit/app.cpp 'runLoop(loop);'))
MAIN($(line shell/main.cpp 'kit::activateWindow("Win_1");'))"
logged=$(sed -n 's/^Called from \(.*\)\r$/\1/p' ErrorLog.Htm | sed -n '/^ORDENAR(/,$p')
[ "$logged" = "$expected" ] || fail "procedure lines:
$logged
expected:
$expected"
echo "keyboard session: amount written, keyboard back after both boxes, Alt+C closed, procedure lines right"
