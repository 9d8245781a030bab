#!/usr/bin/env bash
# clang-tidy (checks in .clang-tidy, every finding an error) and cppcheck on
# the program's own code in src/.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

need_packages g++ cmake make clang-tidy cppcheck python3

build=build-tidy
# Only the compile commands are needed; nothing is built.
cmake -S . -B "$build" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DMKLOAD_BUILD_TESTS=OFF \
  -DMKLOAD_BUILD_BENCHMARKS=OFF >/dev/null

echo "+ clang-tidy $(clang-tidy --version | sed -n 's/.*LLVM version //p')"
status=0
# The sources this platform builds: the Windows files are checked by the
# MinGW build's warnings instead.
sources=$(python3 -c 'import json, os, sys
for entry in json.load(open(sys.argv[1])):
    path = os.path.relpath(entry["file"])
    if path.startswith("src/"):
        print(path)' "$build/compile_commands.json" | sort -u)
for source in $sources; do
  # "N warnings generated" counts the system headers' own, all filtered out.
  clang-tidy -p "$build" --quiet "$source" 2> >(grep -v 'warnings\? generated\.$' >&2) || status=1
done
if ((status)); then
  echo "CI: clang-tidy found problems in src/" >&2
  exit 1
fi

echo "+ $(cppcheck --version)"
cppcheck --enable=warning,style,performance,portability --inconclusive --std=c++17 \
  --language=c++ --library=posix --inline-suppr --suppress=missingIncludeSystem \
  --error-exitcode=1 --quiet -I src src/
echo "static checks: clean, in $SECONDS s"
