#!/usr/bin/env bash
# The station tool against a virtual receipt printer, with no hardware: a private print
# spooler with one raw queue per interface, the virtual printer behind them and on a
# virtual serial port, and the window. The printer's log shows what each click sent, and
# beside each saved job a PNG image shows what it would print. Lines typed in this
# terminal change the printer: "state paper-out", "drawer open", "state ready",
# "fault garbled" (see vprinter --help).
#
#   scripts/demo.sh                   build if needed, run, show the printer's log
#   scripts/demo.sh --check           headless self-check: click, verify, close, exit 0/1
#   scripts/demo.sh --windows         the same with talven.exe under Wine: the serial port
#                                     is COM1, Wine's name for the virtual one
#   options: --build-dir DIR          use DIR's binaries as they are (no build)
#            --windows-build DIR      with --windows: DIR's talven.exe (default build-win)
#            --output DIR             where logs and the screenshot go (default BUILD/demo,
#                                     with --windows BUILD/demo-windows, which keeps Wine's
#                                     prefix for the next run)
#
# Everything started here is stopped when the window closes, on Ctrl-C, or on failure.
# Exit codes: 0 success, 1 failure, 2 usage, 77 (check only) Xvfb, xdotool or Wine missing.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=""
winbuild=""
output=""
check=0
windows=0
while [ $# -gt 0 ]; do
  case "$1" in
    --check) check=1 ;;
    --windows) windows=1 ;;
    --build-dir) build=${2:?--build-dir needs a folder}; shift ;;
    --windows-build) winbuild=${2:?--windows-build needs a folder}; shift ;;
    --output) output=${2:?--output needs a folder}; shift ;;
    -h|--help) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "demo: unknown argument '$1' (see --help)" >&2; exit 2 ;;
  esac
  shift
done

say() { printf 'demo: %s\n' "$*"; }
die() { printf 'demo: FAILED: %s\n' "$*" >&2; exit 1; }

# Waits up to $1 seconds (in 0.1 s steps) until the command after it succeeds.
wait_for() {
  local tenths=$(( $1 * 10 )); shift
  while ! "$@"; do
    tenths=$(( tenths - 1 ))
    [ "$tenths" -gt 0 ] || return 1
    sleep 0.1
  done
}

# ---- binaries ------------------------------------------------------------------------
# The virtual printer is a Linux program in either case; with --windows the tool is the
# Windows build's talven.exe.
build_given=1
if [ -z "$build" ]; then
  build_given=0
  build=$root/build
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" || die "cmake could not configure $build"
  fi
  targets=(vprinter)
  # talven-cli too: the README's demo path reads the printer with it from another terminal.
  [ "$windows" = 0 ] && targets+=(talven talven-cli talven_samples)
  [ "$check" = 1 ] && targets+=(talven_close_window)
  cmake --build "$build" -j2 --target "${targets[@]}" || die "the build failed"
fi
build=$(cd "$build" && pwd) || die "no build folder $build"
talven=$build/bin/talven
vprinter=$build/tools/vprinter/vprinter
closer=$build/tests/demo/talven_close_window
if [ "$windows" = 1 ]; then
  if [ "$check" = 1 ] && ! command -v wine >/dev/null; then echo "demo: SKIPPED: Wine is not installed"; exit 77; fi
  command -v wine >/dev/null || die "Wine is missing: install the Debian packages wine and wine64"
  if [ -z "$winbuild" ]; then
    winbuild=$root/build-win
    if [ "$build_given" = 0 ]; then
      if [ ! -f "$winbuild/CMakeCache.txt" ]; then
        cmake -S "$root" -B "$winbuild" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" ||
          die "cmake could not configure the Windows build $winbuild"
      fi
      cmake --build "$winbuild" -j2 --target talven || die "the Windows build failed"
    fi
  fi
  winbuild=$(cd "$winbuild" && pwd) || die "no Windows build folder $winbuild"
  talven=$winbuild/bin/talven.exe
  samples=$winbuild/bin/samples
  if [ ! -f "$talven" ]; then
    [ "$check" = 1 ] && { echo "demo: SKIPPED: no Windows build: $talven is missing"; exit 77; }
    die "$talven is missing: build the target talven of the Windows build (cmake/mingw-w64.cmake)"
  fi
else
  [ -x "$talven" ] || die "$talven is missing: build the target talven"
  samples=$build/bin/samples
fi
[ -x "$vprinter" ] || die "$vprinter is missing: build the target vprinter"
[ -f "$samples/receipt.bin" ] || die "no sample files in $samples: build talven_samples"

headless=0
if [ "$check" = 1 ] || [ -z "${DISPLAY:-}" ]; then headless=1; fi
if [ "$check" = 1 ]; then
  for tool in Xvfb xdotool xauth; do
    command -v "$tool" >/dev/null || { echo "demo: SKIPPED: $tool is not installed"; exit 77; }
  done
  [ -x "$closer" ] || die "$closer is missing: build the target talven_close_window (needs libx11-dev)"
fi
for tool in /usr/sbin/cupsd lpadmin lpstat; do
  command -v "$tool" >/dev/null || die "$tool is missing: install the Debian packages cups and cups-client"
done
if [ "$headless" = 1 ]; then
  command -v Xvfb >/dev/null || die "no display and no Xvfb: install xvfb and xauth, or set DISPLAY"
fi

# ---- run folder and clean-up ---------------------------------------------------------
# Every server below runs in a session of its own: Ctrl-C reaches only this script, which
# then stops them in order (an X server that died first would take the window with it).
umask 022
run=$(mktemp -d "${TMPDIR:-/tmp}/talven-demo-XXXXXX") || die "cannot make a run folder"
# As root, the spooler's backends run as user lp and must pass through this folder.
chmod 0711 "$run"
mkdir -p "$run"/{run,spool/tmp,cache,state,log,home,xdg}
chmod 0700 "$run/xdg"
if [ -z "$output" ]; then
  if [ "$windows" = 1 ]; then output=$build/demo-windows; else output=$build/demo; fi
fi
mkdir -p "$output" || die "cannot make $output"
output=$(cd "$output" && pwd)
# Each run's jobs, saved by the printer where they are kept, so its log names them.
rm -rf "$output/jobs" "$output/state" "$output/talven-demo.png"

talven_pid="" tail_pid="" vprinter_pid="" cupsd_pid="" xvfb_pid="" wine_started=0 input_pid=""
# Wine's prefix, its server and, without a display of the user's, its own Xvfb.
wine_dir=$output/wine

# SIGTERM, then SIGKILL after five seconds; reaps the child.
stop() {
  local pid=$1
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null; return 0; }
  wait_for 5 eval "! kill -0 $pid 2>/dev/null" || kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  return 0
}

# The station log: under Windows in %LOCALAPPDATA%\Talven of Wine's user, kept beside
# the results like the Linux one.
station_log() {
  if [ "$windows" = 1 ]; then
    local folder
    for folder in "$wine_dir"/prefix/drive_c/users/*/AppData/Local/Talven; do
      [ -f "$folder/station.jsonl" ] && { printf '%s' "$folder/station.jsonl"; return; }
    done
  fi
  printf '%s' "$output/state/talven/station.jsonl"
}

keep_results() {
  cp "$run/printer.log" "$output/printer.log" 2>/dev/null
  cp "$run/printer.jsonl" "$output/printer.jsonl" 2>/dev/null
  cp "$run/talven.log" "$output/talven.log" 2>/dev/null
  if [ "$windows" = 1 ] && [ "$(station_log)" != "$output/state/talven/station.jsonl" ]; then
    mkdir -p "$output/state/talven" && cp "$(station_log)" "$output/state/talven/station.jsonl" 2>/dev/null
  fi
  return 0
}

cleaned=0
cleanup() {
  [ "$cleaned" = 1 ] && return
  cleaned=1
  trap '' INT TERM
  [ -n "$cupsd_pid" ] && kill -CONT "$cupsd_pid" 2>/dev/null
  # The window first: it must not outlive its X server.
  stop "$talven_pid"; stop "$tail_pid"
  if [ "$wine_started" = 1 ]; then
    # The port mapping points at this run's virtual port: it goes with it.
    wine_run reg delete 'HKLM\Software\Wine\Ports' /v COM1 /f > /dev/null 2>&1
    bash "$root/scripts/wine-suite.sh" stop "$wine_dir" > /dev/null 2>&1
  fi
  stop "$vprinter_pid"; stop "$input_pid"; stop "$cupsd_pid"; stop "$xvfb_pid"
  keep_results
  rm -rf "$run"
  if [ "$check" = 0 ]; then
    say "everything stopped: the window, the virtual printer and the spooler"
    say "printer log: $output/printer.log (JSON lines: $output/printer.jsonl)"
    say "saved jobs: $output/jobs/    the tool's own output: $output/talven.log"
    say "receipt images (what each job would print): $output/jobs/*.png"
    say "station log: $output/state/talven/station.jsonl"
    [ -s "$output/talven-demo.png" ] && say "screenshot: $output/talven-demo.png"
  fi
  return 0
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Processes still holding the run folder in their command line or environment: anything
# started here (spooler backends included) that outlived the clean-up.
leftovers() {
  local proc text found=""
  for proc in /proc/[0-9]*; do
    [ "${proc#/proc/}" = "$$" ] && continue
    text=$( { tr "\0" "\n" < "$proc/cmdline"; tr "\0" "\n" < "$proc/environ"; } 2>/dev/null)
    [[ $text == *"$run"* ]] && found+=" ${proc#/proc/}"
  done
  printf '%s' "$found"
}

# ---- private spooler -----------------------------------------------------------------
cat > "$run/cupsd.conf" <<EOF
Listen $run/run/cups.sock
Browsing No
WebInterface No
DefaultAuthType None
ErrorPolicy abort-job
MaxLogSize 0
LogLevel warn
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  JobPrivateAccess all
  JobPrivateValues none
  SubscriptionPrivateAccess all
  SubscriptionPrivateValues none
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
EOF
cat > "$run/cups-files.conf" <<EOF
ServerRoot $run
RequestRoot $run/spool
TempDir $run/spool/tmp
CacheDir $run/cache
StateDir $run/state
ErrorLog $run/log/error_log
AccessLog $run/log/access_log
PageLog $run/log/page_log
EOF
setsid /usr/sbin/cupsd -f -c "$run/cupsd.conf" -s "$run/cups-files.conf" > "$run/log/cupsd.out" 2>&1 < /dev/null &
cupsd_pid=$!
spooler() { env CUPS_SERVER="$run/run/cups.sock" HOME="$run/home" "$@"; }
scheduler_running() {
  kill -0 "$cupsd_pid" 2>/dev/null || die "cupsd exited: $(cat "$run/log/cupsd.out" "$run/log/error_log" 2>/dev/null)"
  # lpstat -r exits 0 even when no scheduler answers: read what it says.
  [ "$(spooler lpstat -r 2>/dev/null)" = "scheduler is running" ]
}
wait_for 15 scheduler_running || die "the private cupsd did not answer within 15 s"
say "private print spooler running (CUPS_SERVER=$run/run/cups.sock)"

# ---- virtual printer -----------------------------------------------------------------
# Its standard input takes lines that change its state: the user's terminal, or for the
# check a FIFO that a sleeping holder keeps open, so each line can be written on its own.
if [ "$check" = 1 ]; then
  mkfifo "$run/printer-input" || die "cannot make a FIFO in $run"
  setsid sleep infinity > "$run/printer-input" &
  input_pid=$!
  exec 6< "$run/printer-input"
elif [ -t 0 ]; then
  exec 6<&0
else
  exec 6< /dev/null
fi
setsid "$vprinter" --tcp firmware=0 --tcp parallel=0 --tcp usb=0 --tcp network=0 \
  --serial "serial=$run/ttyVPRN0" --log "$run/printer.jsonl" --ports "$run/ports" \
  --jobs "$output/jobs" > "$run/printer.log" 2>&1 <&6 6<&- &
vprinter_pid=$!
exec 6<&-
vprinter_ready() {
  kill -0 "$vprinter_pid" 2>/dev/null || die "vprinter exited: $(cat "$run/printer.log")"
  [ -s "$run/ports" ] && [ -L "$run/ttyVPRN0" ]
}
wait_for 10 vprinter_ready || die "vprinter did not start within 10 s"

# One raw queue per interface. The tool lists queues sorted by name and preselects the
# first four for firmware, parallel, USB and network, in that order.
number=0
for interface in firmware parallel usb network; do
  number=$(( number + 1 ))
  port=$(awk -v name="$interface" '$1 == name { print $2 }' "$run/ports")
  [ -n "$port" ] || die "vprinter reported no port for $interface"
  spooler lpadmin -p "$number-$interface" -E \
    -v "socket://127.0.0.1:$port/?waiteof=false&contimeout=3" \
    -D "virtual printer, $interface interface" || die "lpadmin could not add queue $number-$interface"
done
say "queues: $(spooler lpstat -e | tr '\n' ' ')"
# The demo station's plan (not for the check, whose clicks it would judge): the window
# then reads the unit after each print test and shows its verdict.
if [ "$check" = 0 ] && [ "$windows" = 0 ] && [ ! -e "$output/state/talven/plan.toml" ]; then
  mkdir -p "$output/state/talven" && cp "$root/scripts/demo-plan.toml" "$output/state/talven/plan.toml" &&
    say "station plan: $output/state/talven/plan.toml"
fi
say "virtual serial port: $run/ttyVPRN0"
say "receipt images: what each job prints is drawn beside its bytes in $output/jobs/ (NNNN-INTERFACE.png)"

# ---- Wine (--windows) ----------------------------------------------------------------
# The prefix is made once and kept beside the results (8-30 s the first time). The
# virtual serial port becomes COM1 (HKLM\Software\Wine\Ports), so it is the first port
# the window lists and the one it selects; Wine then lists the machine's own first
# serial port as COM2.
wine_run() { bash "$root/scripts/wine-run.sh" "$wine_dir" "$@"; }
if [ "$windows" = 1 ]; then
  # The Wine scripts choose a UTF-8 locale for Wine whatever this shell's.
  source "$root/scripts/wine-locale.sh"
  wine_locale=$(talven_wine_locale_note)
  [ -n "$wine_locale" ] && say "$wine_locale"
  bash "$root/scripts/wine-suite.sh" stop "$wine_dir" > /dev/null 2>&1
  rm -f "$wine_dir/display"
  [ -f "$wine_dir/prefix/system.reg" ] || say "making Wine's prefix in $wine_dir (once; it takes a while)"
  bash "$root/scripts/wine-suite.sh" prefix "$wine_dir" || die "Wine's prefix could not be made: see $wine_dir/wineserver.log"
  wine_started=1
  # This run's station log only.
  rm -rf "$wine_dir"/prefix/drive_c/users/*/AppData/Local/Talven
  pty=$(readlink -f "$run/ttyVPRN0")
  wine_run reg add 'HKLM\Software\Wine\Ports' /v COM1 /t REG_SZ /d "$pty" /f > /dev/null ||
    die "could not map the virtual serial port to COM1"
  # On the user's display, a window manager frames the window; on Xvfb, Wine does.
  if [ "$headless" = 1 ]; then managed=N; else managed=Y; fi
  wine_run reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d "$managed" /f > /dev/null
  (export WINEPREFIX="$wine_dir/prefix" TMPDIR="$wine_dir/tmp"; wineserver -w)
  if [ "$headless" = 1 ]; then
    command -v Xvfb >/dev/null || die "no display and no Xvfb: install xvfb, or set DISPLAY"
    bash "$root/scripts/wine-suite.sh" start "$wine_dir" || die "Wine did not start: see $wine_dir/wineserver.log"
    DISPLAY=$(cat "$wine_dir/display") || die "Wine's Xvfb did not start: see $wine_dir/xvfb.log"
    export DISPLAY
    if [ "$check" = 1 ]; then say "the window runs under Wine on Xvfb $DISPLAY"
    else say "no display of your own: the window runs under Wine on Xvfb $DISPLAY"; fi
  else
    TALVEN_WINE_DISPLAY=$DISPLAY bash "$root/scripts/wine-suite.sh" start "$wine_dir" ||
      die "Wine did not start: see $wine_dir/wineserver.log"
  fi
  say "Wine is up (prefix $wine_dir/prefix); the virtual serial port is COM1 there"
fi

# ---- display -------------------------------------------------------------------------
if [ "$headless" = 1 ] && [ "$windows" = 0 ]; then
  export XAUTHORITY=$run/Xauthority
  : > "$XAUTHORITY"
  cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
  display="" tries=0
  # The first free display from :90 on; another run may take a number at the same
  # moment, and then that Xvfb exits and the next number is tried.
  for n in $(seq 90 189); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
    tries=$(( tries + 1 ))
    [ "$tries" -le 5 ] || break
    xauth -q -f "$XAUTHORITY" add ":$n" MIT-MAGIC-COOKIE-1 "$cookie" || die "xauth failed"
    rm -f "$run/xready"
    setsid Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp -auth "$XAUTHORITY" -displayfd 3 \
      3> "$run/xready" > "$run/log/xvfb.out" 2>&1 < /dev/null &
    xvfb_pid=$!
    xvfb_state() { [ -s "$run/xready" ] || ! kill -0 "$xvfb_pid" 2>/dev/null; }
    wait_for 10 xvfb_state
    if [ -s "$run/xready" ] && kill -0 "$xvfb_pid" 2>/dev/null; then display=":$n"; break; fi
    stop "$xvfb_pid"; xvfb_pid=""
  done
  [ -n "$display" ] || die "no Xvfb could start: $(cat "$run/log/xvfb.out" 2>/dev/null)"
  export DISPLAY=$display
  if [ "$check" = 1 ]; then say "the window runs under Xvfb on $DISPLAY"
  else say "no display of your own: the window runs under Xvfb on $DISPLAY"; fi
fi

# ---- the tool --------------------------------------------------------------------------
start_tool() {
  if [ "$windows" = 1 ]; then
    # Wine's winspool reaches the private spooler through CUPS_SERVER too.
    setsid env -u PRINTER -u LPDEST CUPS_SERVER="$run/run/cups.sock" HOME="$run/home" \
      bash "$root/scripts/wine-run.sh" "$wine_dir" "$talven" >> "$run/talven.log" 2>&1 < /dev/null &
  else
    setsid env -u PRINTER -u LPDEST -u QT_QPA_PLATFORM \
      CUPS_SERVER="$run/run/cups.sock" HOME="$run/home" XDG_RUNTIME_DIR="$run/xdg" XDG_STATE_HOME="$output/state" \
      TALVEN_SERIAL_PORTS="$run/ttyVPRN0" \
      "$talven" >> "$run/talven.log" 2>&1 < /dev/null &
  fi
  talven_pid=$!
}
start_tool

screenshot() {
  local file=$output/talven-demo.png window_id=${1:-root}
  if command -v import >/dev/null; then
    import -window "$window_id" "$file" 2>/dev/null
  elif command -v xwd >/dev/null && [ -x /usr/bin/convert ]; then
    if [ "$window_id" = root ]; then set -- -root; else set -- -id "$window_id"; fi
    xwd "$@" -silent | /usr/bin/convert xwd:- "png:$file"
  else
    say "no screenshot: install imagemagick"; return 0
  fi
  [ -s "$file" ] && say "screenshot: $file"
}

find_window() {
  # --sync waits for the window; timeout bounds the wait.
  timeout 30 xdotool search --sync --onlyvisible --name '^TALVEN V2\.06$' 2>/dev/null | head -n 1
}

if [ "$check" = 0 ]; then
  if [ "$headless" = 1 ]; then
    shown=""
    if command -v xdotool >/dev/null; then shown=$(find_window); else sleep 3; fi
    sleep 1  # let the window paint
    screenshot "$shown"
    say "nobody can click a window on Xvfb: the screenshot shows it; press Ctrl-C to stop"
  else
    say "the window is on your display $DISPLAY: close it, or press Ctrl-C here, to stop everything"
  fi
  if [ -t 0 ]; then
    say "type a line here and press Enter to change the virtual printer, for example:"
    say "  state paper-out   state near-end   state cover-open   state cutter-error   state offline"
    say "  state ready       drawer open      drawer closed"
    say "  fault garbled     fault partial-id fault silent       fault none"
    say "while it is not ready it holds print data and prints it once you type state ready"
    if [ "$windows" = 0 ]; then
      say "from another terminal, talven-cli reads this printer into this demo's station log with:"
      say "  CUPS_SERVER=$run/run/cups.sock XDG_STATE_HOME=$output/state $build/bin/talven-cli status --queue 4-network"
      say "and brings up the unit on the bench by the demo's plan with:"
      say "  CUPS_SERVER=$run/run/cups.sock XDG_STATE_HOME=$output/state TALVEN_SERIAL_PORTS=$run/ttyVPRN0 $build/bin/talven-cli bringup --plan $output/state/talven/plan.toml --port ttyVPRN0"
    fi
  fi
  say "printer log (kept in $output once the window closes):"
  # Follows the log until the window closes. In the background, so that a signal to
  # this script stops everything at once instead of waiting for tail.
  tail -n +1 -f --pid="$talven_pid" "$run/printer.log" &
  tail_pid=$!
  wait "$tail_pid"
  tail_pid=""
  wait "$talven_pid"
  status=$?
  talven_pid=""
  say "the window closed (exit status $status); stopping the printer and the spooler"
  exit "$status"
fi

# ---- headless self-check ---------------------------------------------------------------
window=$(find_window)
[ -n "$window" ] || die "no window 'TALVEN V2.06' appeared within 30 s: $(cat "$run/talven.log")"
say "window $window is up"
sleep 1  # mapped is not yet laid out and painted on a slow machine

# JSON log lines that name the interface and hold the given kind of command: whether
# there is one, and how many.
count_logged() {
  local interface=$1 kind=$2 line count=0
  while IFS= read -r line; do
    [[ $line == *"\"interface\":\"$interface\""* && $line == *"\"kind\":\"$kind\""* ]] && count=$(( count + 1 ))
  done < "$run/printer.jsonl"
  printf '%s' "$count"
}
logged() { [ "$(count_logged "$1" "$2")" -gt 0 ]; }
logged_more_than() { [ "$(count_logged "$1" "$2")" -gt "$3" ]; }

# Where the client area starts inside the X window: Wine draws the frame of a window that
# no window manager frames (a border around, the caption above). The client area is 938 x
# 632: the panels' 588 and the status line and unit strip below them, 22 each.
client_x=0 client_y=0
if [ "$windows" = 1 ]; then
  read -r frame_w frame_h < <(xdotool getwindowgeometry "$window" | awk '/Geometry/ { split($2, g, "x"); print g[1], g[2] }')
  client_x=$(( (frame_w - 938) / 2 ))
  client_y=$(( frame_h - 632 - client_x ))
fi

# Clicks a button given by its panel's and its own position (left, top, width, height)
# inside the window, at the button's centre.
click() {
  local name=$1 x=$(( client_x + $2 + $4 + $6 / 2 )) y=$(( client_y + $3 + $5 + $7 / 2 ))
  xdotool mousemove --window "$window" "$x" "$y" click 1 || die "xdotool could not click $name"
  say "clicked $name at $x,$y"
}

expect() {
  local what=$1; shift
  wait_for 30 "$@" || die "$what did not arrive within 30 s; printer log:
$(cat "$run/printer.log")
tool log:
$(cat "$run/talven.log")"
  say "arrived: $what"
}

# The drawer test goes over the first listed serial port, then to the firmware queue.
click btnDrawer 8 176 352 112 89 41
expect "drawer kick on the virtual serial port" logged serial drawer
expect "drawer kick on queue 1-firmware" logged firmware drawer
# Print tests: the selected test file and a drawer kick, to each interface's queue.
click btnLPTTest 8 176 360 174 82 60
expect "receipt on queue 2-parallel" logged parallel cut
expect "drawer kick on queue 2-parallel" logged parallel drawer
click btnUSBTest 8 176 360 254 82 60
expect "receipt on queue 3-usb" logged usb cut
expect "drawer kick on queue 3-usb" logged usb drawer
click btnETHTest 8 176 360 334 82 60
expect "receipt on queue 4-network" logged network cut
expect "drawer kick on queue 4-network" logged network drawer

# Each print test's receipt is drawn beside its saved bytes; the drawer kick alone prints
# nothing and has no image.
receipt_image() {
  local interface=$1 image
  for image in "$output"/jobs/*-"$interface".png; do
    [ -s "$image" ] && grep -qF "receipt image: $image (576 x " "$run/printer.log" && return 0
  done
  return 1
}
for interface in parallel usb network; do
  expect "receipt image of the $interface print test" receipt_image "$interface"
done
ls "$output"/jobs/*-serial.png > /dev/null 2>&1 && die "the drawer kick on the serial port left an image"
say "receipt images: $(cd "$output/jobs" && ls *.png | tr '\n' ' ')"
# The printer answers and holds: its state changed on its standard input, as a user
# types it; a status question over the network interface's port of its own; a print
# test held while the paper is out, printed once it is back.
control() { printf '%s\n' "$1" > "$run/printer-input"; }
printer_says() { grep -qF -- "$1" "$run/printer.log"; }
# Real-time status 1 (10 04 01) on a connection of its own: the answer byte in hex.
real_time_status() {
  local port answer
  port=$(awk '$1 == "network" { print $2 }' "$run/ports")
  exec 5<> "/dev/tcp/127.0.0.1/$port" || return 1
  printf '\x10\x04\x01' >&5
  LC_ALL=C IFS= read -r -d '' -t 10 -N 1 answer <&5
  exec 5<&-
  LC_ALL=C printf '%02X' "'$answer"
}
control "state paper-out"
expect "the paper-out state typed on the printer's input" printer_says "vprinter: state paper-out, drawer closed"
status=$(real_time_status)
[ "$status" = 1A ] || die "real-time status while the paper is out: expected 1A (offline), got '$status'"
say "the printer answers 0x$status (offline) while its paper is out"
cuts=$(count_logged usb cut)
click btnUSBTest 8 176 360 254 82 60
expect "the USB print test held while the paper is out" \
  grep -q '^\[usb #[0-9]*\] holding print data: the printer is paper-out' "$run/printer.log"
[ "$(count_logged usb cut)" = "$cuts" ] || die "the printer printed while its paper was out"
control "state ready"
expect "the held receipt, printed once the paper is back" logged_more_than usb cut "$cuts"
status=$(real_time_status)
[ "$status" = 12 ] || die "real-time status when ready: expected 12, got '$status'"
say "the printer answers 0x$status (online) once ready"

sleep 0.5  # the last click's repaint
screenshot "$window"

"$closer" "$window" || die "could not ask the window to close"
talven_gone() { ! kill -0 "$talven_pid" 2>/dev/null; }
wait_for 15 talven_gone || die "the window did not close within 15 s"
wait "$talven_pid"
status=$?
talven_pid=""
[ "$status" = 0 ] || die "the tool exited with status $status: $(cat "$run/talven.log")"
say "the window closed; the tool exited with status 0"

# A stop while the window is open (a logout, a service stop) takes the path of a close:
# the jobs of the last click still go out, each with its final line in the station log,
# and the program ends normally. The spooler is held for a moment so they still wait.
if [ "$windows" != 1 ]; then
  start_tool
  window=$(find_window)
  [ -n "$window" ] || die "the tool did not come back: $(cat "$run/talven.log")"
  sleep 1
  kill -STOP "$cupsd_pid"
  click btnSBaseSet 472 8 16 248 426 34
  sleep 0.3
  kill -TERM "$talven_pid"
  sleep 0.3
  kill -CONT "$cupsd_pid"
  wait_for 30 talven_gone || die "a SIGTERM did not end the program: $(cat "$run/talven.log")"
  wait "$talven_pid"
  status=$?
  talven_pid=""
  [ "$status" = 0 ] || die "after a SIGTERM the tool exited with status $status: $(cat "$run/talven.log")"
  for job in "Base Parameter" PNPA BAP; do
    last=$(grep "\"job_name\":\"$job\".*\"final\":true" "$(station_log)" | tail -n 1)
    [[ $last == *'"outcome":"completed"'* || $last == *'"outcome":"sent"'* ]] ||
      die "after a SIGTERM the job $job did not end delivered: $(cat "$(station_log)")"
  done
  say "a SIGTERM closed the window; its jobs went out and the tool exited with status 0"
fi

# A close while a click's jobs wait on a hung spooler: the window goes at once, the
# program stays to finish the jobs, and a signal ends it at once, naming them.
start_tool
window=$(find_window)
[ -n "$window" ] || die "the tool did not come back: $(cat "$run/talven.log")"
sleep 1
kill -STOP "$cupsd_pid"
click btnSBaseSet 472 8 16 248 426 34
"$closer" "$window" || die "could not ask the window to close"
window_gone() { [ -z "$(xdotool search --onlyvisible --name '^TALVEN V2\.06$' 2>/dev/null)" ]; }
wait_for 10 window_gone || die "the window did not close while its jobs waited"
kill -0 "$talven_pid" 2>/dev/null || die "the program ended without its jobs: $(cat "$run/talven.log")"
say "the window closed; the program stays for the jobs of the hung spooler"
if [ "$windows" = 1 ]; then
  # Windows has no signal for it: a second close of the (hidden) window.
  "$closer" "$window" || die "could not ask the hidden window to close"
  how="a second close"
else
  kill -TERM "$talven_pid"
  how="a signal"
fi
wait_for 5 talven_gone || die "$how did not end the waiting program at once"
wait "$talven_pid"
status=$?
talven_pid=""
kill -CONT "$cupsd_pid"
[ "$status" != 0 ] || die "a program that gave up on its jobs exited with status 0"
# The job being handed over was given up; the two behind it were never sent. Each has
# exactly one final line in this run's lines.
last_run=$(tail -n 1 "$(station_log)" | sed -n 's/.*"run":"\([^"]*\)".*/\1/p')
run_lines=$(grep -F "\"run\":\"$last_run\"" "$(station_log)")
for job in "Base Parameter:failed" PNPA:not-sent BAP:not-sent; do
  name=${job%%:*} outcome=${job##*:}
  grep -qF "job not delivered: \"$name\" to queue \"1-firmware\"" "$run/talven.log" ||
    die "the job $name was not named: $(cat "$run/talven.log")"
  grep -q "\"job_name\":\"$name\".*\"outcome\":\"$outcome\".*\"final\":true" <<< "$run_lines" ||
    die "the station log does not say the job $name ended $outcome: $run_lines"
  finals=$(grep -c "\"job_name\":\"$name\".*\"final\":true" <<< "$run_lines")
  [ "$finals" = 1 ] || die "the job $name has $finals final lines: $run_lines"
done
say "$how ended it at once, naming the three jobs it gave up"

cleanup
unset XAUTHORITY
[ ! -e "$run/ttyVPRN0" ] || die "the virtual serial port's link is still there"
grep -qx "vprinter: stopped" "$output/printer.log" || die "vprinter did not stop cleanly: $(tail -n 20 "$output/printer.log")"
left=$(leftovers)
[ -z "$left" ] || die "still running after the clean-up:$left"
say "everything stopped; results in $output"
echo "demo check: passed"
