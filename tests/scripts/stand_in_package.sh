# Tiny Debian packages built at test time, to stand in for a developer's installed copy or
# to give apt-get something harmless to install. Sourced, not run.

# make_stand_in_package NAME VERSION FOLDER [with-demo]: builds package NAME at VERSION in
# FOLDER and prints its path. It holds a marker file under /usr/share/NAME; with
# `with-demo` also a /usr/bin/vardelle-demo that says it is the stand-in and fails, so a
# check that started it in place of the package under test would fail too.
make_stand_in_package() {
  local name=$1 version=$2 folder=$3 tree
  tree="$folder/$name-tree"
  mkdir -p "$tree/DEBIAN" "$tree/usr/share/$name"
  cat >"$tree/DEBIAN/control" <<CONTROL
Package: $name
Version: $version
Architecture: all
Maintainer: The Vardelle Reader developers <reader@vardelle.example>
Description: stand-in for the Vardelle Reader tests
 Built by the tests at run time and removed again.
CONTROL
  echo "$name $version, a stand-in built by the tests" >"$tree/usr/share/$name/stand-in"
  if [ "${4:-}" = with-demo ]; then
    mkdir -p "$tree/usr/bin"
    printf '#!/bin/sh\necho "vardelle-demo stand-in" >&2\nexit 1\n' >"$tree/usr/bin/vardelle-demo"
    chmod 755 "$tree/usr/bin/vardelle-demo"
  fi
  dpkg-deb --build --root-owner-group "$tree" "$folder/${name}_${version}_all.deb" >/dev/null
  echo "$folder/${name}_${version}_all.deb"
}

# dpkg_knows NAME: dpkg has NAME in any state but "not installed" (installed, half
# installed, its configuration left behind).
dpkg_knows() {
  local status
  status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null) || return 1
  [ -n "$status" ] && [ "${status:0:2}" != un ] && [ "${status:0:2}" != pn ]
}
