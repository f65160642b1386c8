#!/usr/bin/env bash
# Every text the sources mark for translation is in po/lumenote-desktop.pot, and every
# language of po/LINGUAS translates all of them (nothing missing, nothing fuzzy), so no
# Chinese user meets an English word the translators never saw. Also: every source file that
# marks texts is listed in po/POTFILES.
set -euo pipefail
root=$1
cd "$root"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mapfile -t sources < <(grep -v '^#' po/POTFILES)
status=0
while IFS= read -r file; do
  if ! printf '%s\n' "${sources[@]}" | grep -qx "$file"; then
    echo "$file marks texts for translation (i18n::tr or i18n::noop) but is not in po/POTFILES"
    status=1
  fi
done < <(grep -rlE 'i18n::(tr|noop)\(|\bnoop\("' src --include='*.cpp' | sort)

xgettext --language=C++ --from-code=UTF-8 --keyword=tr --keyword=noop --add-comments=TRANSLATORS: \
  --package-name=lumenote-desktop --msgid-bugs-address=packages@example.com --no-location --sort-output \
  -o "$work/fresh.pot" "${sources[@]}"
msgids() { msgcat --no-location --sort-output "$1" | grep -v '^"POT-Creation-Date' | sed -n '/^msgid/,$p'; }
if ! diff <(msgids "$work/fresh.pot" | grep -E '^(msgid|msgctxt)') \
          <(msgids po/lumenote-desktop.pot | grep -E '^(msgid|msgctxt)') > "$work/diff"; then
  echo "po/lumenote-desktop.pot is out of date (cmake --build <build> --target pot, then msgmerge):"
  cat "$work/diff"
  status=1
fi

while IFS= read -r language; do
  po=po/$language.po
  if ! msgcmp "$po" "$work/fresh.pot" 2> "$work/cmp"; then
    echo "$po lacks texts:"; cat "$work/cmp"; status=1
  fi
  stats=$(LC_ALL=C msgfmt --check --statistics -o /dev/null "$po" 2>&1)
  if [[ $stats == *fuzzy* || $stats == *untranslated* ]]; then
    echo "$po is not complete: $stats"; status=1
  fi
done < <(grep -v '^#' po/LINGUAS)
exit $status
