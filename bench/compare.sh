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
#                                         # (one with the shape options, 1.4.0 on)
#   SHAPES=all bash bench/compare.sh      # and every width and line end at each
#                                         # record length, on x86-64 and aarch64
#
# Instructions are counted for the whole process converting the 16 MiB image
# to /dev/null: by callgrind on this x86-64 processor (with AVX2 if it has
# it), and for x86-64 with SSE2 only, aarch64, armhf, i686 and s390x by the
# project's own counter in tools/count-instructions, built here, which counts
# under qemu-user the programs cross-built with Debian's compilers: for the
# classic shape, then for other shapes of file (record length, width, line
# end), and for Intel HEX. S1 records and Intel HEX's 16-bit form address
# 64 KiB only: theirs is the count of a 64 KiB image less that of an empty
# one, per byte.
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
# The instructions of one run on a row's processor, for the builds of `prefix`.
count_run() {  # row, prefix, mkload's arguments...
  local row=$1 prefix=$2
  shift 2
  case $row in
    avx2) callgrind_count "$prefix-native/mkload" "$@" ;;
    sse2) QEMU_CPU=qemu64 qemu_count x86_64 "$prefix-native/mkload" "$@" ;;
    *) qemu_count "${qemu[$row]}" "$prefix-$row/mkload" "$@" ;;
  esac
}
# One row's counts, S2 (offset 0) and S3 (offset 08000000), for the builds of `prefix`.
count_row() {  # row, prefix
  local offset
  for offset in 0 08000000; do
    per_byte "$(count_run "$1" "$2" -o$offset big.bin /dev/null)"
  done
}
# Instructions per input byte of one shape, given by mkload's options.
count_shape() {  # row, prefix, options...
  local row=$1 prefix=$2
  shift 2
  case " $* " in
    *" --address-bytes=2 "*)
      python3 -c "print('%.2f' % (($(count_run "$row" "$prefix" "$@" s1.bin /dev/null) - \
        $(count_run "$row" "$prefix" "$@" empty.bin /dev/null)) / $(stat -c %s s1.bin)))"
      ;;
    *) per_byte "$(count_run "$row" "$prefix" "$@" big.bin /dev/null)" ;;
  esac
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

# Other shapes: a name and mkload's options.
head -c 65536 big.bin >s1.bin
: >empty.bin
shapes=(
  "16 bytes, CR LF, S3|--bytes-per-record=16 --line-end=crlf --address-bytes=4 -o08000000"
  "25 bytes, S1 (64 KiB)|--address-bytes=2"
  "25 bytes, CR LF, S2|--line-end=crlf --address-bytes=3"
  "32 bytes, S2 to S3|--bytes-per-record=32 -o00800000"
  "32 bytes, CR LF, S1 (64 KiB)|--bytes-per-record=32 --line-end=crlf --address-bytes=2"
  "64 bytes, CR LF, S3|--bytes-per-record=64 --line-end=crlf --address-bytes=4 -o08000000"
  "250 bytes, CR LF, S3|--bytes-per-record=250 --line-end=crlf --address-bytes=4 -o08000000"
  "20 bytes, S2|--bytes-per-record=20 --address-bytes=3"
  "8 bytes, S2|--bytes-per-record=8 --address-bytes=3"
  "1 byte, S2|--bytes-per-record=1 --address-bytes=3"
)
echo
echo "### Instructions per input byte by shape of file, whole process, 16 MiB to /dev/null"
echo
if [ -n "${BASELINE:-}" ]; then
  echo "Each cell: $BASELINE, then now."
  echo
fi
header="| Shape |"
rule="|---|"
for row in "${rows[@]}"; do
  header+=" ${name[$row]} |"
  rule+="---|"
done
echo "$header"
echo "$rule"
for entry in "${shapes[@]}"; do
  shape_name=${entry%%|*}
  read -ra options <<<"${entry#*|}"
  line="| $shape_name |"
  for row in "${rows[@]}"; do
    shape_now=$(count_shape "$row" "$root/build-bench" "${options[@]}")
    if [ -n "${BASELINE:-}" ]; then
      line+=" $(count_shape "$row" "$work/build-baseline" "${options[@]}") → $shape_now |"
    else
      line+=" $shape_now |"
    fi
  done
  echo "$line"
done

# Intel HEX at the record lengths its users take, now only: a baseline before
# the format existed cannot write it.
ihex_shapes=(
  "16 bytes, at 08000000|--format=ihex -o08000000"
  "16 bytes, CR LF, at 0|--format=ihex --line-end=crlf"
  "16 bytes, 16-bit form (64 KiB)|--format=ihex --address-bytes=2"
  "32 bytes, at 08000000|--format=ihex --bytes-per-record=32 -o08000000"
  "32 bytes, CR LF, at 0|--format=ihex --bytes-per-record=32 --line-end=crlf"
  "255 bytes, CR LF, at 08000000|--format=ihex --bytes-per-record=255 --line-end=crlf -o08000000"
)
echo
echo "### Intel HEX: instructions per input byte by shape of file, whole process, 16 MiB to /dev/null"
echo
echo "$header"
echo "$rule"
for entry in "${ihex_shapes[@]}"; do
  shape_name=${entry%%|*}
  read -ra options <<<"${entry#*|}"
  line="| $shape_name |"
  for row in "${rows[@]}"; do
    line+=" $(count_shape "$row" "$root/build-bench" "${options[@]}") |"
  done
  echo "$line"
done

# Every width (the classic S2 and S3, S1, S2, S3) and both line ends at each
# record length: the highest count of the ten, for the processors whose
# vector paths take full records.
if [ "${SHAPES:-}" = all ]; then
  widths=("" "-o08000000" "--address-bytes=2" "--address-bytes=3" "--address-bytes=4 -o08000000")
  vector_rows=()
  for row in "${rows[@]}"; do
    case $row in avx2 | sse2 | aarch64) vector_rows+=("$row") ;; esac
  done
  highest() {  # prefix, row, record length: the highest count over widths and line ends
    local width line_end counts=()
    for width in "${widths[@]}"; do
      for line_end in lf crlf; do
        # shellcheck disable=SC2086 # a width's options are split into words on purpose
        counts+=("$(count_shape "$2" "$1" --bytes-per-record="$3" --line-end=$line_end $width)")
      done
    done
    printf '%s\n' "${counts[@]}" | sort -g | tail -n 1
  }
  echo
  echo "### Highest instructions per input byte over every width and line end"
  echo
  header="| Bytes a record |"
  rule="|---|"
  for row in "${vector_rows[@]}"; do
    header+=" ${name[$row]} |"
    rule+="---|"
  done
  echo "$header"
  echo "$rule"
  for length in 1 2 4 8 16 25 32 64 250; do
    line="| $length |"
    for row in "${vector_rows[@]}"; do
      highest_now=$(highest "$root/build-bench" "$row" "$length")
      if [ -n "${BASELINE:-}" ]; then
        line+=" $(highest "$work/build-baseline" "$row" "$length") → $highest_now |"
      else
        line+=" $highest_now |"
      fi
    done
    echo "$line"
  done
fi

echo
echo "| Input size | Peak memory, from a file | Peak memory, from standard input |"
echo "|---|---|---|"
for size in 1024 65536 1048576 16777216; do
  head -c "$size" big.bin >sized.bin
  from_file=$(peak_kib "$mkload" sized.bin sized.s)
  from_stdin=$(peak_kib "$mkload" <sized.bin)
  echo "| $size | $from_file KiB | $from_stdin KiB |"
done
