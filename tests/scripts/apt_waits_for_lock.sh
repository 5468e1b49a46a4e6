#!/usr/bin/env bash
# ensure_packages waits while another package manager holds the dpkg frontend lock and
# goes on once it lets go, instead of failing at once. A process holds the lock as apt and
# dpkg take it (an fcntl record lock; flock(1) takes another kind, which apt never sees)
# until told to release it; meanwhile ensure_packages installs a tiny probe package, which
# is removed again. An apt-get first on the PATH answers `update` itself, so that nothing
# is fetched and the machine's package lists stay as they are, notes each call's
# arguments, and runs every other call with the real one, made to say what it does (it
# says "Waiting for cache lock" while it waits). Needs root and python3.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/lib.sh"
source "$here/stand_in_package.sh"
probe_name=vardelle-lock-probe

fail() { echo "FAILED: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || fail "run as root (sudo would not keep the PATH this test sets)"
dpkg_knows "$probe_name" && fail "$probe_name is installed already; remove it first"
folder=$(mktemp -d)
ensure_pid=""
lock_held=no
release_lock() {
  [ "$lock_held" = yes ] || return 0
  exec {HOLDER[1]}>&-  # the holder's input ends, and it lets go
  lock_held=no
}
clean_up() {
  release_lock
  [ -z "$ensure_pid" ] || wait "$ensure_pid" 2>/dev/null || true
  if dpkg_knows "$probe_name"; then apt_get -y -qq purge "$probe_name" >/dev/null; fi
  rm -rf "$folder"
}
trap clean_up EXIT

mkdir "$folder/bin"
cat >"$folder/bin/apt-get" <<WRAPPER
#!/bin/sh
echo "\$*" >>"$folder/apt-calls"
for argument; do [ "\$argument" = update ] && exit 0; done
exec /usr/bin/apt-get "\$@" -o quiet=0
WRAPPER
chmod 755 "$folder/bin/apt-get"
probe=$(make_stand_in_package "$probe_name" 1.0 "$folder")

coproc HOLDER {
  python3 -c '
import fcntl, sys
lock = open("/var/lib/dpkg/lock-frontend", "w")
fcntl.lockf(lock, fcntl.LOCK_EX)
print("held", flush=True)
sys.stdin.read()
'
}
lock_held=yes
read -r -t 120 held <&"${HOLDER[0]}" && [ "$held" = held ] || fail "the lock could not be taken"

(
  PATH="$folder/bin:$PATH"
  VARDELLE_PACKAGES=("$probe")
  ensure_packages
) >"$folder/ensure.log" 2>&1 &
ensure_pid=$!

deadline=$((SECONDS + 120))
until grep -qs 'Waiting for cache lock' "$folder/ensure.log" || ! kill -0 "$ensure_pid" 2>/dev/null ||
  [ "$SECONDS" -ge "$deadline" ]; do
  sleep 0.1
done
grep -q 'Waiting for cache lock' "$folder/ensure.log" ||
  fail "ensure_packages did not wait for the lock:"$'\n'"$(cat "$folder/ensure.log")"

release_lock
status=0
wait "$ensure_pid" || status=$?
ensure_pid=""
[ "$status" -eq 0 ] ||
  fail "ensure_packages failed once the lock was free:"$'\n'"$(cat "$folder/ensure.log")"
dpkg_knows "$probe_name" || fail "ensure_packages did not install $probe_name"
if grep -v -e '-o DPkg::Lock::Timeout=300' "$folder/apt-calls"; then
  fail "the apt-get calls above went without the lock time-out"
fi
echo "passed: ensure_packages waited for the dpkg lock and installed $probe_name once it was free"
