#!/usr/bin/env bash
# clang-format (.clang-format) on every C and C++ file; clang-tidy (checks in
# .clang-tidy and each folder's own, every finding an error) on every source
# of the program, its tests, benchmarks and fuzzers, the ones only another
# system builds included; cppcheck on the program's own code in src/.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

# Debian 12's LLVM 14; GoogleTest and Google Benchmark for the compile
# commands of the tests, benchmarks and fuzzers; the cross compilers whose
# trees hold the sources that only another system or processor builds.
need_packages cmake make python3 clang-14 clang-format-14 clang-tidy-14 cppcheck libgtest-dev \
  libgmock-dev libbenchmark-dev g++-mingw-w64-x86-64 g++-aarch64-linux-gnu g++-arm-linux-gnueabihf

echo "+ clang-format $(clang-format-14 --version | sed -n 's/.*version //p')"
git ls-files -z '*.c' '*.cc' '*.cpp' '*.h' | xargs -0 clang-format-14 --dry-run -Werror

# Compile commands only: nothing is built, and no header is generated. The
# native tree has every program; the Windows trees are configured as
# 50-windows.sh builds mkload.exe and its tests (the tests of a cross-build
# need an emulator named, which is never started here); the ARM trees have
# those processors' own paths. Each tree is made afresh, so that no cache
# from another compiler stays in it.
native=build-tidy
cross_trees=(build-tidy-windows build-tidy-windows-tests build-tidy-aarch64 build-tidy-armhf)
rm -rf "$native" "${cross_trees[@]}"
configure() { cmake -S . -B "$@" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null; }
configure "$native" -DCMAKE_CXX_COMPILER=clang++-14 -DMKLOAD_BUILD_TESTS=ON \
  -DMKLOAD_BUILD_BENCHMARKS=ON -DMKLOAD_BUILD_FUZZERS=ON
configure build-tidy-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
configure build-tidy-windows-tests -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64-posix-threads.cmake \
  -DMKLOAD_BUILD_TESTS=ON -DCMAKE_CROSSCOMPILING_EMULATOR=wine64
configure build-tidy-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
configure build-tidy-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake

# Each source is checked once, in the first tree that compiles it, with one
# compile command (a file that two programs share would otherwise be checked
# twice). The stand-in programs of the CMake package's test project, which
# only an installed package builds, are checked on their own. Any other
# source that no tree compiles fails the step: it would go unchecked.
files=$(mktemp)
trap 'rm -f "$files"' EXIT
git ls-files 'src/*.cpp' 'tests/*.cpp' 'bench/*.cpp' 'fuzz/*.cpp' |
  python3 -c 'import json, os, sys
trees = sys.argv[1:]
wanted = set(sys.stdin.read().split())
checked = set()
for tree in trees:
    unique = []
    for entry in json.load(open(os.path.join(tree, "compile_commands.json"))):
        path = os.path.relpath(os.path.join(entry["directory"], entry["file"]))
        if path in wanted and path not in checked:
            checked.add(path)
            unique.append(entry)
            print(tree, path)
    os.makedirs(os.path.join(tree, "unique"), exist_ok=True)
    with open(os.path.join(tree, "unique", "compile_commands.json"), "w") as out:
        json.dump(unique, out, indent=1)
unchecked = False
for path in sorted(wanted - checked):
    if path.startswith("tests/cmake_package/"):
        print("standalone", path)
    else:
        print("CI: no tree compiles " + path + ", so clang-tidy cannot check it", file=sys.stderr)
        unchecked = True
sys.exit(1 if unchecked else 0)' "$native" "${cross_trees[@]}" >"$files"

# clang reads a cross tree's sources for its compiler's target, with that
# compiler's own C++ headers (clang does not find MinGW's by itself), one
# argument a line in the tree's unique/args.
: >"$native/unique/args"
for tree in "${cross_trees[@]}"; do
  compiler=$(python3 -c 'import json, shlex, sys
print(shlex.split(json.load(open(sys.argv[1]))[0]["command"])[0])' "$tree/compile_commands.json")
  {
    echo "--extra-arg=--target=$("$compiler" -dumpmachine)"
    echo --extra-arg=-nostdinc++
    "$compiler" -E -x c++ -v - </dev/null 2>&1 |
      sed -n 's|^ \(/.*/include/c++.*\)$|--extra-arg=-isystem\1|p'
  } >"$tree/unique/args"
done
# clang 14's arm_acle.h declares the CRC32 intrinsics only to a file compiled
# for them, not to a function that asks for them with target("+crc") as GCC's
# does.
echo --extra-arg=-march=armv8-a+crc >>build-tidy-aarch64/unique/args

# tidy TREE FILE: prints the findings on FILE as one block, so that the
# parallel runs' do not interleave, and fails if there are any.
tidy() {
  local tree=$1 file=$2 args=() output status=0
  if [ "$tree" = standalone ]; then
    args=("$file" -- -std=c++17)
  else
    mapfile -t args <"$tree/unique/args"
    args+=(-p "$tree/unique" "$file")
  fi
  # "N warnings generated" counts the system headers' own, all filtered out.
  output=$(clang-tidy-14 --quiet --warnings-as-errors='*' "${args[@]}" 2>&1) || status=1
  output=$(grep -v 'warnings\? generated\.$' <<<"$output" || true)
  if [ -n "$output" ]; then
    printf '%s\n' "$output" >&2
    status=1
  fi
  return "$status"
}
export -f tidy

echo "+ clang-tidy $(clang-tidy-14 --version | sed -n 's/.*LLVM version //p') on" \
  "$(wc -l <"$files") sources"
started=$SECONDS
if ! xargs -P2 -L1 bash -c 'tidy "$@"' tidy <"$files"; then
  echo "CI: clang-tidy found problems" >&2
  exit 1
fi
echo "clang-tidy: clean, in $((SECONDS - started)) s"

echo "+ $(cppcheck --version)"
cppcheck --enable=warning,style,performance,portability --inconclusive --std=c++17 \
  --language=c++ --library=posix --inline-suppr --suppress=missingIncludeSystem \
  --error-exitcode=1 --quiet -I src src/
echo "static checks: clean, in $SECONDS s"
