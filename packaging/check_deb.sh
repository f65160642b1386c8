#!/usr/bin/env bash
# Checks the .deb of a built client against Debian's rules (CTest label "packaging"):
#   1. packs it (cpack -G DEB into a temporary folder);
#   2. checks that it holds exactly the install root under /opt/<package> (as `cmake --install`
#      lays it out), the links from /usr to the root's program, desktop entry, icons, metadata
#      and manual page, and Debian's own files: the copyright file (machine-readable), the
#      changelog and the lintian overrides;
#   3. runs lintian on it showing every tag (--pedantic, --display-info, --display-experimental)
#      and fails on any tag that the package's overrides do not cover. An override that no
#      longer matches anything fails too: lintian reports it (unused-override).
# Usage: check_deb.sh <build dir> <package name> <.deb file name>
set -euo pipefail

build=$1 package=$2 deb_name=$3
root=/opt/$package

work=$(mktemp -d "${TMPDIR:-/tmp}/lumenote-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
step() { echo "-- $*"; }

command -v lintian >/dev/null || fail "lintian is not installed (scripts/deps installs it)"

# --- 1. the package ---------------------------------------------------------------------------
step "packing the .deb"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log" >&2
  fail "cpack -G DEB failed"
}
deb=$work/package/$deb_name
[[ -f $deb ]] || fail "cpack made no $deb_name: $(ls "$work/package")"

# --- 2. its files -----------------------------------------------------------------------------
cmake --install "$build" --prefix "$work/root" --component client >/dev/null
layout=$(cd "$work/root" && find . ! -type d | sed 's|^\./||' | sort)
expected=$(
  sed "s|^|.$root/|" <<<"$layout"
  # The places the system looks in, linked to the root (packaging/deb_links.cmake).
  grep -E '^(bin/|share/applications/.*\.desktop$|share/icons/|share/metainfo/.*\.xml$|share/man/man1/.*\.1\.gz$)' \
    <<<"$layout" | sed "s|.*|./usr/& -> $root/&|"
  printf '%s\n' "./usr/share/doc/$package/changelog.Debian.gz" "./usr/share/doc/$package/copyright" \
    "./usr/share/lintian/overrides/$package"
)
expected=$(sort <<<"$expected")
# Every entry but folders: its path, and for a link " -> " and its target.
actual=$(dpkg-deb --fsys-tarfile "$deb" | tar -tvf - | awk '$1 !~ /^d/ {$1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print}' | sort)
if [[ $actual != "$expected" ]]; then
  diff <(echo "$expected") <(echo "$actual") >&2 || true
  fail "the .deb does not hold exactly the install root, its links and Debian's files (diff: expected, packed)"
fi
dpkg-deb --fsys-tarfile "$deb" | tar -xf - -C "$work" "./usr/share/doc/$package"
head -n1 "$work/usr/share/doc/$package/copyright" |
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not in the machine-readable format"
changelog_head=$(gzip -dc "$work/usr/share/doc/$package/changelog.Debian.gz" | head -n1)
version=$(dpkg-deb --field "$deb" Version)
[[ $changelog_head == "$package ($version) "* ]] ||
  fail "the changelog's first entry is not $package $version: $changelog_head"

# --- 3. lintian -------------------------------------------------------------------------------
step "lintian --pedantic --display-info --display-experimental"
set +e
lintian --pedantic --display-info --display-experimental --fail-on error,warning,info,pedantic,experimental \
  "$deb" >"$work/lintian.log" 2>&1
status=$?
set -e
cat "$work/lintian.log"
if grep -E '^[EWIPX]: ' "$work/lintian.log" >/dev/null || ((status != 0)); then
  fail "lintian reports tags the package does not override (packaging/lintian-overrides.in), exit status $status"
fi
echo "the .deb holds the install root and Debian's files, and lintian reports nothing"
