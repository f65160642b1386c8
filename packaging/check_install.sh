#!/usr/bin/env bash
# Checks the install layout and the update archive of a built client (CTest label
# "packaging"):
#   1. installs the `client` component into a temporary root and checks that the root holds
#      exactly the expected files: the program, desktop entry, icons, metadata, README, marker,
#      manual page, and a translation for each language of po/LINGUAS
#      (share/locale/<language>/LC_MESSAGES/lumenote-desktop.mo, each a gettext catalogue);
#   2. validates the desktop entry (desktop-file-validate, when installed), the AppStream
#      metadata (appstreamcli validate --no-net) and the manual page (man --warnings, as lintian
#      reads it, when man is installed);
#   3. moves the root elsewhere and checks that the program still resolves its libraries and
#      that no installed file names the old root (the root is relocatable);
#   4. packs the update archive (cpack -G TGZ into the temporary folder) and checks that every
#      entry sits under its one top-level folder, named like the archive, with no "./".
# Usage: check_install.sh <build dir> <identifier> <version> <archive name>
set -euo pipefail

build=$1 id=$2 version=$3 archive=$4
program=lumenote-desktop

work=$(mktemp -d "${TMPDIR:-/tmp}/lumenote-packaging.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
step() { echo "-- $*"; }

# --- 1. layout --------------------------------------------------------------------------------
root=$work/first/root
step "installing into $root"
cmake --install "$build" --prefix "$root" --component client >/dev/null

icon_sizes=(32 128 256)
expected=(
  "bin/$program"
  "share/applications/$id.desktop"
  "share/doc/$program/README"
  "share/$program/install-root"
  "share/man/man1/$program.1.gz"
  "share/metainfo/$id.metainfo.xml"
)
for size in "${icon_sizes[@]}"; do
  expected+=("share/icons/hicolor/${size}x${size}/apps/$id.png")
done
# The translations, one catalogue for each language of po/LINGUAS; anything else under
# share/locale is not expected and fails the check below.
translations=()
while IFS= read -r language; do
  translations+=("share/locale/$language/LC_MESSAGES/$program.mo")
done < <(grep -v '^#' "$(dirname "$0")/../po/LINGUAS")
expected+=("${translations[@]}")
expected_list=$(printf '%s\n' "${expected[@]}" | sort)
actual_list=$(cd "$root" && find . ! -type d | sed 's|^\./||' | sort)
if [[ $actual_list != "$expected_list" ]]; then
  diff <(echo "$expected_list") <(echo "$actual_list") >&2 || true
  fail "the install root does not hold exactly the expected files (diff: expected, installed)"
fi
[[ -x $root/bin/$program ]] || fail "bin/$program is not executable"
[[ $(head -n1 "$root/share/$program/install-root") == "$program" ]] ||
  fail "share/$program/install-root does not name $program on its first line"

# Each icon is a PNG of its size (width and height from the IHDR chunk).
for size in "${icon_sizes[@]}"; do
  icon=$root/share/icons/hicolor/${size}x${size}/apps/$id.png
  [[ $(head -c 8 "$icon" | od -An -tx1 | tr -d ' \n') == 89504e470d0a1a0a ]] ||
    fail "$icon is not a PNG"
  read -r width height < <(od -An -j16 -N8 -tu1 "$icon" |
    awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
  [[ $width == "$size" && $height == "$size" ]] ||
    fail "$icon is ${width}x${height}, not ${size}x${size}"
done

# Each translation is a gettext catalogue (its magic number, in either byte order).
for catalogue in "${translations[@]}"; do
  magic=$(head -c 4 "$root/$catalogue" | od -An -tx1 | tr -d ' \n')
  [[ $magic == de120495 || $magic == 950412de ]] || fail "$catalogue is not a gettext catalogue"
done
step "translations: ${#translations[@]}${translations:+ (${translations[*]})}"

# --- 2. metadata ------------------------------------------------------------------------------
desktop=$root/share/applications/$id.desktop
metainfo=$root/share/metainfo/$id.metainfo.xml
grep -qx "Icon=$id" "$desktop" || fail "the desktop entry does not name the icon $id"
grep -qx "Exec=$program" "$desktop" || fail "the desktop entry does not run $program"
if command -v desktop-file-validate >/dev/null; then
  step "desktop-file-validate"
  desktop-file-validate "$desktop" || fail "desktop-file-validate rejects $desktop"
else
  step "desktop-file-validate not installed (desktop-file-utils); desktop entry not validated"
fi

grep -q "<id>$id</id>" "$metainfo" || fail "the metadata's id is not $id"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
  fail "the metadata does not launch $id.desktop"
grep -q "<release version=\"$version\"" "$metainfo" || fail "the metadata has no release $version"
step "appstreamcli validate --no-net"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli rejects $metainfo"

manual=$root/share/man/man1/$program.1.gz
gzip -t "$manual" || fail "$manual is not gzip"
if command -v man >/dev/null; then
  step "man --warnings"
  # As lintian reads a manual page: every warning of groff shows on standard error.
  warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$manual" 2>&1 >/dev/null)
  [[ -z $warnings ]] || fail "the manual page has warnings: $warnings"
  title=$(zcat "$manual" | grep '^\.TH ')
  [[ $title == *"\"$program $version\""* ]] || fail "the manual page's title does not name $program $version: $title"
else
  step "man not installed (man-db); manual page not checked"
fi

# --- 3. relocation ----------------------------------------------------------------------------
moved=$work/elsewhere/another-root
mkdir -p "$(dirname "$moved")"
mv "$root" "$moved"
step "moved the root to $moved"
if grep -rlF "$root" "$moved" >&2; then
  fail "the files above name the install root they were installed to"
fi
if readelf -d "$moved/bin/$program" | grep -E 'RPATH|RUNPATH' >&2; then
  fail "the program carries a library search path"
fi
if ! libraries=$(ldd "$moved/bin/$program"); then
  fail "ldd cannot read the moved program"
fi
if grep 'not found' <<<"$libraries" >&2; then
  fail "the moved program misses libraries"
fi

# --- 4. update archive ------------------------------------------------------------------------
step "packing the update archive"
cpack -G TGZ --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log" >&2
  fail "cpack -G TGZ failed"
}
tarball=$work/package/$archive.tar.gz
[[ -f $tarball ]] || fail "cpack made no $archive.tar.gz: $(ls "$work/package")"
entries=$(tar tzf "$tarball")
if grep -v "^$archive/" <<<"$entries" >&2; then
  fail "the entries above are not under the archive's top-level folder $archive/"
fi
archived_files=$(tar tvzf "$tarball" | awk '$1 !~ /^d/ {print $NF}' | sed "s|^$archive/||" | sort)
if [[ $archived_files != "$expected_list" ]]; then
  diff <(echo "$expected_list") <(echo "$archived_files") >&2 || true
  fail "the archive does not hold exactly the installed layout (diff: expected, archived)"
fi
tar tvzf "$tarball" | grep -q "^-rwx.* $archive/bin/$program\$" ||
  fail "bin/$program is not executable in the archive"

echo "packaging layout and update archive OK"
