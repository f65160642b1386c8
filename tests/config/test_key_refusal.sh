#!/usr/bin/env bash
# A release build configured with the public test key must fail with a message that says why
# and what to do; the same build with the test key explicitly allowed, or with another key,
# configures. Only the core library is configured (no client, tests or benchmarks), so a run
# takes a few seconds.
set -uo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0

configure() {  # NAME ARGS...
  local name=$1
  shift
  cmake -S "$source_dir" -B "$work/$name" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMENOTE_GTK=OFF \
        -DLUMENOTE_TESTS=OFF -DLUMENOTE_BENCH=OFF -DLUMENOTE_FUZZ=OFF "$@" >"$work/$name.log" 2>&1
}

if configure refused; then
  echo "FAIL: a release build with the test key configured" >&2
  status=1
elif ! grep -q "LUMENOTE_UPDATER_PUBLIC_KEY is the public test key" "$work/refused.log"; then
  echo "FAIL: the refusal does not say why:" >&2
  cat "$work/refused.log" >&2
  status=1
fi
other_key=$(printf 'untrusted comment: minisign public key 0000000000000001\nRWQBAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n' | base64 -w0)
for row in "allowed:-DLUMENOTE_ALLOW_TEST_KEY=ON" "another key:-DLUMENOTE_UPDATER_PUBLIC_KEY=$other_key"; do
  name=${row%%:*}
  if ! configure "${name// /_}" "${row#*:}"; then
    echo "FAIL: $name: the release build did not configure" >&2
    cat "$work/${name// /_}.log" >&2
    status=1
  fi
done
[[ $status == 0 ]] && echo "test key refusal: ok"
exit $status
