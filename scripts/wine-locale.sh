# Sourced by the scripts that start Wine (wine-run.sh, wine-suite.sh). Wine maps Windows
# names to Linux ones through the locale's character set: in the C locale (a fresh
# Debian with no LANG, a container) a folder with a Chinese name cannot be made. So Wine
# runs in a UTF-8 locale whatever the caller's: the caller's own when its character set
# is UTF-8, else C.UTF-8, which Debian always has.
#   talven_wine_locale   exports LC_ALL=C.UTF-8 when the caller's locale is not UTF-8
#   talven_wine_locale_note
#                        prints a line saying so when it would, for the scripts that
#                        tell the user what they run (test.sh, demo.sh); nothing otherwise
talven_wine_locale_needed() { [ "$(locale charmap 2>/dev/null)" != "UTF-8" ]; }
talven_wine_locale() {
  if talven_wine_locale_needed; then export LC_ALL=C.UTF-8; fi
  return 0
}
talven_wine_locale_note() {
  if talven_wine_locale_needed; then
    echo "Wine runs in the C.UTF-8 locale: this shell's locale (LANG=${LANG:-unset}, LC_ALL=${LC_ALL:-unset}) has no UTF-8 character set, which Wine needs for Chinese file names"
  fi
  return 0
}
