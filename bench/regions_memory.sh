#!/usr/bin/env bash
# Peak memory of a run whose fill and checksums cover more than 3 GiB: two
# sparse images (holes, so no disk), fill between and after them, a CRC-32
# stored before its range (so the images are read twice) and a CRC-32C over
# everything stored after it, the records going to /dev/null. Prints the
# maximum resident set size that /usr/bin/time -v reports, and fails when it
# reaches the bound.
#
#   bench/regions_memory.sh [MKLOAD] [BOUND_KIB]
set -euo pipefail

mkload=$(realpath "${1:-build/mkload}")
bound_kib=${2:-4096}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

truncate -s 1G "$work/boot.bin"
truncate -s 1536M "$work/app.bin"
# 0x1000 to 0xCFFFFFFF: 1 GiB of boot, a gap of fill, 1.5 GiB of app and
# fill after it: 3.25 GiB in each range.
cd "$work"
/usr/bin/time -v -o time.txt "$mkload" -o00001000 boot.bin /dev/null --add=app.bin@50000000 \
  --fill=FF@00000000-CFFFFFFF --checksum=crc32:le:00001000-CFFFFFFF@00000000 \
  --checksum=crc32c:be:00000004-end@end
peak_kib=$(sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' time.txt)
seconds=$(sed -n 's/^[[:space:]]*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' time.txt)
echo "peak resident set: $peak_kib KiB (bound $bound_kib KiB), wall clock $seconds"
if ((peak_kib >= bound_kib)); then
  echo "regions_memory: the peak passes the bound" >&2
  exit 1
fi
