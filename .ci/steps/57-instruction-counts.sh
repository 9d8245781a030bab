#!/usr/bin/env bash
# Guards the speed of the conversion by instruction counts, which are exact
# and repeatable where times are not: the whole process converting a 16 MiB
# random image to /dev/null, as S2 records (offset 0) and as S3 records
# (offset 08000000), may take at most
#   x86-64 with AVX2:     2.5 instructions per input byte (callgrind)
#   x86-64 without AVX2:  3.5                              (callgrind)
#   aarch64:              3.5  (qemu-user, tools/count-instructions)
# so that no change sends full records back to a slow path unnoticed. The
# counter is built from the repository's sources and must first count a
# program of known length exactly.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

need_packages g++ gcc cmake make valgrind qemu-user g++-aarch64-linux-gnu python3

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

# Release builds of the program alone.
build() {  # folder, extra cmake arguments...
  local folder=$1
  shift
  cmake -S . -B "$folder" -DCMAKE_BUILD_TYPE=Release -DMKLOAD_BUILD_TESTS=OFF \
    -DMKLOAD_BUILD_BENCHMARKS=OFF "$@" >/dev/null
  cmake --build "$folder" -j 2 --target mkload 2>&1 | tee "$work/build.log"
  if grep -q 'warning:' "$work/build.log"; then
    echo "CI: the build in $folder printed compiler warnings" >&2
    exit 1
  fi
}
build build-counts
build build-counts-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake

image=$work/image.bin
head -c $((16 * 1024 * 1024)) /dev/urandom >"$image"
image_bytes=$(stat -c %s "$image")

if grep -qw avx2 /proc/cpuinfo; then
  x86_limit=2.5 x86_name="x86-64 with AVX2"
else
  x86_limit=3.5 x86_name="x86-64 without AVX2"
fi

failures=0
check() {  # name, limit, offset, instructions
  local name=$1 limit=$2 offset=$3 instructions=$4 per_byte
  per_byte=$(python3 -c "print('%.2f' % ($instructions / $image_bytes))")
  if python3 -c "import sys; sys.exit(0 if $instructions <= $limit * $image_bytes else 1)"; then
    echo "ok: $name, offset $offset: $per_byte instructions per input byte (at most $limit)"
  else
    echo "FAIL: $name, offset $offset: $per_byte instructions per input byte, more than $limit" >&2
    failures=$((failures + 1))
  fi
}

for offset in 0 08000000; do
  # A program that failed or wrote something else would not count as fast.
  build-counts/mkload -o$offset "$image" "$work/native.s"
  qemu-aarch64 build-counts-aarch64/mkload -o$offset "$image" "$work/aarch64.s"
  if ! cmp "$work/native.s" "$work/aarch64.s"; then
    echo "CI: the aarch64 program writes other records than the native one" >&2
    exit 1
  fi

  instructions=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null \
    build-counts/mkload -o$offset "$image" /dev/null 2>&1 |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p')
  check "$x86_name" "$x86_limit" "$offset" "${instructions:-0}"

  instructions=$(count aarch64 build-counts-aarch64/mkload -o$offset "$image" /dev/null)
  check aarch64 3.5 "$offset" "$instructions"
done

if ((failures)); then
  echo "CI: $failures instruction counts over their limits" >&2
  exit 1
fi
echo "instruction counts: done in $SECONDS s"
