#!/usr/bin/env bash
# Guards the speed of the checksums by instruction counts, exact and
# repeatable where times are not: bench/checksum_instructions computing each
# algorithm over 4 MiB, less the same program over none, per byte, on the
# path that mkload takes and on the portable one. The limits:
#   every CRC, portable           4.0 on x86-64 and aarch64
#                                 5.0 on armhf, i686 and s390x
#   crc32 and crc32c, where the   1.0 on x86-64 (PCLMULQDQ or SSE4.2) and
#   processor has instructions        aarch64 (the CRC32 instructions)
#   every sum                     1.0 everywhere
# Counted by callgrind on this processor, and by tools/count-instructions
# under qemu-user for x86-64 as qemu's qemu64 processor (SSE2 only: the
# portable CRCs), aarch64, armhf, i686 and s390x, cross-built with Debian's
# compilers. Every processor and path must also give the same values. The
# Google Benchmark programme of the checksums is built and run briefly too.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

need_packages g++ gcc cmake make valgrind qemu-user libbenchmark-dev python3 \
  g++-aarch64-linux-gnu g++-arm-linux-gnueabihf g++-i686-linux-gnu g++-s390x-linux-gnu

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S tools/count-instructions -B build-counter >/dev/null
cmake --build build-counter >/dev/null
counter=build-counter/count-instructions

# Release builds of the driver (and natively of the benchmark), without a warning.
build() {  # folder, target, extra cmake arguments...
  local folder=$1 target=$2
  shift 2
  cmake -S . -B "$folder" -DCMAKE_BUILD_TYPE=Release -DMKLOAD_BUILD_TESTS=OFF \
    -DMKLOAD_BUILD_BENCHMARKS=ON "$@" >/dev/null
  cmake --build "$folder" -j 2 --target "$target" 2>&1 | tee "$work/build.log"
  if grep -q 'warning:' "$work/build.log"; then
    echo "CI: the build in $folder printed compiler warnings" >&2
    exit 1
  fi
}
build build-checksum-counts checksum_instructions
build build-checksum-counts checksum_benchmark
build-checksum-counts/bench/checksum_benchmark --benchmark_min_time=0.01 >/dev/null

# Processor, qemu-user's name for it, toolchain triple.
cross=(aarch64:aarch64:aarch64-linux-gnu armhf:arm:arm-linux-gnueabihf i686:i386:i686-linux-gnu
  s390x:s390x:s390x-linux-gnu)
for target in "${cross[@]}"; do
  IFS=: read -r name _ triple <<<"$target"
  build "build-checksum-counts-$name" checksum_instructions \
    -DCMAKE_TOOLCHAIN_FILE="cmake/$triple.cmake"
done

bytes=$((4 * 1024 * 1024))

# run PROCESSOR ARGUMENTS...: the driver's output on PROCESSOR, then its
# instruction count on a line of its own.
run() {
  local processor=$1 output
  shift
  case $processor in
    x86-64)
      output=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null \
        build-checksum-counts/bench/checksum_instructions "$@" 2>"$work/callgrind.log")
      echo "$output"
      sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$work/callgrind.log"
      ;;
    qemu64)
      QEMU_CPU=qemu64 bash "$counter" x86_64 build-checksum-counts/bench/checksum_instructions "$@" |
        sed 's/^instructions: //'
      ;;
    *)
      local target name qemu triple
      for target in "${cross[@]}"; do
        IFS=: read -r name qemu triple <<<"$target"
        if [ "$name" = "$processor" ]; then
          QEMU_LD_PREFIX=/usr/$triple bash "$counter" "$qemu" \
            "build-checksum-counts-$name/bench/checksum_instructions" "$@" | sed 's/^instructions: //'
          return
        fi
      done
      ;;
  esac
}

failures=0
declare -A values
chosen=
# measure PROCESSOR ALGORITHM [PATH]: checks the count of the path chosen or
# named, and sets `chosen` to it.
measure() {
  local processor=$1 algorithm=$2
  shift 2
  local full empty value path counted
  full=$(run "$processor" "$algorithm" "$bytes" "$@") ||
    { echo "CI: $algorithm $* on $processor failed" >&2 && exit 1; }
  empty=$(run "$processor" "$algorithm" 0 "$@") ||
    { echo "CI: $algorithm $* on $processor failed" >&2 && exit 1; }
  read -r value path <<<"$(sed -n 1p <<<"$full")"
  chosen=$path
  counted=$(($(sed -n 2p <<<"$full") - $(sed -n 2p <<<"$empty")))

  # The same value on every processor and path.
  if [ -z "${values[$algorithm]:-}" ]; then
    values[$algorithm]=$value
  elif [ "${values[$algorithm]}" != "$value" ]; then
    echo "FAIL: $algorithm on $processor, $path: $value, not ${values[$algorithm]}" >&2
    failures=$((failures + 1))
  fi

  local limit
  case $algorithm:$processor in
    sum*) limit=1.0 ;;
    *:x86-64 | *:qemu64 | *:aarch64) limit=4.0 ;;
    *) limit=5.0 ;;
  esac
  case $algorithm:$processor:$path in
    crc32:x86-64:pclmul | crc32c:x86-64:pclmul | crc32c:x86-64:sse42 | \
      crc32:aarch64:arm_crc32 | crc32c:aarch64:arm_crc32) limit=1.0 ;;
  esac
  local per_byte
  per_byte=$(python3 -c "print('%.2f' % ($counted / $bytes))")
  if python3 -c "import sys; sys.exit(0 if $counted <= $limit * $bytes else 1)"; then
    echo "ok: $algorithm on $processor, $path: $per_byte instructions per byte (at most $limit)"
  else
    echo "FAIL: $algorithm on $processor, $path: $per_byte instructions per byte, more than $limit" >&2
    failures=$((failures + 1))
  fi
}

algorithms=$(build-checksum-counts/bench/checksum_instructions --algorithms)

# A processor without them counts its crc32 and crc32c against the portable limits.
for feature in pclmulqdq sse4_2; do
  grep -qw "$feature" /proc/cpuinfo ||
    echo "note: this processor lacks $feature: its crc32 or crc32c take another path" >&2
done

for processor in x86-64 qemu64 aarch64 armhf i686 s390x; do
  for algorithm in $algorithms; do
    measure "$processor" "$algorithm"
    # Where instructions computed it, the portable code too.
    if [ "$chosen" != portable ]; then
      case $algorithm in crc32 | crc32c) measure "$processor" "$algorithm" portable ;; esac
    fi
  done
done

if ((failures)); then
  echo "CI: $failures checksum counts over their limits or values that differ" >&2
  exit 1
fi
echo "checksum counts: done in $SECONDS s"
