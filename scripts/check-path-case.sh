#!/usr/bin/env bash
# Fails when two paths of the source tree differ only in letter case: on a Windows or
# macOS checkout one would overwrite the other.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  paths=$(git ls-files)
else
  paths=$(find . -path ./.git -prune -o -path './build*' -prune -o -type f -print | sed 's|^\./||')
fi
# Every folder on the way counts too: app/Qt/x and app/qt/y clash as folders.
all=$(printf '%s\n' "$paths" | awk -F/ '{ p = ""; for (i = 1; i <= NF; i++) { p = (i == 1 ? $i : p "/" $i); print p } }' | sort -u)
clashes=$(printf '%s\n' "$all" | sort -f | uniq -di)
if [ -n "$clashes" ]; then
  echo "paths that differ only in letter case:" >&2
  while IFS= read -r path; do printf '%s\n' "$all" | grep -ix -- "$path" | sed 's/^/  /' >&2; done <<< "$clashes"
  exit 1
fi
echo "no two paths differ only in letter case"
