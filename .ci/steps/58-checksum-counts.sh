#!/usr/bin/env bash
# Guards the speed of the checksums by instruction counts, exact and
# repeatable where times are not, per byte of the checksum's range:
# - bench/checksum_instructions computing each algorithm over 4 MiB, less
#   the same program over none, on the path that mkload takes and, for
#   crc32 and crc32c, on the portable one too;
# - mkload converting a 4 MiB image to /dev/null with a checksum of all of
#   it stored at the end, less the same conversion without, for a CRC of
#   each kind and a sum: what a checksum adds to a run.
# The limits:
#   every CRC, portable           4.0 on x86-64 and aarch64
#                                 5.0 on armhf, i686 and s390x
#   crc32 and crc32c, where the   1.0 on x86-64 (PCLMULQDQ or SSE4.2) and
#   processor has instructions        aarch64 (the CRC32 instructions)
#   every sum                     1.0 everywhere
# Counted by callgrind on this processor, and by tools/count-instructions
# under qemu-user for x86-64 as qemu's qemu64 processor (SSE2 only: the
# portable CRCs), aarch64, armhf, i686 and s390x, cross-built with Debian's
# compilers. Every processor and path must also give the driver the same
# values.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

need_packages g++ gcc cmake make valgrind qemu-user libgtest-dev libgmock-dev libbenchmark-dev python3 \
  g++-aarch64-linux-gnu g++-arm-linux-gnueabihf g++-i686-linux-gnu g++-s390x-linux-gnu

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S tools/count-instructions -B build-counter >/dev/null
cmake --build build-counter >/dev/null
counter=build-counter/count-instructions

# Processor, qemu-user's name for it, toolchain triple ("-" for this machine).
processors=(x86-64:-:- qemu64:x86_64:- aarch64:aarch64:aarch64-linux-gnu
  armhf:arm:arm-linux-gnueabihf i686:i386:i686-linux-gnu s390x:s390x:s390x-linux-gnu)

# mkload and the driver of the shared trees: the README's build and the
# cross-builds.
for entry in "${processors[@]}"; do
  IFS=: read -r name _ triple <<<"$entry"
  case $name in
    x86-64) build_tree build mkload checksum_instructions ;;
    qemu64) ;;
    *) build_tree "build-$name" mkload checksum_instructions ;;
  esac
done

# run PROCESSOR PROGRAM ARGUMENTS...: PROGRAM (a path in the build folder)
# on PROCESSOR, its standard output, then its instruction count on a line of
# its own.
run() {
  local processor=$1 program=$2 entry name qemu triple
  shift 2
  for entry in "${processors[@]}"; do
    IFS=: read -r name qemu triple <<<"$entry"
    [ "$name" = "$processor" ] && break
  done
  case $processor in
    x86-64)
      valgrind --tool=callgrind --callgrind-out-file=/dev/null \
        "build/$program" "$@" 2>"$work/callgrind.log"
      sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$work/callgrind.log"
      ;;
    qemu64)
      QEMU_CPU=qemu64 bash "$counter" "$qemu" "build/$program" "$@" |
        sed 's/^instructions: //'
      ;;
    *)
      QEMU_LD_PREFIX=/usr/$triple bash "$counter" "$qemu" \
        "build-$processor/$program" "$@" | sed 's/^instructions: //'
      ;;
  esac
}

limit_of() {  # algorithm, processor, path
  case $1:$2:$3 in
    sum*) echo 1.0 ;;
    crc32:x86-64:pclmul | crc32c:x86-64:pclmul | crc32c:x86-64:sse42 | \
      crc32:aarch64:arm_crc32 | crc32c:aarch64:arm_crc32) echo 1.0 ;;
    *:x86-64:* | *:qemu64:* | *:aarch64:*) echo 4.0 ;;
    *) echo 5.0 ;;
  esac
}

failures=0

bytes=$((4 * 1024 * 1024))
declare -A values
chosen=

# driver PROCESSOR ALGORITHM [PATH]: checks the count of the path chosen or
# named, and sets `chosen` to it.
driver() {
  local processor=$1 algorithm=$2
  shift 2
  local full empty value path
  full=$(run "$processor" bench/checksum_instructions "$algorithm" "$bytes" "$@") ||
    { echo "CI: $algorithm $* on $processor failed" >&2 && exit 1; }
  empty=$(run "$processor" bench/checksum_instructions "$algorithm" 0 "$@") ||
    { echo "CI: $algorithm $* on $processor failed" >&2 && exit 1; }
  read -r value path <<<"$(sed -n 1p <<<"$full")"
  chosen=$path

  # The same value on every processor and path.
  if [ -z "${values[$algorithm]:-}" ]; then
    values[$algorithm]=$value
  elif [ "${values[$algorithm]}" != "$value" ]; then
    echo "FAIL: $algorithm on $processor, $path: $value, not ${values[$algorithm]}" >&2
    failures=$((failures + 1))
  fi
  check_count "$algorithm on $processor, $path" "$(limit_of "$algorithm" "$processor" "$path")" \
    $(($(sed -n 2p <<<"$full") - $(sed -n 2p <<<"$empty"))) "$bytes"
}

image=$work/image.bin
head -c "$bytes" /dev/urandom >"$image"

# in_mkload PROCESSOR ALGORITHM: what the checksum adds to a conversion, on
# the path the driver says mkload takes there.
in_mkload() {
  local processor=$1 algorithm=$2 with without path
  with=$(run "$processor" mkload "--checksum=$algorithm:le:0-end@end" "$image" /dev/null) ||
    { echo "CI: mkload --checksum=$algorithm on $processor failed" >&2 && exit 1; }
  without=$(run "$processor" mkload "$image" /dev/null) ||
    { echo "CI: mkload on $processor failed" >&2 && exit 1; }
  path=$(run "$processor" bench/checksum_instructions "$algorithm" 0 | sed -n '1s/^[^ ]* //p')
  check_count "mkload --checksum=$algorithm on $processor, $path" \
    "$(limit_of "$algorithm" "$processor" "$path")" \
    $(($(tail -n 1 <<<"$with") - $(tail -n 1 <<<"$without"))) "$bytes"
}

algorithms=$(build/bench/checksum_instructions --algorithms)

# A processor without them counts its crc32 and crc32c against the portable limits.
for feature in pclmulqdq sse4_2; do
  grep -qw "$feature" /proc/cpuinfo ||
    echo "note: this processor lacks $feature: its crc32 or crc32c take another path" >&2
done

for entry in "${processors[@]}"; do
  processor=${entry%%:*}
  for algorithm in $algorithms; do
    driver "$processor" "$algorithm"
    # Where instructions computed it, the portable code too.
    if [ "$chosen" != portable ]; then
      case $algorithm in crc32 | crc32c) driver "$processor" "$algorithm" portable ;; esac
    fi
  done
  for algorithm in crc16-ccitt crc16-arc crc32 sum32; do
    in_mkload "$processor" "$algorithm"
  done
done

if ((failures)); then
  echo "CI: $failures checksum counts over their limits or values that differ" >&2
  exit 1
fi
echo "checksum counts: done in $SECONDS s"
