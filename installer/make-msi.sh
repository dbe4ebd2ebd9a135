#!/usr/bin/env bash
# Makes the installer from a staged folder:
#   make-msi.sh STAGE RELEASE BUILD OUTPUT
# STAGE holds talven.exe, talven-cli.exe, samples/receipt.bin, samples/black.rtt,
# talven.ico and station-folder-check.dll; RELEASE is "2.06", BUILD the build number B
# that the programs' version resources carry (2.6.B.0). The build uses it, and so does
# the installer's test, for a second build of its own.
#
# wixl (package wixl) builds the package from talven.wxs; msibuild (package msitools)
# then adds what wixl cannot say:
# - the programs' file versions (File.Version 2.6.B.0, language 2052 as their resources
#   say): wixl leaves them empty, and Windows takes a file without one for unversioned,
#   which loses to a versioned file already installed;
# - the rights on the station's folders (MsiLockPermissionsEx.idt, SDDL with well-known
#   SIDs, since group names are translated on a Chinese Windows): ProgramData\Talven
#   itself SYSTEM and Administrators full control, Users read, so that no user makes a
#   folder (or a junction) in it; tests and records the same, and Users modify on what
#   they hold (add, replace and remove files) but on the folder itself no DELETE; owner
#   Administrators. Protected, as ProgramData's own rights let a user change only what he
#   made.
set -euo pipefail
if [ $# -ne 4 ]; then
  echo "usage: make-msi.sh STAGE RELEASE BUILD OUTPUT" >&2
  exit 2
fi
stage=$(realpath "$1")
release=$2
build=$3
output=$(realpath -m "$4")
here=$(cd "$(dirname "$0")" && pwd)

major=$((10#${release%%.*}))
minor=$((10#${release#*.}))
if ! [[ $build =~ ^[0-9]+$ ]] || [ "$build" -gt 65535 ]; then
  echo "make-msi.sh: the build number must be 0 to 65535, not \"$build\"" >&2
  exit 2
fi
version=$major.$minor.$build

# wixl takes its sources by relative names.
cd "$stage"
rm -f "$output"
wixl -a x64 -D Version="$version" -D Release="$release" -D Program=talven.exe -D CommandLine=talven-cli.exe \
  -D Samples=samples -D Icon=talven.ico -D FolderCheck=station-folder-check.dll -o "$output" "$here/talven.wxs"
msibuild "$output" -q "UPDATE \`File\` SET \`Version\` = '$version.0', \`Language\` = '2052' WHERE \`File\` = 'talven.exe' OR \`File\` = 'talven_cli.exe'"
msibuild "$output" -i "$here/MsiLockPermissionsEx.idt"
