#!/usr/bin/env bash
# Times mkload against a plain copy of its output and against the general
# S-record tools, side by side in one run, and prints one Markdown report:
# median wall times and ratios to cp, peak memory, and instructions per input
# byte. Input and output live on tmpfs so that the disk plays no part.
#
#   bash bench/compare.sh            # 16 MiB and 4 KiB images
#   RUNS=50 bash bench/compare.sh    # more runs per command
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
runs=${RUNS:-30}

source .ci/lib.sh
need_packages hyperfine srecord binutils valgrind time python3

build=$root/build-bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DMKLOAD_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j 2 >/dev/null
mkload=$build/mkload

work=$(mktemp -d /dev/shm/mkload-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

head -c $((16 * 1024 * 1024)) /dev/urandom >big.bin
head -c 4096 /dev/urandom >small.bin
# cp copies files the size of mkload's output.
"$mkload" big.bin big.copy-source
"$mkload" small.bin small.copy-source

median_ms() {  # hyperfine JSON file, command index
  python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"][int(sys.argv[2])]; print("%.2f" % (r["median"]*1000))' "$1" "$2"
}

peak_kib() {  # command..., with this script's standard input
  local report
  report=$(mktemp)
  /usr/bin/time -f %M -o "$report" "$@" >/dev/null
  cat "$report"
  rm -f "$report"
}

hyperfine -N --warmup 3 --runs "$runs" --export-json big.json \
  "$mkload big.bin big.s" \
  "cp big.copy-source big.copy" \
  "objcopy -I binary -O srec --srec-len=25 big.bin big.objcopy" \
  "srec_cat big.bin -binary -o big.srec_cat -motorola -address-length=3" >/dev/null

hyperfine -N --warmup 20 --runs $((runs * 10)) --export-json small.json \
  "$mkload small.bin small.s" \
  "cp small.copy-source small.copy" >/dev/null

big_cp=$(median_ms big.json 1)
small_cp=$(median_ms small.json 1)
ratio() { python3 -c "print('%.2f' % ($1 / $2))"; }

echo "## mkload beside cp, objcopy and srec_cat"
echo
echo "$(date -u +%Y-%m-%d), $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), files on tmpfs, $runs runs each (small image: $((runs * 10)))"
echo
echo "| Command | Image | Median wall time | Ratio to cp | Peak memory |"
echo "|---|---|---|---|---|"
names=(mkload cp objcopy srec_cat)
commands=(
  "$mkload big.bin big.s"
  "cp big.copy-source big.copy"
  "objcopy -I binary -O srec --srec-len=25 big.bin big.objcopy"
  "srec_cat big.bin -binary -o big.srec_cat -motorola -address-length=3"
)
for i in 0 1 2 3; do
  ms=$(median_ms big.json "$i")
  # shellcheck disable=SC2086 # the command is split into its words on purpose
  kib=$(peak_kib ${commands[$i]})
  echo "| ${names[$i]} | 16 MiB | $ms ms | $(ratio "$ms" "$big_cp") | $kib KiB |"
done
for i in 0 1; do
  ms=$(median_ms small.json "$i")
  echo "| ${names[$i]} | 4 KiB | $ms ms | $(ratio "$ms" "$small_cp") | |"
done

echo
instructions=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "$mkload" big.bin /dev/null 2>&1 |
  sed -n 's/.*Collected : \([0-9]*\).*/\1/p')
echo "Instructions for the whole process, 16 MiB to /dev/null (callgrind): $instructions, $(python3 -c "print('%.2f' % ($instructions / (16 * 1024 * 1024)))") per input byte"

echo
echo "| Input size | Peak memory, from a file | Peak memory, from standard input |"
echo "|---|---|---|"
for size in 1024 65536 1048576 16777216; do
  head -c "$size" big.bin >sized.bin
  from_file=$(peak_kib "$mkload" sized.bin sized.s)
  from_stdin=$(peak_kib "$mkload" <sized.bin)
  echo "| $size | $from_file KiB | $from_stdin KiB |"
done
