#!/usr/bin/env bash
# Cross-builds mkload.exe with MinGW-w64, warning-free and statically linked,
# then runs it under Wine on a table of cases: the bytes of standard input
# arrive unchanged, every line it writes ends in CR LF, and the same-file
# check and the removal of a failed output work with Windows file identities.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

need_packages cmake make g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine64

build=build-windows
log=$(mktemp)
work=$(mktemp -d)
export WINEPREFIX=$work/wine WINEDEBUG=-all
wineserver=/usr/lib/wine/wineserver64
cleanup() {
  [ -d "$WINEPREFIX" ] && "$wineserver" -k 2>/dev/null || true
  rm -rf "$work" "$log"
}
trap cleanup EXIT

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DMKLOAD_BUILD_TESTS=OFF -DMKLOAD_BUILD_BENCHMARKS=OFF
cmake --build "$build" -j 2 2>&1 | tee "$log"
if grep -q 'warning:' "$log"; then
  echo "CI: the Windows build printed compiler warnings" >&2
  exit 1
fi
exe=$(realpath "$build/mkload.exe")

# Only DLLs that every Windows has: no MinGW runtime to carry along.
dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | awk '/DLL Name:/ { print $3 }' | sort | tr '\n' ' ')
if [ "$dlls" != "KERNEL32.dll msvcrt.dll " ]; then
  echo "CI: mkload.exe needs these DLLs: $dlls" >&2
  exit 1
fi

wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
# The first start creates the Wine prefix and reports it; keep that out of
# the cases' standard error.
"$wine" "$exe" -h >/dev/null 2>&1 </dev/null

failures=0
cases=0
s9='S9030000FC\r\n'
hello='S20900100048656C6C6FF2\r\n'"$s9"
binary='S20A000000000A0D1AFF4184\r\n'"$s9"
version='mkload - version ($Id: mkload,v 4.6 1997/02/21 20:42:41 kwr Rel $)\r\n'
banner='mkload - generate Motorola S Records [V1.2]\r\n\r\n'
usage='mkload - generate Motorola S records\r\nusage: mkload -v <input-file> <output-file>\r\n'
usage+='\t-vV = verbose, print more information than usual\r\n'
usage+='\t-oO<number> = place object at this offset in the output file\r\n'
usage+='If input and output files are not\r\nspecified, then stdin and stdout are used\r\n'

# run_case NAME ARGS STDIN OUT ERR STATUS [FILE CONTENT]...
# STDIN, OUT, ERR and CONTENT are printf formats; a CONTENT of "absent" means
# the file must not exist. Each case starts in a fresh folder holding hello,
# bytes, big (26 bytes), a hard link to hello and out ("old").
run_case() {
  local name=$1 args=$2 stdin=$3 out=$4 err=$5 status=$6 actual_status=0
  shift 6
  local dir=$work/case
  rm -rf "$dir" && mkdir "$dir"
  printf 'Hello' >"$dir/hello"
  printf '\000\n\r\032\377A' >"$dir/bytes"
  head -c 26 /dev/zero >"$dir/big"
  ln "$dir/hello" "$dir/hard"
  printf 'old' >"$dir/out"
  mkfifo "$dir/fifo"
  # A pipe that is no standard input: the size of what comes is unknown.
  # Wine opens it without waiting for a writer and would read no byte if the
  # writer came late; opening it here for reading waits until the writer has
  # it open, and its bytes then wait in the pipe for whoever reads them.
  (head -c 26 /dev/zero >"$dir/fifo" &)
  exec 5<"$dir/fifo"
  printf "$stdin" >"$work/stdin"
  printf "$out" >"$work/out.expected"
  printf "$err" >"$work/err.expected"
  # shellcheck disable=SC2086  # the arguments are separate words
  (cd "$dir" && "$wine" "$exe" $args) <"$work/stdin" >"$work/out" 2>"$work/err" ||
    actual_status=$?
  exec 5<&-

  local problems=()
  cmp -s "$work/out" "$work/out.expected" || problems+=("standard output: $(od -c "$work/out")")
  cmp -s "$work/err" "$work/err.expected" || problems+=("standard error: $(od -c "$work/err")")
  [ "$actual_status" -eq "$status" ] || problems+=("status $actual_status")
  while [ $# -ge 2 ]; do
    if [ "$2" = absent ]; then
      [ ! -e "$dir/$1" ] || problems+=("$1 exists")
    elif ! cmp -s "$dir/$1" <(printf "$2"); then
      problems+=("$1: $(od -c "$dir/$1")")
    fi
    shift 2
  done
  cases=$((cases + 1))
  if [ ${#problems[@]} -ne 0 ]; then
    failures=$((failures + 1))
    printf 'FAIL: %s\n' "$name" >&2
    printf '  %s\n' "${problems[@]}" >&2
  else
    echo "ok: $name"
  fi
}

run_case "binary standard input, CR LF on standard output" \
  "" '\000\n\r\032\377A' "$binary" "" 0
run_case "a binary input file" \
  "bytes" "" "$binary" "" 0
run_case "verbose with named files: CR LF in the file and in the messages" \
  "-vo1000 hello out" "" \
  "$version$banner"'...input file is hello\r\n...output file is out\r\n...placing object at offset 00001000\r\n' \
  "" 0 out "$hello"
run_case "the same file by another spelling" \
  'hello .\hello' "" "" 'ERROR, input and output are the same file .\\hello\r\n' 1 hello 'Hello'
run_case "the same file through a hard link" \
  "hard hello" "" "" 'ERROR, input and output are the same file hello\r\n' 1 hello 'Hello'
run_case "an unknown option: the usage, the error, status 1" \
  "-q hello out" "" "$usage" 'ERROR, unknown option q\r\n' 1 out 'old'
run_case "an offset that is no number" \
  "-o32K hello out" "" "" 'ERROR, invalid offset 32K\r\n' 1 out 'old'
run_case "a missing input leaves the output alone" \
  "missing out" "" "" 'ERROR, failed to open input file missing\r\n' 1 out 'old'
run_case "S3 records and the S7 end, in CR LF" \
  "-o08000000 hello out" "" "" "" 0 out 'S30A0800000048656C6C6FF9\r\nS70500000000FA\r\n'
run_case "a file past FFFFFFFF is refused before the output is touched" \
  "-oFFFFFFF0 big out" "" "" 'ERROR, object at offset FFFFFFF0 passes address FFFFFFFF\r\n' 1 out 'old'
run_case "a pipe past FFFFFFFF: the half-written output is removed" \
  "-oFFFFFFF0 fifo out" "" "" 'ERROR, object at offset FFFFFFF0 passes address FFFFFFFF\r\n' 1 out absent

echo "$((cases - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
