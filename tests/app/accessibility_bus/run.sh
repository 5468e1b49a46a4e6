#!/usr/bin/env bash
# run.sh DEMO [SCRIPT]: runs SCRIPT (search_by_bus.py unless given) against DEMO in an X
# server of its own (Xvfb) and a D-Bus session of its own, with Qt's AT-SPI bridge on. Both
# go when the script ends, however it ends; a run that hangs is stopped after 280 seconds.
set -euo pipefail
demo=$1
here=$(cd "$(dirname "$0")" && pwd)
script=${2:-$here/search_by_bus.py}

missing=()
for tool in xvfb-run dbus-run-session /usr/libexec/at-spi-bus-launcher; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
# Debian's Python: pyatspi and Xlib come as its packages.
/usr/bin/python3 -c 'import pyatspi, Xlib' 2>/dev/null || missing+=(python3-pyatspi python3-xlib)
if [ ${#missing[@]} -gt 0 ]; then
  echo "missing: ${missing[*]} (scripts/lib.sh installs them)" >&2
  exit 1
fi

export QT_QPA_PLATFORM=xcb
# libxkbcommon-x11 hands strndup atom names that are not NUL-terminated: bounded by the
# length, so correct, but strict string checks of a sanitized demo would stop on it.
if [ -n "${ASAN_OPTIONS:-}" ]; then
  export ASAN_OPTIONS="${ASAN_OPTIONS//strict_string_checks=1/strict_string_checks=0}"
fi
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
export NO_AT_BRIDGE=0
unset DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS DISPLAY

# xvfb-run stops its server when the command ends; dbus-run-session its bus (and with it
# the accessibility bus, which follows the session's). The script inside kills the demo
# whatever happens; timeout is the last resort for a hang outside it.
timeout --kill-after=10 280 \
  xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
  env PYTHONPATH="$here" dbus-run-session -- /usr/bin/python3 "$script" "$demo"
