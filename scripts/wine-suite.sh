#!/usr/bin/env bash
# The Wine side of a test run, all of it inside one folder DIR:
#   wine-suite.sh prefix DIR   makes the prefix DIR/prefix if it is missing (8-10 s)
#   wine-suite.sh start DIR    makes the prefix if needed and starts a detached server,
#                              with an X display for the run's windows (wine-gui.sh)
#   wine-suite.sh stop DIR     stops that server and the display, and removes Wine's
#                              temporary folders
# A server started by the first Wine program of a run would inherit the caller's output
# pipes and keep ctest waiting; so would the services it starts: both are started here
# with their output in DIR/wineserver.log. Only a server started here is stopped here.
set -euo pipefail
command=$1
dir=$(realpath -m "$2")
export WINEPREFIX="$dir/prefix"
export TMPDIR="$dir/tmp"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
source "$(dirname "$0")/wine-locale.sh"
talven_wine_locale
mkdir -p "$TMPDIR"
log="$dir/wineserver.log"
pidfile="$dir/wineserver.pid"

gui="$(dirname "$0")/wine-gui.sh"

make_prefix() {
  [[ -f "$WINEPREFIX/system.reg" && -f "$WINEPREFIX/drive_c/windows/Fonts/tahoma.ttf" ]] && return 0
  exec 9>"$dir/prefix.lock"
  flock 9
  if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
    rm -rf "$WINEPREFIX"
    wineboot -i >>"$log" 2>&1
    wineserver -w
  fi
  bash "$gui" prefix "$dir" >>"$log" 2>&1
  flock -u 9
}

server_running() { [[ -f "$pidfile" ]] && kill -0 "$(cat "$pidfile")" 2>/dev/null; }

case "$command" in
  prefix)
    make_prefix
    ;;
  start)
    make_prefix
    if server_running; then exit 0; fi
    rm -f "$pidfile"
    # The display first: the services started below include Wine's desktop.
    bash "$gui" start "$dir"
    [[ -f "$dir/display" ]] && export DISPLAY="$(cat "$dir/display")"
    setsid wineserver -p -f </dev/null >>"$log" 2>&1 &
    pid=$!
    # It exits at once when a server for this prefix already runs (then it is not ours
    # to stop). Until its socket exists a client would start a second server.
    for _ in $(seq 100); do
      if ! kill -0 "$pid" 2>/dev/null; then
        echo "wine-suite: a Wine server for $WINEPREFIX already runs; using it" >&2
        exit 0
      fi
      if compgen -G "$TMPDIR/wine-*/server-*/socket" >/dev/null; then
        echo "$pid" >"$pidfile"
        # The services start with the first program: let them start here. Should that
        # program not start (see wine-gui.sh), the run's first program starts them.
        wine cmd /c exit </dev/null >>"$log" 2>&1 || echo "wine-suite: the first program did not start" >>"$log"
        exit 0
      fi
      sleep 0.1
    done
    echo "wine-suite: the Wine server did not come up; see $log" >&2
    kill "$pid" 2>/dev/null || true
    exit 1
    ;;
  stop)
    if server_running; then
      pid=$(cat "$pidfile")
      wineserver -k 2>/dev/null || true
      for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -KILL "$pid" 2>/dev/null || true
      # Debian's Wine leaves its server folder behind in TMPDIR. A server that is not
      # ours may still be using one, so only after stopping ours.
      rm -rf "$TMPDIR"/wine-*
    fi
    rm -f "$pidfile"
    bash "$gui" stop "$dir"
    ;;
  *)
    echo "usage: wine-suite.sh prefix|start|stop DIR" >&2
    exit 2
    ;;
esac
