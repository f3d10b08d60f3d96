#!/usr/bin/env bash
# The installed tree, by prefix and by DESTDIR: the launcher in bin/, its desktop entry
# named by the application's identifier, the icons in the hicolor theme under the entry's
# Icon name, and nothing else.
#   install_test.sh <build folder> <desktop-file-validate>
set -euo pipefail
build=$1
validate=$2
id=com.kestovane

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

expected_files() {
  printf '%s\n' bin/kestovane "share/applications/$id.desktop"
  for size in 32x32 128x128 128x128@2 256x256 512x512; do
    echo "share/icons/hicolor/$size/apps/$id.png"
  done
}

check_tree() {  # check_tree <installed prefix>
  local root=$1
  diff <(expected_files | sort) <(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | sort) \
    || fail "installed files differ from the expected ones (< expected, > installed)"
  [[ -x "$root/bin/kestovane" ]] || fail "bin/kestovane is not executable"

  local entry="$root/share/applications/$id.desktop"
  "$validate" "$entry" >"$work/validate.out" 2>&1 || fail "desktop-file-validate: $(cat "$work/validate.out")"
  [[ ! -s "$work/validate.out" ]] || fail "desktop-file-validate: $(cat "$work/validate.out")"
  key() { sed -n "s/^$1=//p" "$entry"; }
  [[ -x "$root/bin/$(key Exec | cut -d' ' -f1)" ]] || fail "Exec=$(key Exec) is not the installed launcher"
  [[ "$(key StartupWMClass)" == "$id" ]] || fail "StartupWMClass=$(key StartupWMClass)"
  [[ "$(key Icon)" == "$id" ]] || fail "Icon=$(key Icon)"
  for size in 32 128 256 512; do
    local icon="$root/share/icons/hicolor/${size}x${size}/apps/$(key Icon).png"
    [[ "$(identify -format '%m %wx%h' "$icon")" == "PNG ${size}x${size}" ]] || fail "$icon is not ${size}x${size}"
  done
  [[ "$(identify -format '%wx%h' "$root/share/icons/hicolor/128x128@2/apps/$id.png")" == "256x256" ]] \
    || fail "the 128x128@2 icon is not 256x256"

  # The installed launcher runs: without a display, and logging off, it says only its level.
  local out
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work/home" XDG_DATA_HOME="$work/home/data" \
        timeout 60 "$root/bin/kestovane") || fail "the installed launcher ended with $?"
  [[ "$out" == "L: OFF" ]] || fail "the installed launcher said: $out"
}

cmake --install "$build" --prefix "$work/prefix" >/dev/null
check_tree "$work/prefix"

DESTDIR="$work/stage" cmake --install "$build" --prefix /usr/local >/dev/null
check_tree "$work/stage/usr/local"
echo "PASS"
