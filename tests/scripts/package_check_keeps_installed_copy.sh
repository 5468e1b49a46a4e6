#!/usr/bin/env bash
# The package check leaves an installed vardelle-reader as it found it: same state, same
# version, same files. When none is installed, a stand-in of another version (built here)
# plays the developer's copy and is removed again at the end. Needs root (or sudo):
#
#     tests/scripts/package_check_keeps_installed_copy.sh DEB
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/lib.sh"
source "$here/stand_in_package.sh"
[ $# -eq 1 ] || { echo "usage: $0 DEB" >&2; exit 2; }
deb=$(realpath "$1")
package=$(dpkg-deb -f "$deb" Package)

folder=$(mktemp -d)
stand_in_installed=no
clean_up() {
  # The machine had no copy before: whatever the check left goes.
  if [ "$stand_in_installed" = yes ] && dpkg_knows "$package"; then
    apt_get -y -qq purge "$package" >/dev/null
  fi
  rm -rf "$folder"
}
trap clean_up EXIT

# What a user's copy is: its state and version, and each of its files with its contents.
copy_state() {
  dpkg-query -W -f='${db:Status-Abbrev} ${Version}\n' "$package"
  dpkg-query -L "$package" | sort | while read -r path; do
    if [ -f "$path" ] && [ ! -L "$path" ]; then sha256sum "$path"; else echo "$path"; fi
  done
}

if ! dpkg_knows "$package"; then
  stand_in=$(make_stand_in_package "$package" 0.0.1+stand.in "$folder" with-demo)
  apt_get -y -qq install "$stand_in" >/dev/null
  stand_in_installed=yes
fi
before=$(copy_state)

package_check "$deb"

if ! after=$(copy_state 2>&1) || [ "$before" != "$after" ]; then
  echo "FAILED: the package check changed the installed $package:" >&2
  diff <(echo "$before") <(echo "$after") >&2 || true
  exit 1
fi
echo "passed: the installed $package ($(head -1 <<<"$before" | cut -c5-)) is as it was"
