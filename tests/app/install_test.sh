#!/usr/bin/env bash
# Installs the program into a fresh prefix and checks what a desktop finds there: the binary, the
# desktop entry and the listing (both validated by the desktop's own tools), the icons, and, under an
# X server, a running window whose class is the one the desktop entry names.
#   install_test.sh BUILD_DIR
set -uo pipefail
build=$1
work=$(mktemp -d)
trap 'kill "${app:-}" "${xvfb:-}" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
prefix=$work/prefix
failed=0
fail() { echo "FAIL: $*"; failed=1; }

cmake --install "$build" --prefix "$prefix" >/dev/null || { echo "FAIL: cmake --install"; exit 1; }

desktop=$(ls "$prefix"/share/applications/*.desktop 2>/dev/null | head -n 1)
[ -n "$desktop" ] || { echo "FAIL: no desktop entry in $prefix/share/applications"; exit 1; }
id=$(basename "$desktop" .desktop)
[ -x "$prefix/bin/quillmark" ] || fail "bin/quillmark missing"
metainfo=$prefix/share/metainfo/$id.metainfo.xml
[ -f "$metainfo" ] || fail "share/metainfo/$id.metainfo.xml missing"
for side in 48 128 256; do
  icon=$prefix/share/icons/hicolor/${side}x${side}/apps/$id.png
  if [ ! -s "$icon" ]; then
    fail "icon ${side}x${side} missing"
  elif command -v file >/dev/null && ! file "$icon" | grep -q "${side} x ${side}"; then
    fail "icon $icon is not ${side} x ${side}: $(file -b "$icon")"
  fi
done

entry() { sed -n "s/^$1=//p" "$desktop" | head -n 1; }
[ "$(entry Name)" = "Quillmark" ] || fail "Name is '$(entry Name)'"
[ "$(entry Exec)" = "quillmark" ] || fail "Exec is '$(entry Exec)'"
[ "$(entry Icon)" = "$id" ] || fail "Icon is '$(entry Icon)', not $id"
[ -n "$(entry 'Name\[zh_CN\]')" ] && [ -n "$(entry 'Comment\[zh_CN\]')" ] || fail "Chinese name or comment missing"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" || fail "metainfo does not launch $id.desktop"
grep -q "<id>$id</id>" "$metainfo" || fail "metainfo id is not $id"
wmclass=$(entry StartupWMClass)
[ -n "$wmclass" ] || fail "StartupWMClass missing"

if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$desktop" || fail "desktop-file-validate"
else
  echo "skipped: desktop-file-validate is not installed (Debian desktop-file-utils)"
fi
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"
else
  echo "skipped: appstreamcli is not installed (Debian appstream)"
fi

if ! command -v Xvfb >/dev/null || ! command -v xwininfo >/dev/null || ! command -v xprop >/dev/null; then
  echo "skipped: the window class check needs Xvfb, xwininfo and xprop (Debian xvfb, x11-utils)"
  exit $failed
fi
# A display of its own, so parallel tests and a desktop of the user's are left alone.
exec 3<> "$work/displayfd"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do
  display=$(head -n 1 "$work/displayfd" 2>/dev/null)
  [ -n "$display" ] && break
  sleep 0.1
done
[ -n "${display:-}" ] || { echo "FAIL: Xvfb did not start"; exit 1; }
mkdir -p "$work/home" "$work/runtime" && chmod 700 "$work/runtime"
env -u QT_QPA_PLATFORM DISPLAY=":$display" HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
  XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/runtime" \
  TMPDIR="$work" "$prefix/bin/quillmark" >"$work/app.log" 2>&1 &
app=$!
seen=""
for _ in $(seq 150); do
  for window in $(DISPLAY=":$display" xwininfo -root -children 2>/dev/null | awk '/^ +0x/ {print $1}'); do
    class=$(DISPLAY=":$display" xprop -id "$window" WM_CLASS 2>/dev/null | sed -n 's/.*= "\([^"]*\)", "\([^"]*\)"/\2/p')
    if [ -n "$class" ]; then seen=$class; break 2; fi
  done
  sleep 0.1
done
if [ -z "$seen" ]; then
  fail "no window with a class appeared; the program said: $(head -c 2000 "$work/app.log")"
elif [ "$seen" != "$wmclass" ]; then
  fail "the window's class is '$seen', the desktop entry says StartupWMClass=$wmclass"
else
  echo "window class $seen matches StartupWMClass"
fi
exit $failed
