#!/usr/bin/env bash
# The Windows build compiles SQLite from the amalgamation in third_party/sqlite-VERSION/,
# made from Debian's own source package of sqlite3, the one Linux's libsqlite3 is built
# from. This script makes it again and compares, or replaces it:
#   sqlite-amalgamation.sh check          fetch the source package named in SHA256SUMS,
#                                         generate sqlite3.c and sqlite3.h, and compare
#                                         them byte for byte with the committed ones
#   sqlite-amalgamation.sh update [DEBVER] generate from DEBVER (default: the installed
#                                         libsqlite3-dev's version) and write the files
#                                         and their SHA256SUMS
# The source package comes through apt with a configuration of this script's own, in a
# scratch folder: deb-src entries for the Debian archives the system already uses, their
# index and the download kept there, nothing of the system's apt state changed. apt takes
# the .dsc only when its hash matches the signed index; dpkg-source unpacks only what
# matches the .dsc's checksums; the .dsc's own version is checked here. Generating needs
# a C compiler, make and tclsh (Debian package tcl); it takes 20 s to a minute and about
# 30 MB of downloads. No network access happens in the build or the tests: this is for a
# developer who updates or audits the committed files.
set -euo pipefail
cd "$(dirname "$0")/.."

say() { printf 'sqlite-amalgamation: %s\n' "$*"; }
fail() { say "FAILED: $*" >&2; exit 1; }

mode=${1:-check}
upstream=3.40.1
folder=third_party/sqlite-$upstream
case "$mode" in
  check)
    [[ $# -le 1 ]] || fail "usage: sqlite-amalgamation.sh check | update [DEBIAN-VERSION]"
    dsc_line=$(grep -E '  sqlite3_[^ ]+\.dsc$' "$folder/SHA256SUMS") || fail "$folder/SHA256SUMS names no .dsc"
    dsc_name=${dsc_line##* }
    version=${dsc_name#sqlite3_}
    version=${version%.dsc}
    ;;
  update)
    [[ $# -le 2 ]] || fail "usage: sqlite-amalgamation.sh check | update [DEBIAN-VERSION]"
    version=${2:-$(dpkg-query -W -f='${Version}' libsqlite3-dev 2>/dev/null || true)}
    [[ -n "$version" ]] || fail "libsqlite3-dev is not installed: name the Debian version to use"
    ;;
  *)
    fail "usage: sqlite-amalgamation.sh check | update [DEBIAN-VERSION]"
    ;;
esac
# A new upstream version is a new folder, and the build's version with it.
[[ "$version" == "$upstream"-* ]] || fail "$version is not a Debian revision of SQLite $upstream"

for tool in apt-get apt-cache dpkg-source tclsh cc make xz sha256sum; do
  command -v "$tool" >/dev/null || fail "$tool is missing (Debian packages: dpkg-dev tcl gcc make xz-utils)"
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/talven-sqlite-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# As root, apt fetches as the user _apt, which must reach the download folder.
chmod 755 "$scratch"
mkdir -p "$scratch/apt/lists/partial" "$scratch/apt/cache/archives/partial" "$scratch/download"
[[ $(id -u) -eq 0 ]] && id _apt >/dev/null 2>&1 && chown _apt "$scratch/download"

# deb-src for every Debian archive the system takes binary packages from, as apt itself
# lists them ("URI SUITE/COMPONENT ARCH Packages", then the release's origin), so the
# source comes from the same mirror and suites as the installed libsqlite3.
apt-cache policy | awk '
  / Packages$/ && NF == 5 { uri = $2; n = split($3, part, "/"); comp = part[n];
                             suite = substr($3, 1, length($3) - length(comp) - 1); next }
  uri != "" && /^ +release / { if ($0 ~ /[ ,]o=Debian(,|$)/) print uri, suite, comp; uri = "" }
' | sort -u | while read -r uri suite comp; do
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $uri $suite $comp"
done > "$scratch/apt/sources.list"
[[ -s "$scratch/apt/sources.list" ]] || fail "apt uses no Debian archive here (apt-cache policy lists none)"

apt_options=(-o Dir::Etc::sourcelist="$scratch/apt/sources.list" -o Dir::Etc::sourceparts=-
             -o Dir::State::Lists="$scratch/apt/lists" -o Dir::Cache="$scratch/apt/cache")
log=$scratch/log
say "fetching the source indexes of $(awk '{print $4}' "$scratch/apt/sources.list" | sort -u | xargs)"
apt-get "${apt_options[@]}" update >"$log" 2>&1 || { cat "$log" >&2; fail "apt-get update (private lists)"; }
say "fetching the source package sqlite3 $version"
(cd "$scratch/download" && apt-get "${apt_options[@]}" source --download-only "sqlite3=$version") >>"$log" 2>&1 \
  || { tail -n 20 "$log" >&2; fail "no source package sqlite3 $version (the archive keeps only its newest revision: update names the one to use)"; }

dsc=$scratch/download/sqlite3_$version.dsc
[[ -f "$dsc" ]] || fail "apt fetched no $(basename "$dsc")"
grep -qx "Source: sqlite3" "$dsc" || fail "the .dsc is not the source package sqlite3"
grep -qx "Version: $version" "$dsc" || fail "the .dsc's version is $(grep '^Version:' "$dsc"), not $version"
dsc_sha=$(sha256sum "$dsc" | cut -d' ' -f1)
if [[ $mode == check ]]; then
  [[ "$dsc_line" == "$dsc_sha  $(basename "$dsc")" ]] || fail "the archive's .dsc differs from the one the files were made from"
fi
# Unpacks only when every file matches the .dsc's checksums, then applies Debian's patches.
dpkg-source -x "$dsc" "$scratch/source" >>"$log" 2>&1 || { tail -n 20 "$log" >&2; fail "dpkg-source -x"; }

say "generating sqlite3.c and sqlite3.h"
mkdir "$scratch/generate"
# Without the Tcl extension: only tclsh is needed, which writes the amalgamation.
(cd "$scratch/generate" && "$scratch/source/configure" --disable-tcl && make sqlite3.c) >>"$log" 2>&1 \
  || { tail -n 30 "$log" >&2; fail "generating the amalgamation"; }

sums=$scratch/SHA256SUMS
{
  echo "$dsc_sha  $(basename "$dsc")"
  (cd "$scratch/generate" && sha256sum sqlite3.c sqlite3.h)
} > "$sums"

# The header is Debian's libsqlite3-dev header when that package is of the same version.
installed=$(dpkg-query -W -f='${Version}' libsqlite3-dev 2>/dev/null || true)
if [[ "$installed" == "$version" ]]; then
  cmp -s "$scratch/generate/sqlite3.h" /usr/include/sqlite3.h \
    || fail "the generated sqlite3.h differs from libsqlite3-dev $installed's /usr/include/sqlite3.h"
  say "sqlite3.h is the installed libsqlite3-dev $installed's header, byte for byte"
fi

if [[ $mode == update ]]; then
  mkdir -p "$folder"
  cp "$scratch/generate/sqlite3.c" "$scratch/generate/sqlite3.h" "$sums" "$folder/"
  say "wrote $folder/sqlite3.c, sqlite3.h and SHA256SUMS from sqlite3 $version; name the version in $folder/README.md"
else
  for file in sqlite3.c sqlite3.h; do
    cmp -s "$scratch/generate/$file" "$folder/$file" || fail "$folder/$file differs from the one made from sqlite3 $version"
  done
  cmp -s "$sums" "$folder/SHA256SUMS" || fail "$folder/SHA256SUMS differs: $(diff "$sums" "$folder/SHA256SUMS" || true)"
  say "$folder/sqlite3.c and sqlite3.h are what Debian's source package sqlite3 $version makes"
fi
