#!/usr/bin/env bash
# Runs a Windows program of the cross build under Wine: wine-run.sh WINE_DIR PROGRAM [ARG...]
# WINE_DIR holds the build's own prefix (WINE_DIR/prefix) and Wine's temporary files
# (WINE_DIR/tmp, where Debian's Wine keeps the server socket); every Wine process of a
# run must share both to reach the same server. A missing prefix is made first.
set -euo pipefail
dir=$(realpath -m "$1")
shift
export WINEPREFIX="$dir/prefix"
export TMPDIR="$dir/tmp"
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko installer dialogs: nothing here needs .NET or HTML.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
source "$(dirname "$0")/wine-locale.sh"
talven_wine_locale
mkdir -p "$TMPDIR"
if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
  bash "$(dirname "$0")/wine-suite.sh" prefix "$dir"
fi
# The run's display, when wine-suite.sh started one.
if [[ -f "$dir/display" ]]; then export DISPLAY="$(cat "$dir/display")"; fi
exec wine "$@"
