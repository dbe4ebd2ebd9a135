#!/usr/bin/env bash
# Installs what building, testing and the demo need on Debian 12; quick when all is there.
set -euo pipefail

packages=(
  g++ cmake make pkg-config git
  libgtest-dev libbenchmark-dev
  qt6-base-dev libx11-dev qt6-translations-l10n fonts-wine fonts-wqy-microhei
  cups cups-client libcups2-dev
  xvfb xauth xdotool x11-apps imagemagick
)

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update -q
"${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
