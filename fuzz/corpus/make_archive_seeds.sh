#!/usr/bin/env bash
# Makes the seed archives of fuzz/corpus/archive: small real gzip + tar files, a normal update
# tree and the hostile shapes the extractor must refuse or defuse. Needs GNU tar, bsdtar
# (libarchive-tools), gzip and python3. Run from anywhere; rewrites the folder's seeds.
# fuzz/archive_fuzz.cpp watches the absolute path /tmp/lumenote-archive-escape, and everything
# below its root, which the relative climbs here (../../../) cannot leave.
set -euo pipefail

out=$(cd "$(dirname "$0")" && pwd)/archive
work=$(mktemp -d)
trap 'chmod -R u+rwx "$work"; rm -rf "$work"' EXIT
mkdir -p "$out"
rm -f "$out"/*.tar.gz "$out"/*.bin
cd "$work"
escape=tmp/lumenote-archive-escape   # absolute, or climbed to from the scratch folder
# Fixed times and owners, so the seeds come out the same on every run.
tar_opts=(--owner=0 --group=0 --numeric-owner --mtime=@1700000000 --sort=name)

fresh() { rm -rf app && mkdir -p app/bin app/lib/inner && printf 'run\n' > app/bin/run &&
          printf 'lib\n' > app/lib/libx.so.1 && printf 'deep\n' > app/lib/inner/data.txt; }

# A normal tree: folders, files, an executable, a link inside, a hard link inside.
fresh
chmod 755 app/bin/run
ln -s libx.so.1 app/lib/libx.so
ln app/lib/libx.so.1 app/lib/libx-copy.so.1
tar "${tar_opts[@]}" -I "gzip -n" -cf "$out/normal.tar.gz" app

# Entries that climb out with "..", directly and inside a longer path.
fresh
bsdtar -czf "$out/dotdot.tar.gz" -P -s ",^app/bin/run\$,app/../../../$escape," app
bsdtar -czf "$out/dotdot-inner.tar.gz" -P -s ",^app/lib/inner/data.txt\$,app/lib/inner/../../../../../$escape," app

# An absolute path, as the whole path and after the top-level folder.
bsdtar -czf "$out/absolute.tar.gz" -P -s ",^app/bin/run\$,/$escape," app
bsdtar -czf "$out/absolute-top.tar.gz" -P -s ",^app,/app," app

# A link that leads out, then a file written through it; and a link to a folder inside first
# replaced by one leading out.
fresh
ln -s ../../../tmp app/out
mkdir -p app/through && printf 'escaped\n' > app/through/lumenote-archive-escape
bsdtar -czf "$out/link-then-file.tar.gz" -P -s ',^app/through,app/out,' app/out app/through/lumenote-archive-escape
rm -rf app/through app/out
ln -s /tmp app/lib-out
bsdtar -czf "$out/link-absolute-then-file.tar.gz" -P -s ',^app/bin/run$,app/lib-out/lumenote-archive-escape,' \
  app/lib-out app/bin/run

# Hard links whose target lies outside, or was never unpacked.
fresh
ln app/bin/run app/bin/run-link
bsdtar -czf "$out/hardlink-out.tar.gz" -P -s ",^app/bin/run\$,app/../../../$escape,rH" app/bin/run app/bin/run-link
bsdtar -czf "$out/hardlink-absolute.tar.gz" -P -s ',^app/bin/run$,/etc/passwd,rH' app/bin/run app/bin/run-link

# Set-user-ID, set-group-ID and sticky bits.
fresh
chmod 4755 app/bin/run
chmod 2755 app/lib
chmod 1777 app/lib/inner
tar "${tar_opts[@]}" -I "gzip -n" -cf "$out/setuid.tar.gz" app
chmod 755 app/lib app/lib/inner

# Other refused shapes: two top-level folders, a FIFO, a file at the top, no entries.
fresh
mkdir other && printf 'x\n' > other/x
tar "${tar_opts[@]}" -I "gzip -n" -cf "$out/two-tops.tar.gz" app other
mkfifo app/pipe
tar "${tar_opts[@]}" -I "gzip -n" -cf "$out/fifo.tar.gz" app
rm app/pipe
printf 'lone\n' > lone.txt
tar "${tar_opts[@]}" -I "gzip -n" -cf "$out/top-file.tar.gz" lone.txt
tar "${tar_opts[@]}" -I "gzip -n" -cf "$out/empty.tar.gz" -T /dev/null

# A header claiming a huge size, a header with a bad checksum, a truncated gzip stream, a tar
# that is not compressed.
tar "${tar_opts[@]}" -cf normal.tar app
python3 - normal.tar <<'PY'
import gzip, sys
data = bytearray(open(sys.argv[1], 'rb').read())
def header_offsets(data):
    at = 0
    while at + 512 <= len(data) and any(data[at:at + 512]):
        yield at
        size = int(data[at + 124:at + 136].rstrip(b'\0 ') or b'0', 8)
        at += 512 + (size + 511) // 512 * 512
def set_checksum(data, at):
    data[at + 148:at + 156] = b' ' * 8
    data[at + 148:at + 156] = b'%06o\0 ' % sum(data[at:at + 512])
def write(name, blob):
    with open(name, 'wb') as out:
        out.write(gzip.compress(bytes(blob), mtime=0))
files = [at for at in header_offsets(data) if data[at + 156] in (0, ord('0'))]
huge = bytearray(data)
huge[files[0] + 124:files[0] + 136] = b'77777777777\0'
set_checksum(huge, files[0])
write('huge-size.tar.gz', huge)
binary = bytearray(data)  # base-256 size field, the largest it can say
binary[files[0] + 124:files[0] + 136] = b'\xff' * 12
set_checksum(binary, files[0])
write('huge-size-base256.tar.gz', binary)
bad = bytearray(data)
bad[files[0] + 148:files[0] + 156] = b'0000000\0'
write('bad-checksum.tar.gz', bad)
PY
mv huge-size.tar.gz huge-size-base256.tar.gz bad-checksum.tar.gz "$out/"
head -c 200 "$out/normal.tar.gz" > "$out/truncated.tar.gz"
cp normal.tar "$out/not-compressed.bin"
printf 'not an archive at all\n' | gzip -n > "$out/gzip-of-text.tar.gz"
ls "$out"
