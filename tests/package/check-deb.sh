#!/usr/bin/env bash
# Makes the Debian package from a build, unpacks it into a scratch root and checks it:
# the files where the README says, the links, the desktop entry, the icons, the
# dependencies that dpkg-shlibdeps derived, the station's test-file folder and what
# postinst does to it, talven-cli running from the unpacked tree, where it must find the
# sample files beside itself although started through its link in usr/bin and then the
# files of the station's folder, and lintian, which must find no error.
#   check-deb.sh BUILD-DIR CPACK
set -euo pipefail
build=$1
cpack=$2

fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in dpkg-deb dpkg-shlibdeps desktop-file-validate readelf lintian; do
  command -v "$tool" > /dev/null || { echo "skipped: $tool is not installed (scripts/setup.sh installs it)"; exit 77; }
done
[ -f "$build/CPackConfig.cmake" ] \
  || { echo "skipped: the build made no package rules (rsvg-convert missing? scripts/setup.sh installs it)"; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/talven-deb-XXXXXX")
trap 'rm -rf "$work"' EXIT

"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" > "$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$work/out/talven_2.06_amd64.deb
[ -f "$deb" ] || fail "no talven_2.06_amd64.deb; cpack made: $(ls "$work/out")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = talven ] || fail "Package: $(field Package)"
[ "$(field Version)" = 2.06 ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = amd64 ] || fail "Architecture: $(field Architecture)"
depends=$(field Depends)
for library in libc6 libstdc++6 libcups2 libqt6core6 libqt6gui6 libqt6widgets6 libsqlite3-0 adduser; do
  [[ ", $depends," == *", $library "* || ", $depends," == *", $library,"* ]] || fail "Depends lacks $library: $depends"
done
# toml++ is compiled into the programs from its header: its shared library is no
# dependency.
[[ "$depends" != *libtomlplusplus* ]] || fail "Depends names toml++'s shared library: $depends"

root=$work/root
dpkg-deb -x "$deb" "$root"
for file in usr/lib/talven/talven usr/lib/talven/talven-cli; do
  [ -f "$root/$file" ] && [ -x "$root/$file" ] || fail "$file missing or not executable"
done
files=(usr/lib/talven/samples/receipt.bin usr/lib/talven/samples/black.rtt
       usr/share/applications/talven.desktop usr/share/icons/hicolor/scalable/apps/talven.svg
       usr/share/doc/talven/README.md usr/share/doc/talven/copyright usr/share/doc/talven/changelog.gz
       usr/share/man/man1/talven.1.gz usr/share/man/man1/talven-cli.1.gz usr/share/lintian/overrides/talven)
sizes=(16 32 48 64 128 256)
for size in "${sizes[@]}"; do files+=("usr/share/icons/hicolor/${size}x$size/apps/talven.png"); done
for file in "${files[@]}"; do
  [ -s "$root/$file" ] || fail "$file missing or empty"
done
for program in talven talven-cli; do
  [ "$(readlink "$root/usr/bin/$program")" = "../lib/talven/$program" ] \
    || fail "usr/bin/$program is not a link to ../lib/talven/$program"
done
# Developer tools and test programs stay out.
extra=$(comm -23 <(cd "$root" && find . -type f | sed 's|^\./||' | sort) \
                 <(printf '%s\n' usr/lib/talven/talven usr/lib/talven/talven-cli "${files[@]}" | sort))
[ -z "$extra" ] || fail "unexpected files: $extra"

# The PNG icons are the sizes their folders name (width and height from the IHDR chunk).
for size in "${sizes[@]}"; do
  png=$root/usr/share/icons/hicolor/${size}x$size/apps/talven.png
  [ "$(od -An -tx1 -N8 "$png" | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "the ${size}x$size icon is no PNG"
  dimensions=$(od -An -tu1 -j16 -N8 "$png" | xargs)
  [ "$dimensions" = "0 0 $((size >> 8)) $((size & 255)) 0 0 $((size >> 8)) $((size & 255))" ] \
    || fail "the ${size}x$size icon's width and height bytes are $dimensions"
done
changelog=$root/usr/share/doc/talven/changelog.gz
[ "$(gzip -dc "$changelog" | head -n 1)" = "talven (2.06) unstable; urgency=medium" ] \
  || fail "the changelog's latest entry is not the package's version: $(gzip -dc "$changelog" | head -n 1)"
copyright=$root/usr/share/doc/talven/copyright
[ "$(head -n 1 "$copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] \
  || fail "the copyright file is not machine-readable: $(head -n 1 "$copyright")"
grep -q '^License: ' "$copyright" && grep -q 'All rights reserved' "$copyright" || fail "the copyright file states no licence"

# The station's test-file folder: shipped group-writable and setgid, owned by root until
# postinst gives it the group talven.
listing=$(dpkg-deb -c "$deb")
for folder in tests records; do
  grep -Eq "^drwxrwsr-x root/root +0 [-0-9]+ [0-9:]+ \./var/lib/talven/$folder/\$" <<< "$listing" \
    || fail "var/lib/talven/$folder is not drwxrwsr-x root/root: $(grep var/lib <<< "$listing" || true)"
done
# postinst, run with the commands it calls replaced by recorders (it needs root and the
# real /var/lib otherwise): on a fresh station it makes the group and hands the folder to
# it; a group already there is kept, and a station's dpkg-statoverride stands.
dpkg-deb -e "$deb" "$work/control"
[ -x "$work/control/postinst" ] || fail "no executable postinst"
mkdir "$work/stubs"
for command in getent addgroup dpkg-statoverride chown chmod; do
  variable=STATUS_$(tr -c 'a-z\n' _ <<< "$command")
  printf '#!/bin/sh\necho "%s $*" >> "%s"\nexit ${%s:-0}\n' "$command" "$work/calls" "$variable" > "$work/stubs/$command"
  chmod +x "$work/stubs/$command"
done
postinst() { : > "$work/calls"; env PATH="$work/stubs:$PATH" "$@" "$work/control/postinst" configure || fail "postinst exited $?"; }
postinst STATUS_getent=2 STATUS_dpkg_statoverride=1
[ "$(cat "$work/calls")" = "getent group talven
addgroup --system --quiet talven
dpkg-statoverride --list /var/lib/talven/tests
chown root:talven /var/lib/talven/tests
chmod 2775 /var/lib/talven/tests
dpkg-statoverride --list /var/lib/talven/records
chown root:talven /var/lib/talven/records
chmod 2775 /var/lib/talven/records" ] || fail "postinst on a fresh station: $(cat "$work/calls")"
postinst STATUS_getent=0 STATUS_dpkg_statoverride=0
[ "$(cat "$work/calls")" = "getent group talven
dpkg-statoverride --list /var/lib/talven/tests
dpkg-statoverride --list /var/lib/talven/records" ] || fail "postinst with the group and an override there: $(cat "$work/calls")"

# The command-line program links no toolkit.
dynamic=$(readelf -d "$root/usr/lib/talven/talven-cli")
if grep -q 'NEEDED.*Qt' <<< "$dynamic"; then fail "talven-cli links Qt"; fi

desktop=$root/usr/share/applications/talven.desktop
desktop-file-validate "$desktop" || fail "the desktop entry is not valid"
grep -qx 'Exec=talven' "$desktop" || fail "the desktop entry does not start talven"
grep -qx 'Icon=talven' "$desktop" || fail "the desktop entry names another icon"

cli=$root/usr/bin/talven-cli
"$cli" --help > "$work/help.txt" || fail "talven-cli --help exited $?"
grep -q '^Usage: talven-cli COMMAND' "$work/help.txt" || fail "talven-cli --help: $(head -n 3 "$work/help.txt")"
# Read whole before matching: grep -q leaves at its first match, and talven-cli, which
# writes the rest into the closed pipe, then rightly fails.
"$cli" firmware --help > "$work/firmware-help.txt" || fail "talven-cli firmware --help exited $?"
grep -q '^Usage: talven-cli firmware ' "$work/firmware-help.txt" || fail "talven-cli firmware --help: $(head -n 3 "$work/firmware-help.txt")"
# No scheduler runs for this check: only the files count here. The samples beside the
# program come first, then what an operator put in the station's folder.
mkdir -p "$root/var/lib/talven/tests/sub"
echo line7 > "$root/var/lib/talven/tests/line7.bin"
echo line7 > "$root/var/lib/talven/tests/sub/line7.rtt"
"$cli" list files > "$work/files.txt" || fail "talven-cli list files exited $?"
expected="Test files (*.bin):
  receipt.bin  $root/usr/lib/talven/samples/receipt.bin
  line7.bin    $root/var/lib/talven/tests/line7.bin
Black-block files (*.rtt):
  black.rtt  $root/usr/lib/talven/samples/black.rtt
  line7.rtt  $root/var/lib/talven/tests/sub/line7.rtt"
[ "$(cat "$work/files.txt")" = "$expected" ] \
  || fail "talven-cli started through its link lists: $(cat "$work/files.txt")
instead of the samples beside it and then the station's files: $expected"

# A program of the package keeps the unit records and the station log in the station's
# records folder, not in the user's state folder (a reading of a port with nothing behind
# it is recorded all the same).
home=$work/home
mkdir -p "$home"
read_status=0
HOME=$home XDG_STATE_HOME=$home/state "$cli" status --host 127.0.0.1:1 > /dev/null 2>&1 || read_status=$?
[ "$read_status" = 8 ] || fail "talven-cli status of a closed port exited $read_status, not 8"
[ -s "$root/var/lib/talven/records/records.sqlite" ] || fail "no unit records in $root/var/lib/talven/records"
grep -q '"kind":"status"' "$root/var/lib/talven/records/station.jsonl" \
  || fail "the station log is not beside the records"
[ ! -e "$home/state/talven" ] || fail "the user's state folder was written: $(ls "$home/state/talven")"

# Errors fail the check; warnings are shown, and those the package accepts are overridden
# with their reasons in packaging/lintian-overrides.
lintian --fail-on none "$deb" > "$work/lintian.txt" 2>&1 || { cat "$work/lintian.txt" >&2; fail "lintian could not check the package"; }
grep -E '^[WE]: ' "$work/lintian.txt" >&2 || true
if grep -q '^E: ' "$work/lintian.txt"; then fail "lintian finds errors in the package"; fi
echo "talven_2.06_amd64.deb: files, links, desktop entry, icons, dependencies, the station's folder, postinst,"
echo "talven-cli and lintian all as expected"
