#!/usr/bin/env bash
# The CMake package as a firmware project uses it: find_package(mkload 1.5)
# from an install prefix and from the build folder, mkload_add_records
# turning programs and files into the same records that mkload gives for
# their raw images, rebuilding exactly what a change touches, found under a
# cross toolchain file that confines packages to its sysroot, and refusing
# calls it cannot carry out with a message that says why.
# Arguments: the build folder, the cmake program of the build, and
# tests/cmake_package, the projects that use the package.
set -euo pipefail
build_dir=$(realpath "$1") cmake=$2 projects=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# logged LOG COMMAND...: runs COMMAND with its output in LOG, shown if it fails.
logged() {
  local log=$1
  shift
  "$@" >"$log" 2>&1 || { cat "$log" >&2 && fail "$*" && return 1; }
}

prefix=$work/prefix
"$cmake" --install "$build_dir" --prefix "$prefix" >/dev/null
mkload=$prefix/bin/mkload
for file in mkloadConfig.cmake mkloadConfigVersion.cmake mkloadTargets.cmake; do
  [ -f "$prefix/lib/cmake/mkload/$file" ] || fail "no lib/cmake/mkload/$file under the prefix"
done

# Copies of the projects, so that touching their sources leaves the
# checkout alone.
cp -r "$projects" "$work/src"
programs=$work/src/programs files=$work/src/files

# expect_records WHAT FILE MKLOAD-ARGUMENTS...: FILE holds what mkload
# writes on standard output given the arguments.
expect_records() {
  local what=$1 file=$2
  shift 2
  "$mkload" "$@" >"$work/expected" || fail "$what: mkload $* failed"
  cmp -s "$work/expected" "$file" || fail "$what: $file is not what mkload $* gives"
}

# check_programs BUILD: the records of the programs project built in BUILD,
# against mkload run here on raw images that objcopy makes here.
check_programs() {
  local build=$1 program
  for program in boot app; do
    objcopy -O binary "$build/$program" "$work/$program.bin"
  done
  expect_records "$build" "$build/flash.s37" -o08000000 "$work/boot.bin" - \
    --add="$work/app.bin@08010000" --add="$programs/config.txt@08020000"
  expect_records "$build" "$build/shape/config.s19" -o1000 "$programs/config.txt" - \
    --bytes-per-record=32 --line-end=crlf --header ADD
}

# From the install prefix.
installed=$work/installed
logged "$work/configure.log" "$cmake" -S "$programs" -B "$installed" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$prefix"
grep -qxF -- "-- mkload::mkload is $prefix/bin/mkload" "$work/configure.log" ||
  fail "the project did not take mkload from the prefix $prefix"
logged "$work/build.log" "$cmake" --build "$installed"
check_programs "$installed"

# What each change rebuilds: the files listed change, every other one of
# the build keeps its time. A touched source takes its program, that raw
# image and the records holding it; a touched file only the records
# holding it; nothing touched, nothing.
built=(boot app flash.images/boot.bin flash.images/app.bin flash.s37 shape/config.s19)
times() {
  local file
  for file in "${built[@]}"; do
    printf '%s %s\n' "$file" "$(stat -c %.9Y "$installed/$file")"
  done
}
while IFS='|' read -r touched changed; do
  before=$(times)
  [ -z "$touched" ] || touch "$programs/$touched"
  logged "$work/rebuild.log" "$cmake" --build "$installed"
  after=$(times)
  actual=$(paste -d ' ' <(echo "$before") <(echo "$after") | awk '$2 != $4 { print $1 }' | xargs)
  [ "$actual" = "$changed" ] ||
    fail "after touching '${touched:-nothing}' the build made '$actual', not '$changed'"
done <<'EOF'
|
app.cpp|app flash.images/app.bin flash.s37
boot.cpp|boot flash.images/boot.bin flash.s37
config.txt|flash.s37 shape/config.s19
|
EOF
check_programs "$installed"

# From the build folder, without installing.
from_build=$work/from-build
logged "$work/configure.log" "$cmake" -S "$programs" -B "$from_build" -DCMAKE_BUILD_TYPE=Release \
  -Dmkload_DIR="$build_dir"
logged "$work/build.log" "$cmake" --build "$from_build"
check_programs "$from_build"
grep -qxF -- "-- mkload::mkload is $build_dir/mkload" "$work/configure.log" ||
  fail "the project did not take mkload from the build folder $build_dir"

# Under a toolchain file that looks for packages in its sysroot only, as
# vendors' toolchain files do: found with NO_CMAKE_FIND_ROOT_PATH.
mkdir "$work/sysroot"
cat >"$work/toolchain.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSROOT "$work/sysroot")
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
cross=$work/cross
logged "$work/configure.log" "$cmake" -S "$files" -B "$cross" \
  -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" -DCMAKE_PREFIX_PATH="$prefix" \
  -DMKLOAD_FIND_OPTIONS=NO_CMAKE_FIND_ROOT_PATH
logged "$work/build.log" "$cmake" --build "$cross"
expect_records "$cross" "$cross/image.s37" -o08000000 "$files/image.bin"

# The versions asked for that the package answers, and calls it refuses
# with their reason: version or call | status of the configure | message.
configure_files() {
  "$cmake" -S "$files" -B "$work/case" -DCMAKE_PREFIX_PATH="$prefix" "$@" >"$work/case.log" 2>&1
}
while IFS='|' read -r version status message; do
  rm -rf "$work/case"
  actual_status=0
  configure_files -DMKLOAD_VERSION="$version" || actual_status=$?
  if [ "$actual_status" -ne "$status" ]; then
    cat "$work/case.log" >&2
    fail "find_package(mkload $version): status $actual_status, not $status"
  fi
  grep -qF "$message" "$work/case.log" || fail "find_package(mkload $version) does not say '$message'"
done <<'EOF'
1.5|0|Generating done
1.0|0|Generating done
1.6|1|The following configuration files were considered but not accepted
2|1|The following configuration files were considered but not accepted
EOF
while IFS='|' read -r call message; do
  rm -rf "$work/case"
  if configure_files -DMKLOAD_CALL="$call"; then
    fail "$call was accepted"
  fi
  tr '\n' ' ' <"$work/case.log" | tr -s ' ' | grep -qF "$message" ||
    { cat "$work/case.log" >&2 && fail "$call does not say '$message'"; }
done <<'EOF'
mkload_add_records(r OUTPUT o.s37 IMAGE image.bin)|mkload_add_records(r): ADDRESS is missing
mkload_add_records(r OUTPUT o.s37 IMAGE image.bin ADDRESS)|mkload_add_records(r): ADDRESS needs a value
mkload_add_records(r OUTPUT o.s37 IMAGE image.bin ADDRESS ${UNSET} ADD image.bin 100)|mkload_add_records(r): ADDRESS needs a value
mkload_add_records(r OUTPUT o.s37 ADDRESS 100)|mkload_add_records(r): IMAGE is missing
mkload_add_records(r IMAGE image.bin ADDRESS 100)|mkload_add_records(r): OUTPUT is missing
mkload_add_records(r OUTPUT o.s37 IMAGE image.bin ADDRESS 0 ADD image.bin)|mkload_add_records(r): ADD needs a program or file and its address
mkload_add_records(r OUTPUT o.s37 IMAGE image.bin ADDRESS 0 ADDRESS 100)|mkload_add_records(r): ADDRESS given twice
mkload_add_records(r OUTPUT o.s37 IMAGE image.bin ADDRESS 0 --line-end=crlf)|mkload_add_records(r): unexpected "--line-end=crlf": give OUTPUT, IMAGE, ADDRESS, ADD or OPTIONS
mkload_add_records(r OUTPUT o.s37 IMAGE not_a_program ADDRESS 0)|mkload_add_records(r): not_a_program is a UTILITY target; give a program or a file
EOF

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "the CMake package: found, its records made and remade as they should be"
