#!/usr/bin/env bash
# Times mkload against a plain copy of its output and against the general
# S-record tools, side by side in one run, and prints one Markdown report:
# median wall times and ratios to cp, peak memory, and instructions per input
# byte on each processor. Input and output live on tmpfs so that the disk
# plays no part.
#
#   bash bench/compare.sh                 # 16 MiB and 4 KiB images
#   RUNS=50 bash bench/compare.sh         # more runs per command
#   BASELINE=main bash bench/compare.sh   # instructions of a revision beside these
#
# Instructions are counted for the whole process converting the 16 MiB image
# to /dev/null: by callgrind on this x86-64 processor (with AVX2 if it has
# it), and for x86-64 with SSE2 only, aarch64, armhf, i686 and s390x by the
# project's own counter in tools/count-instructions, built here, which counts
# under qemu-user the programs cross-built with Debian's compilers.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
runs=${RUNS:-30}

source .ci/lib.sh
need_packages hyperfine srecord binutils valgrind time python3 gcc cmake make qemu-user \
  g++-aarch64-linux-gnu g++-arm-linux-gnueabihf g++-i686-linux-gnu g++-s390x-linux-gnu
cmake -S tools/count-instructions -B "$root/build-counter" >/dev/null
cmake --build "$root/build-counter" >/dev/null
counter=$root/build-counter/count-instructions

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

# The program for every processor, from a source tree, into build folders
# named after `prefix`: native, then cross-built (no toolchain file needed).
cross_processors=(aarch64 arm i686 s390x)
declare -A triple=([aarch64]=aarch64-linux-gnu [arm]=arm-linux-gnueabihf
  [i686]=i686-linux-gnu [s390x]=s390x-linux-gnu)
declare -A qemu=([aarch64]=aarch64 [arm]=arm [i686]=i386 [s390x]=s390x)
build_all() {  # source, prefix
  local processor
  cmake -S "$1" -B "$2-native" -DCMAKE_BUILD_TYPE=Release -DMKLOAD_BUILD_TESTS=OFF \
    -DMKLOAD_BUILD_BENCHMARKS=OFF >/dev/null
  cmake --build "$2-native" -j 2 --target mkload >/dev/null
  for processor in "${cross_processors[@]}"; do
    cmake -S "$1" -B "$2-$processor" -DCMAKE_BUILD_TYPE=Release -DMKLOAD_BUILD_TESTS=OFF \
      -DMKLOAD_BUILD_BENCHMARKS=OFF -DCMAKE_SYSTEM_NAME=Linux \
      -DCMAKE_SYSTEM_PROCESSOR="$processor" -DCMAKE_CXX_COMPILER="${triple[$processor]}-g++" >/dev/null
    cmake --build "$2-$processor" -j 2 --target mkload >/dev/null
  done
}

per_byte() { python3 -c "print('%.2f' % ($1 / (16 * 1024 * 1024)))"; }
callgrind_count() {  # program, arguments...
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}
qemu_count() {  # qemu processor, program, arguments...
  local output
  output=$(bash "$counter" "$@")
  sed -n 's/^instructions: //p' <<<"$output"
}
# One row's counts, S2 (offset 0) and S3 (offset 08000000), for the builds of `prefix`.
count_row() {  # row, prefix
  local offset
  for offset in 0 08000000; do
    case $1 in
      avx2) per_byte "$(callgrind_count "$2-native/mkload" -o$offset big.bin /dev/null)" ;;
      sse2) per_byte "$(QEMU_CPU=qemu64 qemu_count x86_64 "$2-native/mkload" -o$offset big.bin /dev/null)" ;;
      *) per_byte "$(qemu_count "${qemu[$1]}" "$2-$1/mkload" -o$offset big.bin /dev/null)" ;;
    esac
  done
}

build_all "$root" "$root/build-bench"
if [ -n "${BASELINE:-}" ]; then
  mkdir "$work/baseline"
  git -C "$root" archive "$BASELINE" | tar -x -C "$work/baseline"
  build_all "$work/baseline" "$work/build-baseline"
fi

rows=(avx2 sse2 aarch64 arm i686 s390x)
declare -A name=([avx2]="x86-64, AVX2" [sse2]="x86-64, SSE2 only" [aarch64]=aarch64
  [arm]="armhf (ARMv7)" [i686]=i686 [s390x]="s390x (big-endian)")
declare -A counted_by=([avx2]=callgrind [sse2]="qemu-user, -cpu qemu64" [aarch64]=qemu-user
  [arm]=qemu-user [i686]=qemu-user [s390x]=qemu-user)
grep -qw avx2 /proc/cpuinfo || unset 'rows[0]'

echo
echo "### Instructions per input byte, whole process, 16 MiB to /dev/null"
echo
if [ -n "${BASELINE:-}" ]; then
  echo "| Processor | Counted by | S2, $BASELINE | S2, now | S3, $BASELINE | S3, now |"
  echo "|---|---|---|---|---|---|"
else
  echo "| Processor | Counted by | S2 | S3 |"
  echo "|---|---|---|---|"
fi
for row in "${rows[@]}"; do
  mapfile -t now < <(count_row "$row" "$root/build-bench")
  if [ -n "${BASELINE:-}" ]; then
    mapfile -t before < <(count_row "$row" "$work/build-baseline")
    echo "| ${name[$row]} | ${counted_by[$row]} | ${before[0]} | ${now[0]} | ${before[1]} | ${now[1]} |"
  else
    echo "| ${name[$row]} | ${counted_by[$row]} | ${now[0]} | ${now[1]} |"
  fi
done

echo
echo "| Input size | Peak memory, from a file | Peak memory, from standard input |"
echo "|---|---|---|"
for size in 1024 65536 1048576 16777216; do
  head -c "$size" big.bin >sized.bin
  from_file=$(peak_kib "$mkload" sized.bin sized.s)
  from_stdin=$(peak_kib "$mkload" <sized.bin)
  echo "| $size | $from_file KiB | $from_stdin KiB |"
done
