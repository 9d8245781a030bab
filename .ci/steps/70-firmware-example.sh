#!/usr/bin/env bash
# Builds the firmware in examples/firmware with Debian's arm-none-eabi
# toolchain, once with its CMake project and once with its Makefile, and
# checks what mkload made of it with readers of their own: srec_cat and
# objcopy give back the raw image byte for byte, srec_info reports the range
# of flash it fills, and the records are S3 records closed by the S7 record.
# The README's "Using it in a build" must show the example's own lines.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

need_packages g++ cmake make binutils gcc-arm-none-eabi binutils-arm-none-eabi srecord

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
failed() {
  echo "CI: $*" >&2
  status=1
}

flash=0x08000000
stack_top=20005000 # the end of the 20 KiB of RAM at 0x20000000, in link.ld

# mkload itself, in a folder of its own.
tool=build-firmware-tool
cmake -S . -B "$tool" -DCMAKE_BUILD_TYPE=Release -DMKLOAD_BUILD_TESTS=OFF \
  -DMKLOAD_BUILD_BENCHMARKS=OFF
cmake --build "$tool" -j 2 --target mkload
mkload=$(realpath "$tool/mkload")

# The firmware as the README builds it: with CMake, and with make in a copy
# of the example, since its Makefile builds where it stands.
cmake -S examples/firmware -B "$work/cmake" -DMKLOAD="$mkload" \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/examples/firmware/arm-none-eabi.cmake" 2>&1 | tee "$work/build.log"
cmake --build "$work/cmake" 2>&1 | tee -a "$work/build.log"
cp -r examples/firmware "$work/make"
# First a conversion that fails: bytes would pass FFFFFFFF. The build stops
# with no app.s37 behind; the next make converts and builds nothing else.
if make -C "$work/make" MKLOAD="$mkload" LOAD_ADDRESS=FFFFFFF0 >"$work/failing.log" 2>&1; then
  failed "make succeeded with an image that passes FFFFFFFF"
fi
cat "$work/failing.log"
grep -qxF "ERROR, object at offset FFFFFFF0 passes address FFFFFFFF" "$work/failing.log" ||
  failed "the failed conversion did not say why"
[ ! -e "$work/make/app.s37" ] || failed "the failed conversion left app.s37 behind"
make -C "$work/make" MKLOAD="$mkload" 2>&1 | tee -a "$work/build.log" "$work/make.log"
if grep -q 'arm-none-eabi-' "$work/make.log"; then
  failed "after the failed conversion make built the program again"
fi
if grep -q 'warning:' "$work/build.log"; then
  failed "the firmware build printed warnings"
fi

# check_build DIR: the image and records in DIR.
check_build() {
  local dir=$1 size sp reset last end info expected
  local image=$dir/app.bin records=$dir/app.s37
  if [ ! -s "$image" ] || [ ! -s "$records" ]; then
    failed "$dir: no app.bin or app.s37"
    return
  fi
  size=$(stat -c %s "$image")
  echo "$dir: a $size-byte image"

  # The image is what the core reads at $flash: the stack pointer at the top
  # of RAM, then the reset handler, a Thumb (odd) address inside the image.
  read -r sp reset < <(od -A n -t x4 -N 8 --endian=little "$image")
  [ "$sp" = "$stack_top" ] || failed "$dir: initial stack pointer $sp"
  reset=$((16#$reset))
  if ((!(reset & 1) || reset < flash || reset >= flash + size)); then
    failed "$dir: reset handler at $(printf '%08X' "$reset"), outside the image"
  fi

  # S3 data records, then one S7 record.
  last=$(tail -n 1 "$records")
  [ "$last" = S70500000000FA ] || failed "$dir: the records end with $last"
  if head -n -1 "$records" | grep -v '^S3[0-9A-F]*$'; then
    failed "$dir: lines above are no S3 records"
  fi

  # Independent readers give back the image, from where it was placed.
  # srec_cat warns that there is no header record: none is written.
  rm -f "$work/back.bin"
  if ! srec_cat "$records" -motorola -offset -"$flash" -o "$work/back.bin" -binary \
    2>"$work/srec_cat.err"; then
    cat "$work/srec_cat.err" >&2
    failed "$dir: srec_cat cannot read the records"
  fi
  cmp "$work/back.bin" "$image" || failed "$dir: srec_cat reads back other bytes"
  rm -f "$work/back.bin"
  objcopy -I srec -O binary "$records" "$work/back.bin"
  cmp "$work/back.bin" "$image" || failed "$dir: objcopy reads back other bytes"

  # srec_info gives the range of addresses that the records fill.
  expected=$(printf 'Data:   %08X - %08X' "$flash" $((flash + size - 1)))
  info=$(srec_info "$records" 2>"$work/srec_info.err")
  grep -qxF "$expected" <<<"$info" || failed "$dir: srec_info says $info, not $expected"
}
check_build "$work/cmake"
check_build "$work/make"
cmp "$work/cmake/app.s37" "$work/make/app.s37" ||
  failed "the CMake and make builds give different records"

# Each CMake or make block in the README's "Using it in a build" stands, line
# for line, in the example's CMakeLists.txt or Makefile.
awk -v dir="$work" '
  /^## / { inside = ($0 == "## Using it in a build"); open = 0; next }
  !inside { next }
  /^    / {
    if (!open) { n++; open = 1; gap = "" }
    printf "%s%s\n", gap, substr($0, 5) >(dir "/block." n)
    gap = ""
    next
  }
  /^$/ { if (open) gap = gap "\n"; next }
  { open = 0 }
' README.md
cmake_blocks=0 make_blocks=0
for block_file in "$work"/block.*; do
  [ -e "$block_file" ] || continue
  block=$(cat "$block_file")
  if grep -q 'add_custom_command' <<<"$block"; then
    cmake_blocks=$((cmake_blocks + 1))
    [[ "$(cat examples/firmware/CMakeLists.txt)" == *"$block"* ]] ||
      failed "the README shows CMake lines that examples/firmware/CMakeLists.txt lacks:"$'\n'"$block"
  elif grep -q '%\.s37: %\.bin' <<<"$block"; then
    make_blocks=$((make_blocks + 1))
    [[ "$(cat examples/firmware/Makefile)" == *"$block"* ]] ||
      failed "the README shows make lines that examples/firmware/Makefile lacks:"$'\n'"$block"
  fi
done
((cmake_blocks && make_blocks)) ||
  failed "the README's \"Using it in a build\" shows $cmake_blocks CMake and $make_blocks make blocks"

if ((status)); then
  exit 1
fi
echo "firmware example: built with CMake and make, read back by srec_cat, objcopy and srec_info, in $SECONDS s"
