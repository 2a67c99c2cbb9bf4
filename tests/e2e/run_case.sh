#!/bin/sh
# One end-to-end case against the real program, run inside a virtual X server:
#   xvfb-run -a -s "-screen 0 1024x768x24" run_case.sh KELVO WM_CLOSE CASE
# Cases: exit_button, close_box, alt_f4, runtime_error, readonly_log, unwritable_log,
# second_child.
set -u
kelvo=$1 wm_close=$2 case=$3
work=$(mktemp -d)
trap 'chattr -i "$work/ErrorLog.Htm" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work" || exit 1

fail() { echo "FAIL [$case]: $*" >&2; [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null; exit 1; }

# Waits until a visible window whose name matches $1 exists; prints its id.
wait_window() {
  i=0
  while :; do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    i=$((i + 1))
    [ $i -gt 150 ] && return 1
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
}

# Waits for the program to end; fails when it does not within 15 s.
wait_exit() {
  i=0
  while kill -0 "$pid" 2>/dev/null; do
    i=$((i + 1))
    [ $i -gt 150 ] && fail "the program did not end"
    sleep 0.1
  done
  wait "$pid"
  rc=$?
  pid=
  [ "$rc" -eq 0 ] || fail "exit code $rc, expected 0"
}

# Clicks a toolbar button of the main window: 1 "Button_1", 2 "Button_10", 3 "Button_80".
# The buttons are 140 x 140 from the window's top-left corner; aim at the middle.
click_button() {
  x=$(( ($1 - 1) * 142 + 72 ))
  xdotool mousemove --window "$main" "$x" 76 click 1
}

# Starts the program with a table path that does not exist (after any runtime switches
# given as arguments) and clicks "Button_10": the record editor's open fails, which is a
# fatal run-time error.
provoke_error() {
  "$kelvo" "$@" /nonexistent/x.dbf & pid=$!
  main=$(wait_window 'Kelvo VER') || fail "no main window"
  sleep 0.5
  click_button 2
  box=$(wait_window '^Program Error$') || fail "no Program Error box"
  # The program is still there while the box waits for its OK.
  sleep 0.3
  kill -0 "$pid" 2>/dev/null || fail "the program ended before the box was confirmed"
  # The box has the focus (it is the active, system-modal window): confirm it with Enter.
  xdotool windowfocus --sync "$box" 2>/dev/null || true
  xdotool key Return
  sleep 0.5
  kill -0 "$pid" 2>/dev/null && xdotool key Return
  wait_exit
}

case $case in
  exit_button)
    "$kelvo" & pid=$!
    main=$(wait_window 'Kelvo VER') || fail "no main window"
    sleep 0.5
    click_button 3
    wait_exit
    ;;
  close_box)
    "$kelvo" & pid=$!
    main=$(wait_window 'Kelvo VER') || fail "no main window"
    sleep 0.5
    "$wm_close" "$main" || fail "cannot send the close request"
    wait_exit
    ;;
  alt_f4)
    "$kelvo" & pid=$!
    main=$(wait_window 'Kelvo VER') || fail "no main window"
    sleep 0.5
    xdotool windowfocus --sync "$main" 2>/dev/null || true
    xdotool key alt+F4
    wait_exit
    ;;
  runtime_error)
    provoke_error
    [ -f ErrorLog.Htm ] || fail "no ErrorLog.Htm"
    grep -q '^<HTML><HEAD><TITLE>Errorlog File</TITLE></HEAD><style>' ErrorLog.Htm || fail "no log head"
    grep -q 'Error DBFCDX/1001  Error de apertura: /nonexistent/x.dbf (DOS Error 2)</p><BR>' ErrorLog.Htm ||
      fail "no message line in the log: $(cat ErrorLog.Htm)"
    grep -q '^Called from EDITARDBF([1-9][0-9]*)' ErrorLog.Htm || fail "no EDITARDBF procedure line"
    grep -q '^Called from MAIN([1-9][0-9]*)' ErrorLog.Htm || fail "no MAIN procedure line"
    [ "$(tail -c 6 ErrorLog.Htm | od -An -c | tr -d ' ')" = '<HR>\r\n' ] || fail "log does not end with <HR> CR LF"
    # A second run appends its entry after the first, with no second head; a "//"
    # switch before the path is not taken for the table path.
    provoke_error //NOALERT
    [ "$(grep -c '<HTML>' ErrorLog.Htm)" -eq 1 ] || fail "a second head was written"
    [ "$(grep -c 'DOS Error 2' ErrorLog.Htm)" -eq 2 ] || fail "the second entry is missing"
    ;;
  readonly_log)
    printf 'old\r\n' > ErrorLog.Htm
    chmod 444 ErrorLog.Htm
    # Root writes through permission bits; an immutable file stops it where supported.
    immutable=no
    if [ "$(id -u)" -eq 0 ] && chattr +i ErrorLog.Htm 2>/dev/null; then immutable=yes; fi
    provoke_error
    [ "$immutable" = yes ] && chattr -i ErrorLog.Htm
    if [ "$(id -u)" -ne 0 ] || [ "$immutable" = yes ]; then
      [ "$(cat ErrorLog.Htm)" = "$(printf 'old\r')" ] || fail "the read-only log was changed"
    fi
    ;;
  unwritable_log)
    mkdir ErrorLog.Htm  # neither creatable nor openable as a file
    provoke_error
    [ -d ErrorLog.Htm ] || fail "the log's place changed"
    ;;
  second_child)
    # While the table designer is open the main window stays usable: asking for either
    # child window again brings the open one to the front and defines no second "Win_2".
    "$kelvo" & pid=$!
    main=$(wait_window 'Kelvo VER') || fail "no main window"
    sleep 0.5
    click_button 1
    wait_window '^Crear o modificar una base de datos$' >/dev/null || fail "no designer window"
    sleep 0.5
    windows=$(xdotool search --onlyvisible --name '.' 2>/dev/null | wc -l)
    for b in 2 1; do
      click_button "$b"
      sleep 0.8
      kill -0 "$pid" 2>/dev/null || fail "the program ended on button $b"
      # No file dialog, message or second window opened.
      [ "$(xdotool search --onlyvisible --name '.' 2>/dev/null | wc -l)" -eq "$windows" ] ||
        fail "a window opened on button $b"
      [ -z "$(xdotool search --onlyvisible --name '^Program Error$' 2>/dev/null)" ] || fail "error box on button $b"
      n=$(xdotool search --onlyvisible --name '^Crear o modificar una base de datos$' 2>/dev/null | wc -l)
      [ "$n" -eq 1 ] || fail "$n designer windows after button $b"
    done
    [ ! -e ErrorLog.Htm ] || fail "an error was logged"
    click_button 3  # the exit button ends the program with the designer open
    wait_exit
    ;;
  *)
    fail "unknown case"
    ;;
esac
echo "PASS [$case]"
