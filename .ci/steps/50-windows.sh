#!/usr/bin/env bash
# Cross-builds mkload.exe with MinGW-w64, warning-free and statically linked,
# and the unit tests that need no POSIX process, runs those under Wine, then
# runs mkload.exe under Wine on a table of cases: the bytes of standard input
# arrive unchanged, records end in CR LF unless asked otherwise and messages
# always do, names and arguments keep every character, the same-file checks
# work with Windows file identities, and a named output is replaced whole at
# the end of the run or keeps what it held, whether the run fails, is
# interrupted or is killed.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

need_packages cmake make g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine64 libgtest-dev \
  bsdutils

build=build-windows
log=$(mktemp)
work=$(mktemp -d)
export WINEPREFIX=$work/wine WINEDEBUG=-all
wineserver=/usr/lib/wine/wineserver64
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)

# The folder cases: an output folder that takes no new file needs a user that
# the folder's permissions bind. As root that is nobody, with a Wine prefix
# of its own; any other user is bound already.
if [ "$(id -u)" -eq 0 ]; then
  other_home=$work/nobody
  as_other_user=(setpriv --reuid="$(id -u nobody)" --regid="$(id -g nobody)" --clear-groups
    env HOME="$other_home" WINEPREFIX="$other_home/wine" WINEDEBUG=-all)
else
  other_home=
  as_other_user=(env)
fi

cleanup() {
  [ -d "$WINEPREFIX" ] && "$wineserver" -k 2>/dev/null || true
  if [ -n "$other_home" ] && [ -d "$other_home/wine" ]; then
    "${as_other_user[@]}" "$wineserver" -k 2>/dev/null || true
  fi
  chmod -R u+w "$work" 2>/dev/null || true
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
# GoogleTest needs std::mutex, which only MinGW's POSIX thread model has: the
# tests are built with that compiler, mkload.exe above with the default one.
build_tests=build-windows-tests
cmake -S . -B "$build_tests" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64-posix-threads.cmake \
  -DCMAKE_BUILD_TYPE=Release -DMKLOAD_BUILD_TESTS=ON -DMKLOAD_BUILD_BENCHMARKS=OFF \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$wine"
cmake --build "$build_tests" -j 2 2>&1 | tee "$log"
if grep -q 'warning:' "$log"; then
  echo "CI: the Windows tests' build printed compiler warnings" >&2
  exit 1
fi

# A copy that every user may run, in a folder every user may enter.
chmod 755 "$work"
exe=$work/mkload.exe
cp "$build/mkload.exe" "$exe"
chmod 755 "$exe"

# Only DLLs that every Windows has: no MinGW runtime to carry along.
dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | awk '/DLL Name:/ { print $3 }' | sort | tr '\n' ' ')
if [ "$dlls" != "KERNEL32.dll msvcrt.dll " ]; then
  echo "CI: mkload.exe needs these DLLs: $dlls" >&2
  exit 1
fi

# The first start creates the Wine prefix and reports it; keep that out of
# the cases' standard error.
"$wine" "$exe" -h >/dev/null 2>&1 </dev/null
if [ -n "$other_home" ]; then
  mkdir "$other_home"
  chown "$(id -u nobody):$(id -g nobody)" "$other_home"
  "${as_other_user[@]}" "$wine" "$exe" -h >/dev/null 2>&1 </dev/null
fi

echo "+ the unit tests under Wine"
ctest --test-dir "$build_tests" --output-on-failure --no-tests=error

# mkload ARGS...: the Windows build under Wine.
mkload() { "$wine" "$exe" "$@"; }

failures=0
cases=0
crlf='\r\n'
s9='S9030000FC\r\n'
hello='S20900100048656C6C6FF2\r\n'"$s9"
hello_at_0='S20900000048656C6C6F02\r\n'"$s9"
binary='S20A000000000A0D1AFF4184\r\n'"$s9"
version='mkload - version ($Id: mkload,v 4.6 1997/02/21 20:42:41 kwr Rel $)\r\n'
banner='mkload - generate Motorola S Records [V1.2]\r\n\r\n'
try_help="Try 'mkload --help' for more information."'\r\n'
# What a run that waits on the FIFO `slow` (see start_waiting_run) has said.
waiting_said="$version$banner"'...input file is slow\r\n...output file is out\r\n'
waiting_said+='...placing object at offset 00000000\r\n'
denied='Permission denied'

dir=$work/case
# Each case starts in a fresh folder holding hello, bytes, big (26 bytes), a
# hard link to hello, out ("old"), boot.bin (01 02 03), app.bin (AA BB), the
# FIFO slow for start_waiting_run and the FIFO fifo, which holds 26 bytes
# whose writer has come already. Opened here on descriptor 5 until the case
# ends.
new_case_folder() {
  chmod -R u+w "$dir" 2>/dev/null || true
  rm -rf "$dir" && mkdir "$dir"
  printf 'Hello' >"$dir/hello"
  printf '\000\n\r\032\377A' >"$dir/bytes"
  head -c 26 /dev/zero >"$dir/big"
  ln "$dir/hello" "$dir/hard"
  printf 'old' >"$dir/out"
  printf '\001\002\003' >"$dir/boot.bin"
  printf '\252\273' >"$dir/app.bin"
  mkfifo "$dir/slow" "$dir/fifo"
  # A pipe that is no standard input: the size of what comes is unknown.
  # Wine opens it without waiting for a writer and would read no byte if the
  # writer came late; opening it here for reading waits until the writer has
  # it open, and its bytes then wait in the pipe for whoever reads them.
  (head -c 26 /dev/zero >"$dir/fifo" &)
  exec 5<"$dir/fifo"
}

# check_case NAME STATUS OUT ERR EXPECTED_STATUS [FILE CONTENT]...
# Compares the standard output and error in $work/out and $work/err and the
# status of the case that ran in $dir with what is expected. OUT, ERR and
# CONTENT are printf formats; a CONTENT of "absent" means the file must not
# exist. A name that starts with a dot is a temporary file that a run left
# behind: none may stay in the folder.
check_case() {
  local name=$1 actual_status=$2 status=$5
  printf "$3" >"$work/out.expected"
  printf "$4" >"$work/err.expected"
  shift 5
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
  local left
  left=$(cd "$dir" && find . -maxdepth 1 -name '.?*' -printf '%f ')
  [ -z "$left" ] || problems+=("left in the folder: $left")
  cases=$((cases + 1))
  if [ ${#problems[@]} -ne 0 ]; then
    failures=$((failures + 1))
    printf 'FAIL: %s\n' "$name" >&2
    printf '  %s\n' "${problems[@]}" >&2
  else
    echo "ok: $name"
  fi
}

# run_case NAME ARGS STDIN OUT ERR STATUS [FILE CONTENT]...
# Runs mkload ARGS in a fresh case folder, STDIN (a printf format) on
# standard input, and checks as check_case does.
run_case() {
  local name=$1 args=$2 stdin=$3 actual_status=0
  shift 3
  new_case_folder
  printf "$stdin" >"$work/stdin"
  # shellcheck disable=SC2086  # the arguments are separate words
  (cd "$dir" && mkload $args) <"$work/stdin" >"$work/out" 2>"$work/err" || actual_status=$?
  exec 5<&-
  check_case "$name" "$actual_status" "$@"
}

# shell_case NAME COMMAND OUT ERR STATUS [FILE CONTENT]...
# Runs the shell COMMAND (mkload is the Windows build) in a fresh case folder
# with nothing on standard input, for the cases that redirect its streams.
shell_case() {
  local name=$1 command=$2 actual_status=0
  shift 2
  new_case_folder
  (cd "$dir" && eval "$command") </dev/null >"$work/out" 2>"$work/err" || actual_status=$?
  exec 5<&-
  check_case "$name" "$actual_status" "$@"
}

# start_waiting_run ARGS...: starts mkload ARGS in the background in the
# case folder (made beforehand), run by "${runner[@]}", and returns once it
# has said "...placing object at offset": every input and the output are
# open then. Its input slow is a FIFO that this script holds open on
# descriptor 6, so the run waits in its reads until the script writes or
# closes it. Its standard output comes through the FIFO $work/said, kept
# open on descriptor 7.
runner=(env)
start_waiting_run() {
  exec 5<&-
  rm -f "$work/said" && mkfifo "$work/said"
  exec 6<>"$dir/slow"
  # exec: $! is then the process that Wine runs the program in.
  (cd "$dir" && exec "${runner[@]}" "$wine" "$exe" "$@") </dev/null >"$work/said" \
    2>"$work/err" 6<&- &
  run_pid=$!
  exec 7<"$work/said"
  : >"$work/out"
  local line
  while IFS= read -r line <&7; do
    printf '%s\n' "$line" >>"$work/out"
    [[ $line != '...placing object at offset'* ]] || break
  done
}

# finish_waiting_run: waits for the run to end, then lets go of its input
# and collects the rest of what it said. A run that is to end by itself is
# given the end of its input first (exec 6>&-): one that is killed must not
# see it before it has died, or it would end as if converted.
finish_waiting_run() {
  run_status=0
  wait "$run_pid" 2>/dev/null || run_status=$?
  exec 6>&-
  cat <&7 >>"$work/out"
  exec 7<&-
}

# The names of the temporary files in the case folder.
temporary_files() { (cd "$dir" && find . -maxdepth 1 -name '.?*' -printf '%f ') || true; }

# Checks that a waiting run writes a temporary file of its own, so that a
# case that finds none left afterwards has seen one go.
expect_temporary_file() {
  local temporary
  temporary=$(temporary_files)
  if [[ $temporary != .out.mkload-??????' ' ]]; then
    echo "FAIL: $1: the run has no temporary file of its own beside out: '$temporary'" >&2
    failures=$((failures + 1))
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
run_case "the output's hard links keep the old content" \
  "bytes hard" "" "" "" 0 hard "$binary" hello 'Hello'
run_case "--line-end=lf: LF records on standard output, messages still in CR LF" \
  "-v --line-end=lf hello" "" 'S20900000048656C6C6F02\nS9030000FC\n' \
  "$version$banner"'...input file is hello\r\n...placing object at offset 00000000\r\n' 0
run_case "--line-end=lf into a named output" \
  "--line-end=lf hello out" "" "" "" 0 out 'S20900000048656C6C6F02\nS9030000FC\n'
run_case "the same file by another spelling" \
  'hello .\hello' "" "" 'ERROR, input and output are the same file .\\hello\r\n' 1 hello 'Hello'
run_case "the same file through a hard link" \
  "hard hello" "" "" 'ERROR, input and output are the same file hello\r\n' 1 hello 'Hello'
run_case "an added input that is the output" \
  "--add=hello@100 bytes hard" "" "" 'ERROR, input and output are the same file hard\r\n' 1 \
  hello 'Hello'
run_case "an unknown option: the error and the hint on standard error, status 1" \
  "-q hello out" "" "" 'ERROR, unknown option q\r\n'"$try_help" 1 out 'old'
run_case "an offset that is no number" \
  "-o32K hello out" "" "" 'ERROR, invalid offset 32K: a hexadecimal address\r\n'"$try_help" 1 \
  out 'old'
run_case "a missing input leaves the output alone, and says why" \
  "missing out" "" "" "ERROR, failed to open input file missing: No such file or directory$crlf" 1 \
  out 'old'
run_case "an output in a missing folder: the reason from Windows' error" \
  'hello missing\x\y' "" "" \
  "ERROR, failed to open output file missing\\\\x\\\\y: No such file or directory$crlf" 1 \
  out 'old'
run_case "a folder as the input" \
  ". out" "" "" "ERROR, failed to open input file .: Is a directory$crlf" 1 out 'old'
run_case "S3 records and the S7 end, in CR LF" \
  "-o08000000 hello out" "" "" "" 0 out 'S30A0800000048656C6C6FF9\r\nS70500000000FA\r\n'
run_case "S1 records with --address-bytes=2" \
  "--address-bytes=2 boot.bin" "" 'S1060000010203F3\r\nS9030000FC\r\n' "" 0
run_case "a header, a count and a start address" \
  "--header=HDR --count-record --start-address=08000043 -o08000000 -" '\001\002' \
  'S00600004844521B\r\nS307080000000102ED\r\nS5030001FB\r\nS70508000043AF\r\n' "" 0
run_case "--add: two images in one file" \
  "-o08000000 boot.bin --add app.bin@08000100 out" "" "" "" 0 \
  out 'S30808000000010203E9\r\nS30708000100AABB8A\r\nS70500000000FA\r\n'
run_case "--add: overlapping images are refused before the output is touched" \
  "-o08000000 boot.bin --add=app.bin@08000002 out" "" "" \
  'ERROR, images overlap at address 08000002\r\n' 1 out 'old'
run_case "a file past FFFFFFFF is refused before the output is touched" \
  "-oFFFFFFF0 big out" "" "" 'ERROR, object at offset FFFFFFF0 passes address FFFFFFFF\r\n' 1 out 'old'
run_case "a FIFO past FFFFFFFF: the old output stays" \
  "-oFFFFFFF0 fifo out" "" "" 'ERROR, object at offset FFFFFFF0 passes address FFFFFFFF\r\n' 1 out 'old'
shell_case "a pipe on standard input past FFFFFFFF: the old output stays" \
  "head -c 26 /dev/zero | mkload -oFFFFFFF0 - out" \
  "" 'ERROR, object at offset FFFFFFF0 passes address FFFFFFFF\r\n' 1 out 'old'
shell_case "a read-only output is refused, not replaced" \
  "chmod a-w out && mkload hello out" "" "ERROR, failed to open output file out: $denied$crlf" 1 \
  out 'old'
run_case "control bytes in a name are shown escaped" \
  "$(printf 'hello o\033\177ut')" "" "" \
  "ERROR, failed to open output file o\\\\x1B\\\\x7Fut: Invalid argument$crlf" 1

# Standard output that is the input, in the three ways a shell can make it.
shell_case "standard output opened on the input (1<>)" \
  "mkload hello 1<>hello" "" 'ERROR, input and output are the same file hello\r\n' 1 hello 'Hello'
shell_case "standard output appended to the input (>>)" \
  "mkload hello >>hello" "" 'ERROR, input and output are the same file hello\r\n' 1 hello 'Hello'
shell_case "standard input appended to standard output (< f >> f)" \
  "mkload <hello >>hello" "" \
  'ERROR, standard input and standard output are the same file\r\n' 1 hello 'Hello'
shell_case "standard input read in part already: only the rest is converted" \
  "{ dd bs=1 count=2 of=/dev/null status=none; mkload; } <bytes" \
  'S2080000000D1AFF4190\r\n'"$s9" "" 0
shell_case "standard output redirected to another file still converts" \
  "mkload hello >app.srec" "" "" 0 app.srec "$hello_at_0" hello 'Hello'

# Arguments and names in UTF-16, records and messages in UTF-8: no name is
# mapped to another through the code page, and no argument becomes an option.
shell_case "names beyond Latin-1 convert, and messages show them in UTF-8" \
  "printf Hello >Łukasz.bin && mkload -v Łukasz.bin 日本.srec" \
  "$version$banner"'...input file is Łukasz.bin\r\n...output file is 日本.srec\r\n...placing object at offset 00000000\r\n' \
  "" 0 Łukasz.bin 'Hello' 日本.srec "$hello_at_0"
run_case "a fullwidth hyphen is a file name, not an option" \
  "－o8000 out" "" "" "ERROR, failed to open input file －o8000: No such file or directory$crlf" 1 \
  out 'old'
run_case "--header=café: the bytes of UTF-8, as on Linux" \
  "--header=café -" "" 'S0080000636166C3A961\r\nS9030000FC\r\n' "" 0
run_case "a full disk says so" \
  "hello /dev/full" "" "" "ERROR, failed to write output file /dev/full: No space left on device$crlf" 1
shell_case "a reader gone: a failed write, status 1" \
  'head -c 300000 /dev/zero >large && { mkload large; echo "status $?" >&2; } | head -c 0' \
  "" "ERROR, failed to write standard output: Broken pipe${crlf}status 1\n" 0

# CON is the console, which Wine gives a program only on a terminal: script
# makes one. The records arrive among the terminal's own sequences.
new_case_folder
exec 5<&-
(cd "$dir" && script -qec "'$wine' '$exe' hello CON" /dev/null) </dev/null >"$work/out" 2>"$work/err" ||
  true
cases=$((cases + 1))
if grep -aq 'S20900000048656C6C6F02' "$work/out" && ! grep -aq ERROR "$work/out"; then
  echo "ok: CON, the console, is written to"
else
  failures=$((failures + 1))
  echo "FAIL: CON: $(od -c "$work/out" | head -20)" >&2
fi

# Eight runs at once on one output: a rename that another run holds up is
# tried again, so each succeeds, and the output is the whole file of one.
new_case_folder
exec 5<&-
statuses=()
for run in 1 2 3 4 5 6 7 8; do
  head -c $((run * 40000)) /dev/urandom >"$dir/in$run"
  (cd "$dir" && mkload in$run) </dev/null >"$work/expected$run" 2>/dev/null
done
pids=()
for run in 1 2 3 4 5 6 7 8; do
  (cd "$dir" && mkload in$run out) </dev/null >/dev/null 2>"$work/err$run" &
  pids+=($!)
done
for pid in "${pids[@]}"; do
  wait "$pid" && statuses+=(0) || statuses+=($?)
done
whole=no
for run in 1 2 3 4 5 6 7 8; do
  ! cmp -s "$dir/out" "$work/expected$run" || whole=yes
done
cases=$((cases + 1))
left=$(temporary_files)
if [ "${statuses[*]}" = "0 0 0 0 0 0 0 0" ] && [ "$whole" = yes ] && [ -z "$left" ]; then
  echo "ok: eight runs at once on one output"
else
  failures=$((failures + 1))
  echo "FAIL: eight runs at once: statuses ${statuses[*]}, whole file: $whole, left: '$left'" >&2
  cat "$work"/err? >&2
fi

# Interrupted runs. Wine turns SIGINT into the console's Ctrl+C event; the
# program ends then with STATUS_CONTROL_C_EXIT, C000013A, whose low byte, 3A,
# Wine makes the exit status.
new_case_folder
start_waiting_run -v slow out
expect_temporary_file "Ctrl+C"
kill -INT "$run_pid"
finish_waiting_run
check_case "Ctrl+C mid-run: status 58, the old output kept, no temporary file left" \
  "$run_status" "$waiting_said" "" 58 out 'old'

# taskkill /F runs no handler: the temporary file goes because it was marked
# for deletion when it was made. The status is the killer's (0 from Wine's
# taskkill, 1 from Windows').
new_case_folder
start_waiting_run -v slow out
expect_temporary_file "taskkill /F"
"$wine" taskkill /F /IM mkload.exe >/dev/null
finish_waiting_run
check_case "taskkill /F mid-run: the old output kept, no temporary file left" \
  "$run_status" "$waiting_said" "" 0 out 'old'

# SIGKILL of the process Wine runs it in, as a CI timeout would: the Wine
# server closes the dead process's handles when it notices, and has when it
# has ended.
new_case_folder
start_waiting_run -v slow out
expect_temporary_file "SIGKILL"
kill -KILL "$run_pid"
finish_waiting_run
"$wineserver" -w
check_case "SIGKILL mid-run: the old output kept, no temporary file left" \
  "$run_status" "$waiting_said" "" 137 out 'old'

# The commit fails, and the old output stays, when the output was made
# read-only during the run...
new_case_folder
start_waiting_run -v slow out
chmod a-w "$dir/out"
printf 'AB' >&6
exec 6>&-
finish_waiting_run
check_case "an output made read-only during the run is not replaced" \
  "$run_status" "$waiting_said" "ERROR, failed to write output file out: $denied$crlf" 1 out 'old'

# ...and when another process has it open: the input of a run that waits.
new_case_folder
start_waiting_run -v --add=slow@1000 out other
actual_status=0
(cd "$dir" && mkload hello out) </dev/null >"$work/run.out" 2>"$work/run.err" || actual_status=$?
exec 6>&-
finish_waiting_run
check_case "the run that holds the output open as its input converts it" \
  "$run_status" "$version$banner"'...input file is out\r\n...adding input file slow at offset 00001000\r\n...output file is other\r\n...placing object at offset 00000000\r\n' \
  "" 0 other 'S2070000006F6C64B9\r\nS9030000FC\r\n'
mv "$work/run.out" "$work/out"
mv "$work/run.err" "$work/err"
check_case "an output that another process holds open at the commit is not replaced" \
  "$actual_status" "" "ERROR, failed to write output file out: $denied$crlf" 1 out 'old'

# A folder that takes no new file, holding an output that may be written:
# in place, as before the output was replaced whole, so a hard link to it
# shows the new records; a failure empties it and cannot remove it.
new_other_user_folder() {
  new_case_folder
  ln "$dir/out" "$dir/outlink"
  chmod 666 "$dir/out"
  chmod 444 "$dir/hello"
  chmod 555 "$dir"
}
other_user_case() {
  local name=$1 args=$2 actual_status=0
  shift 2
  new_other_user_folder
  # shellcheck disable=SC2086  # the arguments are separate words
  (cd "$dir" && "${as_other_user[@]}" "$wine" "$exe" $args) </dev/null >"$work/out" \
    2>"$work/err" || actual_status=$?
  exec 5<&-
  chmod 755 "$dir"
  check_case "$name" "$actual_status" "$@"
}
other_user_case "a folder that takes no new file: the output written in place" \
  "hello out" "" "" 0 out "$hello_at_0" outlink "$hello_at_0"
other_user_case "in place, a failure empties the output, which the folder keeps" \
  "-oFFFFFFF0 fifo out" "" \
  "ERROR, object at offset FFFFFFF0 passes address FFFFFFFF${crlf}" 1 out '' outlink ''
other_user_case "an output that may not be written is refused" \
  "bytes hello" "" "ERROR, failed to open output file hello: $denied$crlf" 1 hello 'Hello'
other_user_case "an input that may not be written, named as the output: the same file" \
  "hello hard" "" 'ERROR, input and output are the same file hard\r\n' 1 hello 'Hello'

# Ctrl+C there: the handler empties the output, records and all (the
# system's own handler would leave them).
new_other_user_folder
runner=("${as_other_user[@]}")
start_waiting_run -v slow out
runner=(env)
# One block of input gives records; the run then waits for the next.
head -c $((4096 * 25)) /dev/zero >&6
until [ -s "$dir/out" ]; do sleep 0.1; done
kill -INT "$run_pid"
finish_waiting_run
chmod 755 "$dir"
check_case "Ctrl+C in place: status 58, the output emptied" \
  "$run_status" "$waiting_said" "" 58 out '' outlink ''

echo "$((cases - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
