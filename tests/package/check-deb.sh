#!/usr/bin/env bash
# Makes the Debian package from a build, unpacks it into a scratch root and checks it:
# the files where the README says, the links, the desktop entry, the dependencies that
# dpkg-shlibdeps derived, and talven-cli running from the unpacked tree, where it must
# find the sample files beside itself although started through its link in usr/bin.
#   check-deb.sh BUILD-DIR CPACK
set -euo pipefail
build=$1
cpack=$2

fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in dpkg-deb dpkg-shlibdeps desktop-file-validate readelf; do
  command -v "$tool" > /dev/null || { echo "skipped: $tool is not installed (scripts/setup.sh installs it)"; exit 77; }
done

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
for library in libc6 libstdc++6 libcups2 libqt6core6 libqt6gui6 libqt6widgets6; do
  [[ ", $depends," == *", $library "* ]] || fail "Depends lacks $library: $depends"
done

root=$work/root
dpkg-deb -x "$deb" "$root"
for file in usr/lib/talven/talven usr/lib/talven/talven-cli; do
  [ -f "$root/$file" ] && [ -x "$root/$file" ] || fail "$file missing or not executable"
done
for file in usr/lib/talven/samples/receipt.bin usr/lib/talven/samples/black.rtt \
            usr/share/applications/talven.desktop usr/share/icons/hicolor/scalable/apps/talven.svg \
            usr/share/doc/talven/README.md; do
  [ -s "$root/$file" ] || fail "$file missing or empty"
done
for program in talven talven-cli; do
  [ "$(readlink "$root/usr/bin/$program")" = "../lib/talven/$program" ] \
    || fail "usr/bin/$program is not a link to ../lib/talven/$program"
done
# Developer tools and test programs stay out.
extra=$(cd "$root" && find . -type f | grep -Ev '^\./usr/(lib/talven/(talven|talven-cli|samples/(receipt\.bin|black\.rtt))|share/(applications/talven\.desktop|icons/hicolor/scalable/apps/talven\.svg|doc/talven/README\.md))$' || true)
[ -z "$extra" ] || fail "unexpected files: $extra"
# The command-line program links no toolkit.
if readelf -d "$root/usr/lib/talven/talven-cli" | grep -q 'NEEDED.*Qt'; then fail "talven-cli links Qt"; fi

desktop=$root/usr/share/applications/talven.desktop
desktop-file-validate "$desktop" || fail "the desktop entry is not valid"
grep -qx 'Exec=talven' "$desktop" || fail "the desktop entry does not start talven"
grep -qx 'Icon=talven' "$desktop" || fail "the desktop entry names another icon"

cli=$root/usr/bin/talven-cli
"$cli" --help > "$work/help.txt" || fail "talven-cli --help exited $?"
grep -q '^Usage: talven-cli COMMAND' "$work/help.txt" || fail "talven-cli --help: $(head -n 3 "$work/help.txt")"
"$cli" firmware --help | grep -q '^Usage: talven-cli firmware ' || fail "talven-cli firmware --help"
# No scheduler runs for this check: only the files count here.
"$cli" list files > "$work/files.txt" || fail "talven-cli list files exited $?"
grep -q "receipt.bin  $root/usr/lib/talven/samples/receipt.bin" "$work/files.txt" \
  || fail "talven-cli started through its link does not list the sample files beside it: $(cat "$work/files.txt")"
grep -q "black.rtt  $root/usr/lib/talven/samples/black.rtt" "$work/files.txt" \
  || fail "no black-block sample: $(cat "$work/files.txt")"
echo "talven_2.06_amd64.deb: files, links, desktop entry, dependencies and talven-cli all as expected"
