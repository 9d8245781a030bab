#!/usr/bin/env bash
# Guards the speed of the conversion by instruction counts, which are exact
# and repeatable where times are not: the whole process converting a 16 MiB
# random image to /dev/null, per input byte, for a few shapes of file:
#                                  x86-64, AVX2   x86-64, SSE2 only   aarch64
#   classic (S2, and S3 at 08000000)   1.93            3.13            1.09
#   16 bytes a record, CR LF, S3       3.5             4.9             3.5
#   32 bytes, S1 (on 64 KiB)           2.5             3.5             2.5
#   32 bytes, CR LF, S2                2.5             3.5             2.5
#   250 bytes, CR LF, S3               2.5             3.5             2.5
#   Intel HEX, 16 bytes a record       2.5             3.5             2.5
#   Intel HEX, 16 bytes, CR LF         2.5             3.5             2.5
#   Intel HEX, 16-bit form (64 KiB)    2.5             3.5             2.5
#   Intel HEX, 32 bytes                1.5             2.5             1.5
#   Intel HEX, 32 bytes, CR LF         1.5             2.5             1.5
# The classic limits are the counts before other shapes came; for those, 2.5
# (3.5 at 16 bytes a record) on x86-64 with AVX2 and on aarch64, and 1.4
# times that with SSE2 alone. Intel HEX, whose records its users take at 16
# and 32 bytes, goes as fast as S-records of those lengths. S1 records address 64 KiB only: theirs is the
# count of a 64 KiB image less that of an empty one, per byte. Counted by
# callgrind on this processor (with the SSE2 limits where it lacks AVX2),
# and by tools/count-instructions under qemu-user: aarch64, and x86-64 as
# qemu's qemu64 processor, which lacks AVX2. So no change sends full records
# of any of these shapes back to a slow path unnoticed. The counter is built
# from the repository's sources and must first count a program of known
# length exactly.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

need_packages g++ gcc cmake make valgrind qemu-user g++-aarch64-linux-gnu python3 libgtest-dev \
  libgmock-dev libbenchmark-dev

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The instruction counter: a qemu-user plugin, built without a warning.
cmake -S tools/count-instructions -B build-counter 2>&1 | tee "$work/counter.log"
cmake --build build-counter 2>&1 | tee -a "$work/counter.log"
if grep -q 'warning:' "$work/counter.log"; then
  echo "CI: the instruction counter's build printed compiler warnings" >&2
  exit 1
fi
counter=build-counter/count-instructions

# count PROCESSOR PROGRAM ARGUMENTS...: the instructions of one run. Fails
# when the run or the count does: assigned on its own, the result ends the
# step then.
count() {
  local output counted
  output=$(bash "$counter" "$@") || { echo "CI: count-instructions $* failed" >&2 && return 1; }
  counted=$(sed -n 's/^instructions: //p' <<<"$output")
  [ -n "$counted" ] || { echo "CI: count-instructions $* printed no count" >&2 && return 1; }
  echo "$counted"
}

# Two instructions round the loop, one before and three to exit: 2 * LOOPS + 4.
for loops in 1 1000000; do
  aarch64-linux-gnu-gcc -nostdlib -static -DLOOPS=$loops -o "$work/known-loop" \
    tools/count-instructions/known-loop-aarch64.S
  counted=$(count aarch64 "$work/known-loop")
  if [ "$counted" != $((2 * loops + 4)) ]; then
    echo "CI: the counter counts $counted instructions for a program of $((2 * loops + 4))" >&2
    exit 1
  fi
  echo "ok: the counter counts the $((2 * loops + 4)) instructions of a known program"
done

# The programs of the README's build and of the aarch64 cross-build, shared
# with the other steps.
build_tree build mkload
build_tree build-aarch64 mkload

image=$work/image.bin
head -c $((16 * 1024 * 1024)) /dev/urandom >"$image"
# S1 records end at FFFF.
small_image=$work/small.bin
head -c $((64 * 1024)) "$image" >"$small_image"
empty_image=$work/empty.bin
: >"$empty_image"

have_avx2=$(grep -qw avx2 /proc/cpuinfo && echo yes || echo no)

failures=0

callgrind_count() {  # program, arguments...
  local counted
  counted=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p')
  [ -n "$counted" ] || { echo "CI: callgrind counted nothing for $*" >&2 && return 1; }
  echo "$counted"
}

# instructions PROCESSOR IMAGE OPTIONS...: the count of converting IMAGE to
# /dev/null; PROCESSOR is avx2 (callgrind here), sse2 or aarch64.
instructions() {
  local processor=$1 input=$2
  shift 2
  case $processor in
    native) callgrind_count build/mkload "$@" "$input" /dev/null ;;
    sse2) QEMU_CPU=qemu64 count x86_64 build/mkload "$@" "$input" /dev/null ;;
    aarch64) count aarch64 build-aarch64/mkload "$@" "$input" /dev/null ;;
  esac
}

# A shape: its name, the limits on x86-64 with AVX2, with SSE2 alone and on
# aarch64, and mkload's options.
shape() {
  local name=$1 avx2_limit=$2 sse2_limit=$3 aarch64_limit=$4
  shift 4
  local input=$image small=no
  case " $* " in *" --address-bytes=2 "*) input=$small_image small=yes ;; esac
  local bytes
  bytes=$(stat -c %s "$input")

  # A program that failed or wrote something else would not count as fast.
  build/mkload "$@" "$input" "$work/native.s"
  qemu-aarch64 build-aarch64/mkload "$@" "$input" "$work/aarch64.s"
  if ! cmp "$work/native.s" "$work/aarch64.s"; then
    echo "CI: $name: the aarch64 program writes other records than the native one" >&2
    exit 1
  fi

  local native_name="x86-64 with AVX2" native_limit=$avx2_limit
  if [ "$have_avx2" = no ]; then
    native_name="x86-64 without AVX2" native_limit=$sse2_limit
  fi
  local processor limit what counted empty
  for processor in native sse2 aarch64; do
    case $processor in
      native) limit=$native_limit what="$native_name (callgrind)" ;;
      sse2) limit=$sse2_limit what="x86-64, SSE2 only (qemu64)" ;;
      aarch64) limit=$aarch64_limit what=aarch64 ;;
    esac
    counted=$(instructions "$processor" "$input" "$@")
    if [ "$small" = yes ]; then
      empty=$(instructions "$processor" "$empty_image" "$@")
      counted=$((counted - empty))
    fi
    check_count "$name, $what" "$limit" "$counted" "$bytes" "input byte"
  done
}

shape "classic, S2" 1.93 3.13 1.09
shape "classic, S3" 1.93 3.13 1.09 -o08000000
shape "16 bytes, CR LF, S3" 3.5 4.9 3.5 --bytes-per-record=16 --line-end=crlf --address-bytes=4 \
  -o08000000
shape "32 bytes, S1 on 64 KiB" 2.5 3.5 2.5 --bytes-per-record=32 --address-bytes=2
shape "32 bytes, CR LF, S2" 2.5 3.5 2.5 --bytes-per-record=32 --line-end=crlf --address-bytes=3
shape "250 bytes, CR LF, S3" 2.5 3.5 2.5 --bytes-per-record=250 --line-end=crlf \
  --address-bytes=4 -o08000000

shape "Intel HEX, 16 bytes" 2.5 3.5 2.5 --format=ihex -o08000000
shape "Intel HEX, 16 bytes, CR LF" 2.5 3.5 2.5 --format=ihex --line-end=crlf
shape "Intel HEX, 16-bit form on 64 KiB" 2.5 3.5 2.5 --format=ihex --address-bytes=2
shape "Intel HEX, 32 bytes" 1.5 2.5 1.5 --format=ihex --bytes-per-record=32 -o08000000
shape "Intel HEX, 32 bytes, CR LF" 1.5 2.5 1.5 --format=ihex --bytes-per-record=32 \
  --line-end=crlf

if ((failures)); then
  echo "CI: $failures instruction counts over their limits" >&2
  exit 1
fi
echo "instruction counts: done in $SECONDS s"
