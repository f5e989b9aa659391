#!/usr/bin/env bash
# Installs the build into a fresh folder with `cmake --install` and checks the
# tree a desktop and the program itself will use: the program and its
# bundled skills, the fonts and icons the interface kit reads (through the
# kit's own lookup, run from the installed bin/ folder), the menu entry, the
# icon at every size the theme wants, and the software centre's metainfo.
# Every missing or wrong piece is named; any one fails the test.
#
#   installed-tree-test.sh <build folder> <source folder> <assets check program> <target>...
set -euo pipefail
build=$1 source=$2 checker=$3
shift 3
app_id=ai.quoril.oru
icon_sizes=(16 24 32 48 64 128 256 512)

problems=0
problem() {
  echo "install test: $*" >&2
  problems=$((problems + 1))
}

for tool in desktop-file-validate appstreamcli python3; do
  command -v "$tool" >/dev/null 2>&1 || {
    echo "install test: $tool is missing (scripts/packages.txt names its package; scripts/install-deps installs it)" >&2
    exit 1
  }
done

# What is installed must be current: bring those targets up to date first.
cmake --build "$build" ${ORU_TEST_JOBS:+-j "$ORU_TEST_JOBS"} --target "$@" >/dev/null

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
if ! log=$(cmake --install "$build" --prefix "$prefix" 2>&1); then
  echo "$log" >&2
  echo "install test: cmake --install failed" >&2
  exit 1
fi

# ---- the program and the skills that come with it
[[ -x "$prefix/bin/oru" && -f "$prefix/bin/oru" ]] || problem "bin/oru is not installed as a program"
if [[ -d "$prefix/share/oru/skills" ]]; then
  diff -r "$source/resources/skills" "$prefix/share/oru/skills" >&2 ||
    problem "share/oru/skills differs from resources/skills (above)"
else
  problem "share/oru/skills is not installed"
fi

# ---- the device link's helper
# With the network packages it loads beside it.
[[ -f "$prefix/share/oru/link/oru-link-worklet.js" ]] || problem "share/oru/link/oru-link-worklet.js is not installed"
[[ -f "$prefix/share/oru/link/node_modules/hyperdht/package.json" ]] ||
  problem "share/oru/link/node_modules lacks hyperdht"
[[ ! -e "$prefix/share/oru/link/node_modules/@hyperswarm/testnet" ]] ||
  problem "share/oru/link/node_modules holds the tests' @hyperswarm/testnet"

# ---- the kit's fonts and icons, with their licences
assets="$prefix/share/oru/assets"
for package in geist lucide-static; do
  compgen -G "$assets/$package/LICENSE*" >/dev/null || problem "the licence of $package is not installed in $assets/$package"
done
for folder in geist/dist/fonts/geist-sans geist/dist/fonts/geist-mono; do
  compgen -G "$assets/$folder/*.ttf" >/dev/null || problem "no font file in $assets/$folder"
done
compgen -G "$assets/lucide-static/icons/*.svg" >/dev/null || problem "no icon in $assets/lucide-static/icons"
# Only what the kit reads, and the licences.
if [[ -d "$assets" ]]; then
  while IFS= read -r extra; do
    problem "unexpected file in the assets: ${extra#"$prefix"/}"
  done < <(find "$assets" -type f ! -path '*/geist/dist/fonts/geist-sans/*.ttf' \
    ! -path '*/geist/dist/fonts/geist-mono/*.ttf' ! -path '*/lucide-static/icons/*.svg' \
    ! -path "$assets/geist/LICENSE*" ! -path "$assets/lucide-static/LICENSE*")
fi
# The lookup the installed program makes, from its own folder, with nothing
# pointing it elsewhere and a current folder outside any work tree.
checker_name=$(basename "$checker")
cp "$checker" "$prefix/bin/$checker_name"
(cd / && env -u ORU_ASSETS_DIR "$prefix/bin/$checker_name" "$prefix") ||
  problem "the kit, looking from the installed bin/ folder, does not find exactly the assets it reads (above)"
rm -f "$prefix/bin/$checker_name"

# ---- PNG files: "<path> <size>" per line in, one line per problem out
png_problems() {
  python3 -c '
import struct, sys
for line in sys.stdin:
    path, size = line.rsplit(" ", 1)
    size = int(size)
    try:
        with open(path, "rb") as f:
            head = f.read(24)
    except OSError as e:
        print(f"{path}: {e.strerror}")
        continue
    if len(head) < 24 or head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        print(f"{path}: not a PNG file")
        continue
    width, height = struct.unpack(">II", head[16:24])
    if (width, height) != (size, size):
        print(f"{path}: {width}x{height}, not {size}x{size}")
'
}

# ---- the menu entry
desktop="$prefix/share/applications/$app_id.desktop"
entry_key() { # the value of a key in the [Desktop Entry] group
  awk -v key="$1" '/^\[/ { group = $0 } group == "[Desktop Entry]" && index($0, key "=") == 1 {
    print substr($0, length(key) + 2); exit }' "$desktop"
}
if [[ -f "$desktop" ]]; then
  validation=$(desktop-file-validate "$desktop" 2>&1) || problem "desktop-file-validate refuses $desktop: $validation"
  grep -E ': (error|warning):' <<<"$validation" >&2 && problem "desktop-file-validate has warnings (above)"
  # Exec starts the installed program, found on the PATH as a menu finds it.
  exec_line=$(entry_key Exec)
  read -r -a exec_words <<<"$exec_line"
  if [[ ${#exec_words[@]} -eq 0 ]]; then
    problem "the desktop entry has no Exec"
  else
    found=$(PATH="$prefix/bin" command -v "${exec_words[0]}" || true)
    [[ "$found" == "$prefix/bin/oru" ]] ||
      problem "Exec=$exec_line starts '${found:-nothing}', not the installed $prefix/bin/oru"
  fi
  try_exec=$(entry_key TryExec)
  [[ -z "$try_exec" || "$(PATH="$prefix/bin" command -v "$try_exec" || true)" == "$prefix/bin/oru" ]] ||
    problem "TryExec=$try_exec is not the installed program"
  # Icon names a theme icon that is installed in hicolor at every size.
  icon=$(entry_key Icon)
  if [[ -z "$icon" || "$icon" == */* ]]; then
    problem "Icon='$icon' is not the name of a theme icon"
  else
    svg="$prefix/share/icons/hicolor/scalable/apps/$icon.svg"
    python3 -c 'import sys, xml.etree.ElementTree as t; sys.exit(t.parse(sys.argv[1]).getroot().tag != "{http://www.w3.org/2000/svg}svg")' \
      "$svg" 2>/dev/null || problem "$svg is not installed or not an SVG drawing"
    while IFS= read -r line; do
      problem "icon $line"
    done < <(for size in "${icon_sizes[@]}"; do
      echo "$prefix/share/icons/hicolor/${size}x${size}/apps/$icon.png $size"
    done | png_problems)
  fi
else
  problem "the desktop entry $desktop is not installed"
fi

# ---- the software centre's metainfo
metainfo="$prefix/share/metainfo/$app_id.metainfo.xml"
if [[ -f "$metainfo" ]]; then
  validation=$(appstreamcli validate --no-net "$metainfo" 2>&1) ||
    problem "appstreamcli validate refuses $metainfo: $validation"
  read -r component_id launchable < <(python3 -c '
import sys, xml.etree.ElementTree as t
root = t.parse(sys.argv[1]).getroot()
print(root.findtext("id", ""), root.findtext("launchable[@type=\"desktop-id\"]", ""))' "$metainfo") || true
  [[ "${component_id:-}" == "$app_id" ]] || problem "the metainfo's id is '${component_id:-}', not $app_id"
  [[ -n "${launchable:-}" && -f "$prefix/share/applications/$launchable" ]] ||
    problem "the metainfo's launchable '${launchable:-}' is no installed desktop entry"
else
  problem "the metainfo $metainfo is not installed"
fi

# ---- the Memory lock's polkit action, the one the program asks with
policy="$prefix/share/polkit-1/actions/$app_id.policy"
if [[ -f "$policy" ]]; then
  own_action=$(sed -n 's/.*kOwnAction = "\([^"]*\)".*/\1/p' "$source/oru/Memory/Store/OwnerCheck.h")
  read -r action_id active < <(python3 -c '
import sys, xml.etree.ElementTree as t
action = t.parse(sys.argv[1]).getroot().find("action")
print(action.get("id", "") if action is not None else "",
      action.findtext("defaults/allow_active", "") if action is not None else "")' "$policy") || true
  [[ -n "$own_action" && "${action_id:-}" == "$own_action" ]] ||
    problem "the polkit policy's action is '${action_id:-}', not the program's '$own_action'"
  [[ "${active:-}" == auth_self ]] ||
    problem "the polkit action asks '${active:-}' of an active session, not auth_self (the owner's own password)"
else
  problem "the polkit policy $policy is not installed"
fi

if ((problems)); then
  echo "install test: $problems problem(s) in the installed tree" >&2
  exit 1
fi
echo "install test: the installed tree in $prefix is complete"
