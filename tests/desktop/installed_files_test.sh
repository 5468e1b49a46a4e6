#!/usr/bin/env bash
# installed_files_test.sh BUILD_DIR APP_ID VERSION ICON_SIZES...
# Installs the build into a fresh prefix and checks what lands there: exactly the
# expected files, a desktop entry whose Exec and Icon name installed files, metainfo that
# names the same application and version, PNG icons of the sizes their folders claim, no
# run path back into the build tree, and an installed demo that starts and shows its
# search window with the skin.
set -euo pipefail
build=$1 app_id=$2 version=$3
shift 3
sizes=("$@")

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

cmake --install "$build" --prefix "$prefix" >/dev/null

expected=(
  bin/vardelle
  bin/vardelle-demo
  "share/applications/$app_id.desktop"
  "share/metainfo/$app_id.metainfo.xml"
  "share/icons/hicolor/scalable/apps/$app_id.svg"
)
for size in "${sizes[@]}"; do
  expected+=("share/icons/hicolor/${size}x${size}/apps/$app_id.png")
done
actual=$(cd "$prefix" && find . -type f -printf '%P\n' | sort)
wanted=$(printf '%s\n' "${expected[@]}" | sort)
if [ "$actual" != "$wanted" ]; then
  fail "installed files differ from the expected ones:"
  diff <(echo "$wanted") <(echo "$actual") >&2 || true
fi
for program in bin/vardelle bin/vardelle-demo; do
  [ -x "$prefix/$program" ] || fail "$program is not executable"
  if readelf -d "$prefix/$program" | grep -E 'R(UN)?PATH' | grep -qF "$build"; then
    fail "$program looks for libraries in the build tree"
  fi
done

# The desktop entry's command and icon are what was installed.
desktop="$prefix/share/applications/$app_id.desktop"
entry() { sed -n "s/^$1=//p" "$desktop"; }
exec_line=$(entry Exec)
[ -x "$prefix/bin/${exec_line%% *}" ] || fail "Exec=$exec_line names no installed program"
[ "$(entry Icon)" = "$app_id" ] || fail "Icon=$(entry Icon) is not $app_id"
[ -f "$prefix/share/icons/hicolor/scalable/apps/$(entry Icon).svg" ] ||
  fail "no scalable icon for Icon=$(entry Icon)"

# The metainfo names this application, its desktop entry, its program and this version.
metainfo="$prefix/share/metainfo/$app_id.metainfo.xml"
grep -qF "<id>$app_id</id>" "$metainfo" || fail "metainfo id is not $app_id"
grep -qF "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
  fail "metainfo does not launch $app_id.desktop"
grep -qF "<binary>${exec_line%% *}</binary>" "$metainfo" ||
  fail "metainfo does not provide the program ${exec_line%% *}"
grep -qF "<release version=\"$version\"" "$metainfo" || fail "metainfo has no release $version"

# Each PNG is as large as the folder it sits in says (width and height from its header).
for size in "${sizes[@]}"; do
  png="$prefix/share/icons/hicolor/${size}x${size}/apps/$app_id.png"
  [ -f "$png" ] || continue
  read -r w1 w2 w3 w4 h1 h2 h3 h4 < <(od -An -tu1 -j16 -N8 "$png")
  width=$(((w1 << 24) | (w2 << 16) | (w3 << 8) | w4))
  height=$(((h1 << 24) | (h2 << 16) | (h3 << 8) | h4))
  [ "$width" = "$size" ] && [ "$height" = "$size" ] ||
    fail "${size}x${size} icon is ${width}x${height}"
done

# The installed demo runs from its new place and shows the search window, skinned.
if output=$(cd "$prefix" && timeout 120 "$prefix/bin/vardelle-demo" --quit-when-shown); then
  grep -qxF "search window shown: Vardelle小说下载阅读工具BYKobrith" <<<"$output" ||
    fail "the installed demo showed no search window: $output"
  grep -qxF "skin: applied" <<<"$output" || fail "the installed demo runs without its skin: $output"
else
  fail "the installed demo ended with status $?: $output"
fi

[ "$failures" -eq 0 ]
