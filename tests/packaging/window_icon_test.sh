#!/usr/bin/env bash
# The installed studio shows its icon in a task bar: under a virtual X
# display its main window carries _NET_WM_ICON, both when the icon theme
# knows the prefix and when it does not (the icon is then found beside the
# program), and a WM_CLASS that the desktop entry's StartupWMClass names.
#   window_icon_test.sh PREFIX   (after install_test.sh filled PREFIX)
set -euo pipefail
prefix=$1
for tool in xvfb-run xwininfo xprop; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed (scripts/install-deps.sh installs it)"
    exit 77
  fi
done

if [ "${1:-}" != --inside ]; then
  wm_class=$(sed -n 's/^StartupWMClass=//p' "$prefix/share/applications/org.lumaquill.Studio.desktop")
  export LQ_PREFIX=$prefix LQ_WM_CLASS=$wm_class
  # -noreset: by default the server resets whenever its last client leaves,
  # and a client that connects during the reset is turned away; the probes
  # below come and go all the time.
  exec xvfb-run -a -s "-screen 0 1280x800x24 -noreset" "$0" --inside
fi

fail() { echo "FAIL: $*" >&2; exit 1; }
home=$(mktemp -d)
pid=
cleanup() { [ -z "$pid" ] || kill "$pid" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$home"; }
trap cleanup EXIT

# The studio's top-level window: the one with a WM_CLASS of its own that
# this studio process made. The window of the one before may still be listed
# while the server has not yet noticed that it ended.
studio_window() {
  local id ids
  for ((i = 0; i < 240; i++)); do
    ids=$(xwininfo -root -children 2>/dev/null | awk '/\("lumaquill" / { print $1 }' || true)
    for id in $ids; do
      if xprop -id "$id" _NET_WM_PID 2>/dev/null | grep -qx "_NET_WM_PID(CARDINAL) = $pid"; then
        echo "$id"
        return 0
      fi
    done
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.5
  done
  return 1
}

# Says how the studio ended (or that it still runs) and what it printed.
studio_failed() {
  local how="still running"
  if ! kill -0 "$pid" 2>/dev/null; then
    local rc=0
    wait "$pid" || rc=$?
    how="exited with status $rc"
    pid=
  fi
  echo "the studio $how; its standard error:" >&2
  sed 's/^/  | /' "$home/stderr" >&2 || true
  echo "top-level windows:" >&2
  xwininfo -root -children 2>&1 | sed 's/^/  | /' >&2 || true
  fail "$1"
}

check() {  # check LABEL XDG_DATA_DIRS
  local id attempt
  # A studio turned away by the virtual server itself is started again; any
  # other failure to show a window is the studio's.
  for attempt in 1 2 3; do
    HOME=$home XDG_DATA_DIRS=$2 QT_QPA_PLATFORM=xcb "$LQ_PREFIX/bin/lumaquill" >/dev/null 2>"$home/stderr" &
    pid=$!
    if id=$(studio_window); then
      break
    fi
    if [ "$attempt" -lt 3 ] && ! kill -0 "$pid" 2>/dev/null && grep -q 'could not connect to display' "$home/stderr"; then
      wait "$pid" 2>/dev/null || true
      pid=
      sleep 1
      continue
    fi
    studio_failed "$1: the studio showed no window"
  done
  # The window exists a moment before all its properties are set.
  local icon=
  for ((i = 0; i < 120; i++)); do
    icon=$(xprop -id "$id" _NET_WM_ICON 2>/dev/null | grep -m1 'Icon (' || true)
    [ -n "$icon" ] && break
    sleep 0.5
  done
  [ -n "$icon" ] || studio_failed "$1: the window has no icon"
  xprop -id "$id" WM_CLASS | grep -q "\"$LQ_WM_CLASS\"" || studio_failed "$1: WM_CLASS is not the entry's $LQ_WM_CLASS"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  pid=
}
check "icon theme" "$LQ_PREFIX/share:/usr/share"
check "beside the program" "/nonexistent"
echo "the studio's window carries its icon and WM_CLASS $LQ_WM_CLASS"
