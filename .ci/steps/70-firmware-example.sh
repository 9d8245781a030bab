#!/usr/bin/env bash
# Builds the firmware in examples/firmware with Debian's arm-none-eabi
# toolchain, once with its CMake project, which takes mkload_add_records
# from mkload's CMake package installed into a prefix, and once with its
# Makefile: a bootloader and an application, each linked for its own part
# of flash, and the one file of S-records that mkload makes of both, the
# rest of the application's region filled as erased flash and its CRC-32,
# which the bootloader checks, in the region's last four bytes. Readers of
# their own check that file: srec_cat and objcopy give back each raw image
# byte for byte at its address, srec_cat computes the same CRC-32 over the
# region, srec_info reports the two ranges of flash it fills, and the
# records are S3 records closed by one S7 record.
# A changed source rebuilds its program, its image and the records only.
# The README must show the example's own call of mkload_add_records and
# its own make rules.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

need_packages g++ cmake make libgtest-dev libgmock-dev libbenchmark-dev binutils gcc-arm-none-eabi \
  binutils-arm-none-eabi srecord

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
failed() {
  echo "CI: $*" >&2
  status=1
}

boot_address=0x08000000 # where boot.ld links the bootloader
app_address=0x08004000  # and link.ld the application
app_end=0x08010000      # the end of its region, the flash's 64 KiB
crc_address=0x0800FFFC  # the region's last four bytes: its CRC-32
stack_top=20005000      # the end of the 20 KiB of RAM at 0x20000000, in both scripts

# mkload itself: the README's build, installed into a prefix.
tool=build
build_tree "$tool" mkload
mkload=$(realpath "$tool/mkload")
prefix=$work/prefix
cmake --install "$tool" --prefix "$prefix"

# The firmware as the README builds it: with CMake, mkload's package found
# in the prefix by the toolchain file's rules, and with make in a copy of
# the example, since its Makefile builds where it stands.
cmake -S examples/firmware -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/examples/firmware/arm-none-eabi.cmake" 2>&1 | tee "$work/build.log"
cmake --build "$work/cmake" 2>&1 | tee -a "$work/build.log"
cp -r examples/firmware "$work/make"
# First a conversion that fails: the application placed over the bootloader.
# Both programs and their images are built, then the build stops with no
# flash.s37 behind; the next make converts and builds nothing else.
if make -C "$work/make" MKLOAD="$mkload" APP_ADDRESS=08000002 >"$work/failing.log" 2>&1; then
  failed "make succeeded with the application placed over the bootloader"
fi
tee -a "$work/build.log" <"$work/failing.log"
grep -qxF "ERROR, images overlap at address 08000002" "$work/failing.log" ||
  failed "the failed conversion did not say why"
[ ! -e "$work/make/flash.s37" ] || failed "the failed conversion left flash.s37 behind"
make -C "$work/make" MKLOAD="$mkload" 2>&1 | tee -a "$work/build.log" "$work/make.log"
if grep -q 'arm-none-eabi-' "$work/make.log"; then
  failed "after the failed conversion make built the programs again"
fi
if grep -q 'warning:' "$work/build.log"; then
  failed "the firmware build printed warnings"
fi

# check_image IMAGE ADDRESS: IMAGE is what the core, or the bootloader,
# starts from at ADDRESS: the stack pointer at the top of RAM, then the reset
# handler, a Thumb (odd) address inside the image.
check_image() {
  local image=$1 address=$2 size sp reset
  size=$(stat -c %s "$image")
  read -r sp reset < <(od -A n -t x4 -N 8 --endian=little "$image")
  [ "$sp" = "$stack_top" ] || failed "$image: initial stack pointer $sp"
  reset=$((16#$reset))
  if ((!(reset & 1) || reset < address || reset >= address + size)); then
    failed "$image: reset handler at $(printf '%08X' "$reset"), outside the image at $(printf '%08X' "$address")"
  fi
}

# check_build DIR IMAGES: the records in DIR, made of the raw images in the
# folder IMAGES.
check_build() {
  local dir=$1 images=$2 boot_size app_size gap last image address size info expected
  local boot=$images/boot.bin app=$images/app.bin records=$dir/flash.s37
  if [ ! -s "$boot" ] || [ ! -s "$app" ] || [ ! -s "$records" ]; then
    failed "$dir: no boot.bin, app.bin or flash.s37"
    return
  fi
  boot_size=$(stat -c %s "$boot")
  app_size=$(stat -c %s "$app")
  echo "$dir: a $boot_size-byte bootloader and a $app_size-byte application"
  gap=$((app_address - boot_address - boot_size))
  if ((gap < 0)); then
    failed "$dir: the bootloader runs into the application"
    return
  fi
  check_image "$boot" "$boot_address"
  check_image "$app" "$app_address"

  # S3 data records, then one S7 record: an end record between the images
  # would make readers stop there.
  last=$(tail -n 1 "$records")
  [ "$last" = S70500000000FA ] || failed "$dir: the records end with $last"
  if head -n -1 "$records" | grep -v '^S3[0-9A-F]*$'; then
    failed "$dir: lines above are no S3 records"
  fi

  # srec_cat gives back each image from its own address.
  # It warns that there is no header record: none is written.
  for image in boot app; do
    if [ "$image" = boot ]; then
      address=$boot_address size=$boot_size
    else
      address=$app_address size=$app_size
    fi
    rm -f "$work/back.bin"
    if ! srec_cat "$records" -motorola -crop "$address" $((address + size)) \
      -offset -"$address" -o "$work/back.bin" -binary 2>"$work/srec_cat.err"; then
      cat "$work/srec_cat.err" >&2
      failed "$dir: srec_cat cannot read the records"
    fi
    cmp "$work/back.bin" "$images/$image.bin" ||
      failed "$dir: srec_cat reads back other bytes than $image.bin's"
  done

  # srec_cat's own CRC-32 of the application's region is the one stored
  # after it.
  rm -f "$work/crc.srec"
  srec_cat "$records" -crop "$app_address" "$crc_address" -crc32-l-e "$crc_address" \
    -crop "$crc_address" "$app_end" -o "$work/crc.srec" 2>/dev/null
  srec_cat "$records" -crop "$crc_address" "$app_end" -o "$work/stored.srec" 2>/dev/null
  if [ "$(grep '^S3' "$work/crc.srec")" != "$(grep '^S3' "$work/stored.srec")" ] ||
    [ -z "$(grep '^S3' "$work/crc.srec")" ]; then
    failed "$dir: the CRC-32 stored at $crc_address is not srec_cat's"
  fi

  # objcopy gives back the flash from the bootloader to the end of the
  # application's region: the unprogrammed gap after the bootloader read as
  # erased flash, the fill after the application written as such, then the
  # CRC.
  {
    cat "$boot"
    head -c "$gap" /dev/zero | tr '\0' '\377'
    cat "$app"
    head -c $((crc_address - app_address - app_size)) /dev/zero | tr '\0' '\377'
    srec_cat "$work/stored.srec" -offset -"$crc_address" -o - -binary 2>/dev/null
  } >"$work/expected.bin"
  rm -f "$work/back.bin"
  objcopy -I srec -O binary --gap-fill 0xFF "$records" "$work/back.bin"
  cmp "$work/back.bin" "$work/expected.bin" || failed "$dir: objcopy reads back other bytes"

  # srec_info gives the two ranges of addresses that the records fill: the
  # bootloader, and the application's whole region.
  expected=$(printf 'Data:   %08X - %08X\n        %08X - %08X' \
    "$boot_address" $((boot_address + boot_size - 1)) \
    "$app_address" $((app_end - 1)))
  info=$(srec_info "$records" 2>"$work/srec_info.err")
  [ "$(sed -n '/^Data:/,$p' <<<"$info")" = "$expected" ] ||
    failed "$dir: srec_info says"$'\n'"$info"$'\n'"not"$'\n'"$expected"
}
check_build "$work/cmake" "$work/cmake/records.images"
check_build "$work/make" "$work/make"
cmp "$work/cmake/flash.s37" "$work/make/flash.s37" ||
  failed "the CMake and make builds give different records"

# What a rebuild of the CMake project remakes: nothing without a change;
# after a change to the application's source, the application, its image
# and the records, and nothing of the bootloader.
cp -r examples/firmware "$work/source"
cmake -S "$work/source" -B "$work/again" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/examples/firmware/arm-none-eabi.cmake" >/dev/null
cmake --build "$work/again" >/dev/null
made=(boot.elf app.elf records.images/boot.bin records.images/app.bin flash.s37)
times() { (cd "$work/again" && stat -c '%n %.9Y' "${made[@]}"); }
while IFS='|' read -r touched expected; do
  before=$(times)
  [ -z "$touched" ] || touch "$work/source/$touched"
  cmake --build "$work/again" >/dev/null
  remade=$(paste -d ' ' <(echo "$before") <(times) | awk '$2 != $4 { print $1 }' | xargs)
  [ "$remade" = "$expected" ] ||
    failed "after touching '${touched:-nothing}' the build remade '$remade', not '$expected'"
done <<'EOF'
|
main.c|app.elf records.images/app.bin flash.s37
|
EOF

# The README's bootloader recipe is the example's own: in the first fenced
# block of README.md marked ```cmake that holds "mkload_add_records(", the
# call, from the line where "mkload_add_records(" stands to the line that
# closes its parentheses, is the call in examples/firmware/CMakeLists.txt,
# character for character. The first block marked ```make stands, line for
# line, in examples/firmware/Makefile.
# first_block LANGUAGE [TEXT]: the first fenced block marked LANGUAGE that
# holds TEXT.
first_block() {
  awk -v language="$1" -v wanted="${2:-}" '
    !inside && $0 == "```" language { inside = 1; block = ""; next }
    inside && /^```/ {
      inside = 0
      if (index(block, wanted)) { printf "%s", block; exit }
      next
    }
    inside { block = block $0 "\n" }
  ' README.md
}
# call_of: the call of mkload_add_records in the text on standard input.
call_of() {
  awk '
    !open && /mkload_add_records\(/ { open = 1 }
    open {
      print
      depth += gsub(/\(/, "(") - gsub(/\)/, ")")
      if (depth <= 0) exit
    }
  '
}
readme_call=$(first_block cmake 'mkload_add_records(' | call_of)
example_call=$(call_of <examples/firmware/CMakeLists.txt)
if [ -z "$readme_call" ]; then
  failed "README.md has no \`\`\`cmake block with a call of mkload_add_records"
elif [ "$readme_call" != "$example_call" ]; then
  failed "the README's call of mkload_add_records is not the example's:"$'\n'"$readme_call"$'\n'"the example's:"$'\n'"$example_call"
fi
make_block=$(first_block make)
if [ -z "$make_block" ]; then
  failed "README.md has no \`\`\`make block"
elif [[ "$(cat examples/firmware/Makefile)" != *"$make_block"* ]]; then
  failed "the README shows make lines that examples/firmware/Makefile lacks:"$'\n'"$make_block"
fi

if ((status)); then
  exit 1
fi
echo "firmware example: bootloader and application built with CMake and make, read back from one file by srec_cat, objcopy and srec_info, in $SECONDS s"
