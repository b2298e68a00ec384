#!/usr/bin/env bash
# The accessibility walk (AccessibilityTreeTest) once more as assistive technologies meet the
# program: on an X display and a session bus of its own, with the accessibility bus running and
# Qt's bridge to it switched on. The test checks that the bridge is live and reads each tab from
# the bus as well (atspi_tree.py).
#   accessibility_bus_test.sh APP_TESTS_BINARY
set -euo pipefail
tests=$1
launcher=/usr/libexec/at-spi-bus-launcher
for tool in Xvfb dbus-run-session dbus-daemon /usr/bin/python3 "$launcher"; do
  command -v "$tool" >/dev/null || { echo "accessibility_bus_test: $tool is missing (scripts/install-deps)" >&2; exit 1; }
done

work=$(mktemp -d)
xvfb=""
cleanup() {
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The server picks a free display number itself and writes it once it accepts clients, so runs in
# parallel (ctest -j, other sessions) never share or race for a display.
Xvfb -displayfd 3 -screen 0 1440x900x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 200); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb" 2>/dev/null || { cat "$work/xvfb.log" >&2; exit 1; }
  sleep 0.05
done
[ -s "$work/display" ] || { echo "accessibility_bus_test: Xvfb did not start" >&2; exit 1; }

mkdir -m 700 "$work/runtime"
export DISPLAY=":$(tr -d '[:space:]' <"$work/display")"
export XDG_RUNTIME_DIR="$work/runtime"
export QT_QPA_PLATFORM=xcb
# Only the bus this run starts: never one named by the calling environment.
unset AT_SPI_BUS_ADDRESS
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
export QUILLMARK_EXPECT_ACCESSIBILITY_BUS=1
export QUILLMARK_ATSPI_TREE="$(cd "$(dirname "$0")" && pwd)/atspi_tree.py"

# A private session bus; on it the accessibility bus launcher, then the walk.
dbus-run-session -- bash -c '
  "$1" --launch-immediately &
  bus=$!
  "$2" --gtest_filter="AccessibilityTreeTest.*"
  status=$?
  kill "$bus" 2>/dev/null || true
  wait "$bus" 2>/dev/null || true
  exit "$status"
' accessibility-bus "$launcher" "$tests"
