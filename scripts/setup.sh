#!/usr/bin/env bash
# Installs what building, testing and the demo need on Debian 12; quick when all is there.
set -euo pipefail

packages=(
  g++ cmake make pkg-config git ccache
  dpkg-dev desktop-file-utils lintian librsvg2-bin
  libgtest-dev libbenchmark-dev libsqlite3-dev libtomlplusplus-dev
  qt6-base-dev libx11-dev qt6-translations-l10n fonts-wine fonts-wqy-microhei
  fonts-dejavu-core libfreetype-dev libpng-dev libzint-dev zbar-tools
  cups cups-client libcups2-dev
  xvfb xauth xdotool x11-apps imagemagick
  g++-mingw-w64-x86-64-posix wine wine64 wixl msitools
  unixodbc-dev odbc-postgresql postgresql
)

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

say() { printf 'setup: %s\n' "$*"; }
say "missing Debian packages: ${missing[*]}"
sudo=()
if [[ $(id -u) -ne 0 ]]; then
  if ! command -v sudo >/dev/null; then
    say "installing them needs root, and there is no sudo here. As root, run:"
    say "  apt-get update && apt-get install --no-install-recommends ${missing[*]}"
    say "(for example with: su -c '...'), then run this command again."
    exit 1
  fi
  sudo=(sudo)
  say "installing them with sudo (it may ask for your password)"
fi

# apt's own output runs to thousands of lines: it goes to a log, shown only on failure.
log=$(mktemp "${TMPDIR:-/tmp}/talven-setup-XXXXXX.log")
export DEBIAN_FRONTEND=noninteractive
apt=("${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600)
install=(install -y --no-install-recommends "${missing[@]}")
fail() {
  say "FAILED: $1; the last lines of $log:"
  tail -n 30 "$log" >&2
  exit 1
}
say "updating the package lists..."
"${apt[@]}" update > "$log" 2>&1 || fail "apt-get update"
# apt's own estimate, before anything is fetched: on a minimal Debian this is about 1 GB.
"${apt[@]}" install --assume-no --no-install-recommends "${missing[@]}" 2>/dev/null \
  | grep -E '^(Need to get|After this operation)' | sed 's/^/setup: /' || true
say "installing (apt's output: $log)..."
"${apt[@]}" "${install[@]}" >> "$log" 2>&1 || fail "apt-get install"
say "done"
rm -f "$log"
