#!/usr/bin/env bash
# A build configured with the public test key must fail, whatever its build type and however
# the key file's text is dressed (another comment line, the test key's bytes under another key
# identifier), with a message that says why and what to do; the same build with the test key
# explicitly allowed, or with another key, configures. Only the core library is configured (no
# client, tests or benchmarks), so a run takes a few seconds.
set -uo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0

configure() {  # NAME ARGS...
  local name=$1
  shift
  cmake -S "$source_dir" -B "$work/$name" -G Ninja -DLUMENOTE_GTK=OFF \
        -DLUMENOTE_TESTS=OFF -DLUMENOTE_BENCH=OFF -DLUMENOTE_FUZZ=OFF "$@" >"$work/$name.log" 2>&1
}

key_setting() {  # COMMENT KEY_LINE: the setting's value for a key file of these two lines
  printf '%s\n%s\n' "$1" "$2" | base64 -w0
}
test_line=$(sed -n 2p "$source_dir/tests/data/keys/test.pub")
# The test key's algorithm and bytes under another key identifier.
base64 -d <<<"$test_line" >"$work/test-key.bin"
test_bytes_other_id=$({ head -c 2 "$work/test-key.bin"; printf '\001\002\003\004\005\006\007\010'
                        tail -c 32 "$work/test-key.bin"; } | base64 -w0)
other_key=$(key_setting "untrusted comment: minisign public key 0000000000000001" \
                        "RWQBAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA")

refused_rows=(
  "release:-DCMAKE_BUILD_TYPE=Release"
  "debug:-DCMAKE_BUILD_TYPE=Debug"
  "no build type:-DCMAKE_BUILD_TYPE="
  "another comment line:-DLUMENOTE_UPDATER_PUBLIC_KEY=$(key_setting "untrusted comment: our release key" "$test_line")"
  "another key identifier:-DLUMENOTE_UPDATER_PUBLIC_KEY=$(key_setting "untrusted comment: x" "$test_bytes_other_id")"
)
for row in "${refused_rows[@]}"; do
  name=${row%%:*}
  if configure "${name// /_}" "${row#*:}"; then
    echo "FAIL: $name: a build with the test key configured" >&2
    status=1
  elif ! grep -q "LUMENOTE_UPDATER_PUBLIC_KEY is the public test key" "$work/${name// /_}.log"; then
    echo "FAIL: $name: the refusal does not say why:" >&2
    cat "$work/${name// /_}.log" >&2
    status=1
  fi
done

accepted_rows=(
  "allowed:-DLUMENOTE_ALLOW_TEST_KEY=ON"
  "another key:-DLUMENOTE_UPDATER_PUBLIC_KEY=$other_key"
)
for row in "${accepted_rows[@]}"; do
  name=${row%%:*}
  if ! configure "${name// /_}" -DCMAKE_BUILD_TYPE=Release "${row#*:}"; then
    echo "FAIL: $name: the release build did not configure" >&2
    cat "$work/${name// /_}.log" >&2
    status=1
  fi
done
[[ $status == 0 ]] && echo "test key refusal: ok"
exit $status
