#!/usr/bin/env bash
# What the Windows window needs from a Wine run (called by wine-suite.sh):
#   wine-gui.sh prefix DIR   readies the prefix DIR/prefix for windows: fonts, no window manager
#   wine-gui.sh start DIR    an X display for the run: TALVEN_WINE_DISPLAY if set, else a
#                            private Xvfb; its name goes to DIR/display, which wine-run.sh
#                            reads
#   wine-gui.sh stop DIR     stops that Xvfb
# The display must be there before the run's first Wine program: Wine's desktop process
# starts with it, and a desktop started without a display refuses every window later.
#
# Fonts, as measured on Debian 12 with Wine 8:
# - Debian's Wine looks for its own fonts beside a build tree, not in /usr/share/wine/fonts,
#   so "Tahoma" falls back to another face. The prefix gets Wine's tahoma.ttf (package
#   fonts-wine) in C:\windows\Fonts. Only the regular face: Wine attaches a font link to
#   the face it finds first, so with tahomabd.ttf beside it bold Chinese text had no link
#   and came out as boxes; without it bold is made from the regular face, link and all.
# - Tahoma has no Chinese glyphs. On Windows the system links it to a Chinese font; here
#   FontLink\SystemLink\Tahoma names WenQuanYi Micro Hei (fonts-wqy-microhei), which Wine
#   reaches through fontconfig: labels, buttons, lists and message boxes.
# - Edit controls draw through Uniscribe, whose fallback for Chinese is "SimSun":
#   FontSubstitutes maps that name to WenQuanYi Micro Hei.
# - marlett.ttf draws the caption's buttons.
# Windows without a window manager: Wine draws their frame and caption itself
# ("Managed" N). A managed window waits two seconds for a window manager that never
# answers each time it is hidden or destroyed.
set -euo pipefail
command=$1
dir=$(realpath -m "$2")

case "$command" in
  prefix)
    export WINEPREFIX="$dir/prefix" TMPDIR="$dir/tmp" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    fonts="$WINEPREFIX/drive_c/windows/Fonts"
    [[ -f "$fonts/tahoma.ttf" ]] && exit 0
    mkdir -p "$TMPDIR" "$fonts"
    nt='HKLM\Software\Microsoft\Windows NT\CurrentVersion'
    # Now and then, on a busy machine, a Wine program started right after the prefix was
    # made does not start ("ShellExecuteEx failed: Internal error") though the one before
    # it ran; the same call a moment later runs. Each setting is made again with /f, so trying once more is harmless.
    reg_add() {
      local attempt
      for attempt in 1 2 3; do
        wine reg add "$@" && return 0
        echo "wine-gui: reg add $1 failed (attempt $attempt)" >&2
        sleep 1
      done
      return 1
    }
    reg_add "$nt\\FontLink\\SystemLink" /v Tahoma /t REG_MULTI_SZ /d 'wqy-microhei.ttc,WenQuanYi Micro Hei' /f
    reg_add "$nt\\FontSubstitutes" /v SimSun /t REG_SZ /d 'WenQuanYi Micro Hei' /f
    reg_add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f
    # A server started by these calls must be gone before a run starts its detached one;
    # the run's own server, when it is up already, stays.
    if ! { [[ -f "$dir/wineserver.pid" ]] && kill -0 "$(cat "$dir/wineserver.pid")" 2>/dev/null; }; then
      wineserver -w
    fi
    cp /usr/share/wine/fonts/marlett.ttf "$fonts/marlett.ttf"
    # Last: its presence says the prefix is done.
    cp /usr/share/wine/fonts/tahoma.ttf "$fonts/tahoma.ttf"
    ;;
  start)
    [[ -f "$dir/display" ]] && exit 0
    if [[ -n "${TALVEN_WINE_DISPLAY:-}" ]]; then
      echo "$TALVEN_WINE_DISPLAY" >"$dir/display"
      exit 0
    fi
    if ! command -v Xvfb >/dev/null; then
      # Programs without a window still run; the window's tests say why they skip.
      echo "wine-gui: no X display for Wine: Xvfb is not installed (package xvfb)" >&2
      exit 0
    fi
    rm -f "$dir/xvfb.ready"
    # Large enough for the window at 150%. -displayfd: Xvfb takes a free display itself.
    setsid Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$dir/xvfb.ready" \
      </dev/null >>"$dir/xvfb.log" 2>&1 &
    pid=$!
    for _ in $(seq 100); do
      [[ -s "$dir/xvfb.ready" ]] && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if [[ ! -s "$dir/xvfb.ready" ]]; then
      kill "$pid" 2>/dev/null || true
      echo "wine-gui: Xvfb did not start; see $dir/xvfb.log" >&2
      exit 1
    fi
    echo "$pid" >"$dir/xvfb.pid"
    echo ":$(head -n 1 "$dir/xvfb.ready")" >"$dir/display"
    ;;
  stop)
    if [[ -f "$dir/xvfb.pid" ]]; then
      pid=$(cat "$dir/xvfb.pid")
      kill "$pid" 2>/dev/null || true
      for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -KILL "$pid" 2>/dev/null || true
    fi
    rm -f "$dir/xvfb.pid" "$dir/xvfb.ready" "$dir/display"
    ;;
  *)
    echo "usage: wine-gui.sh prefix|start|stop DIR" >&2
    exit 2
    ;;
esac
