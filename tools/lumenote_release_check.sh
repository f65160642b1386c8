#!/bin/sh
# lumenote-release end to end with the test key, no network: publish an archive, check the
# signature with the tool's own verify and with the minisign tool, check the manifest's shape,
# and the exit status of refused signatures and bad usage.
# usage: lumenote_release_check.sh path/to/lumenote-release path/to/tests/data/keys
tool=$1
keys=$2
failures=0
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# expect STATUS COMMAND...: the exit status of COMMAND, its output in $dir/out and $dir/err.
expect() {
  want=$1
  shift
  "$@" >"$dir/out" 2>"$dir/err"
  status=$?
  [ "$status" = "$want" ] || fail "$* exited with $status, expected $want: $(cat "$dir/err")"
}

archive="$dir/lumenote-desktop-0.2.0-linux-x86_64.tar.gz"
head -c 300000 /dev/urandom >"$archive"

expect 0 "$tool" publish --key "$keys/test.key" --version 0.2.0 --platform linux-x86_64-portable \
  --base-url https://downloads.example.com/desktop/ --notes 'Faster start-up' \
  --pub-date 2026-12-01T09:00:00+08:00 "$archive"
manifest="$dir/latest-linux-x86_64.json"
[ -f "$archive.sig" ] || fail "publish wrote no $archive.sig"
[ -f "$manifest" ] || fail "publish wrote no $manifest"

expect 0 "$tool" verify --pubkey "$keys/test.pub" --signature "$archive.sig" "$archive"
[ "$(cat "$dir/out")" = "Signature verified" ] || fail "verify printed '$(cat "$dir/out")'"
if command -v minisign >/dev/null 2>&1; then
  expect 0 minisign -V -q -p "$keys/test.pub" -m "$archive" -x "$archive.sig"
else
  fail "the minisign tool is not installed"
fi

# The manifest: one entry for the platform given, with the archive's address and the
# signature file's text in base64.
sig_base64=$(base64 -w0 "$archive.sig")
for line in '"version": "0.2.0",' '"notes": "Faster start-up",' \
  '"pub_date": "2026-12-01T09:00:00+08:00",' '"platforms": {' \
  '"linux-x86_64-portable": {' \
  '"url": "https://downloads.example.com/desktop/lumenote-desktop-0.2.0-linux-x86_64.tar.gz",' \
  "\"signature\": \"$sig_base64\""; do
  grep -qF -- "$line" "$manifest" || fail "the manifest lacks $line: $(cat "$manifest")"
done

# A changed archive, a foreign key and a signature made by sign without the release's names are
# refused as the updater would.
printf 'x' >>"$archive"
expect 1 "$tool" verify --pubkey "$keys/test.pub" --signature "$archive.sig" "$archive"
[ "$(cat "$dir/err")" = "lumenote-release verify: The signature verification failed" ] ||
  fail "a changed archive gave '$(cat "$dir/err")'"
expect 0 "$tool" sign --legacy --key "$keys/test.key" --trusted-comment 'legacy check' "$archive"
[ "$(cat "$dir/out")" = "$(base64 -w0 "$archive.sig")" ] || fail "sign printed another value"
expect 1 "$tool" verify --pubkey "$keys/test.pub" --signature "$archive.sig" "$archive"
[ "$(cat "$dir/err")" = "lumenote-release verify: The update is signed without the version and platform it was released for, so it cannot be tied to a release" ] ||
  fail "a signature naming no release gave '$(cat "$dir/err")'"
if command -v minisign >/dev/null 2>&1; then
  expect 0 minisign -V -q -p "$keys/test.pub" -m "$archive" -x "$archive.sig"
fi

# A single-platform manifest from the sign output.
expect 0 "$tool" manifest --version 0.2.0 --url https://downloads.example.com/a.tar.gz \
  --signature-file "$archive.sig" --pub-date 2026-12-01T01:00:00Z
grep -qF "\"signature\": \"$(base64 -w0 "$archive.sig")\"" "$dir/out" ||
  fail "the single-platform manifest lacks the signature: $(cat "$dir/out")"
grep -qF '"platforms"' "$dir/out" && fail "the single-platform manifest has platforms"

# The signature names the release: the trusted comment carries the version and the platform,
# and verify refuses the archive offered as another version or for another platform.
expect 0 "$tool" publish --key "$keys/test.key" --version 0.2.0 --platform linux-x86_64-portable \
  --base-url https://downloads.example.com/desktop "$archive"
sed -n 3p "$archive.sig" | grep -qP '^trusted comment: timestamp:\d+\tfile:[^\t]+\thashed\tversion:0\.2\.0\tplatform:linux-x86_64-portable$' ||
  fail "the trusted comment does not name the release: $(sed -n 3p "$archive.sig")"
expect 0 "$tool" verify --pubkey "$keys/test.pub" --signature "$archive.sig" --version 0.2.0 \
  --platform linux-x86_64-portable "$archive"
expect 1 "$tool" verify --pubkey "$keys/test.pub" --signature "$archive.sig" --version 9.9.9 "$archive"
[ "$(cat "$dir/err")" = "lumenote-release verify: The update is signed as version 0.2.0, but was offered as version 9.9.9" ] ||
  fail "a rollback gave '$(cat "$dir/err")'"
expect 1 "$tool" verify --pubkey "$keys/test.pub" --signature "$archive.sig" --platform linux-aarch64-portable "$archive"
expect 2 "$tool" publish --key "$keys/test.key" --version 0.2.0 --trusted-comment 'version:0.1.0' \
  --platform linux-x86_64-portable --base-url https://downloads.example.com/desktop "$archive"

# A .deb and the archive in one manifest, each signed for its own platform key.
deb="$dir/lumenote-desktop_0.2.0-1_amd64.deb"
head -c 1000 /dev/urandom >"$deb"
expect 0 "$tool" publish --key "$keys/test.key" --version 0.2.0 --base-url https://downloads.example.com/desktop \
  "$archive" "$deb"
arch=$(uname -m)
for line in "\"linux-$arch-portable\": {" "\"linux-$arch-deb\": {" \
  "\"url\": \"https://downloads.example.com/desktop/lumenote-desktop_0.2.0-1_amd64.deb\","; do
  grep -qF -- "$line" "$dir/latest-linux-$arch.json" || fail "the manifest lacks $line: $(cat "$dir/latest-linux-$arch.json")"
done
sed -n 3p "$deb.sig" | grep -qF "platform:linux-$arch-deb" || fail "the .deb is not signed for the deb key"
expect 0 "$tool" verify --pubkey "$keys/test.pub" --signature "$deb.sig" --version 0.2.0 "$deb"
expect 2 "$tool" publish --key "$keys/test.key" --version 0.2.0 --platform x-y --base-url https://a.example "$archive" "$deb"

# Bad usage: exit status 2, nothing signed.
expect 2 "$tool"
expect 2 "$tool" frobnicate
expect 2 "$tool" sign "$archive"
expect 2 "$tool" manifest --version 1.x --url https://a.example/a --signature-file "$archive.sig"
expect 2 "$tool" manifest --version 1.0.0 --url http://a.example/a --signature-file "$archive.sig"
expect 2 "$tool" publish --key "$keys/test.key" --version 0.2.0 --base-url ftp://a.example "$archive"

[ "$failures" = 0 ] || exit 1
echo "all checks passed"
