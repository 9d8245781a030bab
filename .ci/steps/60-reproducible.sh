#!/usr/bin/env bash
# Builds mkload and its Debian package twice from the commit at HEAD, in two
# clones at paths of different lengths, with build folders of different names
# and different umasks, and checks that both give the same bytes: the program
# and the .deb. cpack runs with umask 022 both times: its ar archive takes the
# modes of its three members from the umask. Packaged again with umask 002,
# those members must still be the same bytes. The first build is configured
# like the README's first line: though GoogleTest and Google Benchmark are
# installed, it must build the tool alone and look neither of them up, so
# that it builds as well on a machine without them. lintian then checks the
# package: any error or warning fails.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

need_packages g++ cmake make git dpkg-dev lintian

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
commit=$(git rev-parse HEAD)
commit_time=$(git log -1 --format=%ct HEAD)

# logged LOG COMMAND...: runs COMMAND with its output in LOG, shown if it fails.
logged() {
  local log=$1
  shift
  "$@" >"$log" 2>&1 || { cat "$log" >&2 && echo "CI: failed: $*" >&2 && return 1; }
}

# package BUILD UMASK NAME: the Debian package of BUILD, made with UMASK, as
# $work/NAME.deb.
package() {
  (umask "$2" && logged "$work/$3.cpack.log" cpack --config "$1/CPackConfig.cmake" -G DEB -B "$work/$3")
  cp "$work/$3"/mkload_*.deb "$work/$3.deb"
}

# build NAME SOURCE BUILD UMASK CMAKE-OPTIONS...: a clone of the commit at
# SOURCE, configured and built in SOURCE/BUILD with UMASK; the program is
# copied to $work/NAME.mkload and its package made as $work/NAME.deb.
build() {
  local name=$1 source=$2 build=$3 mask=$4
  shift 4
  (
    umask "$mask"
    git clone --quiet --no-checkout "$PWD" "$source"
    git -C "$source" checkout --quiet "$commit"
    cd "$source"
    logged "$work/$name.configure.log" cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release "$@"
    logged "$work/$name.build.log" cmake --build "$build" -j 2
  )
  cp "$source/$build/mkload" "$work/$name.mkload"
  package "$source/$build" 022 "$name"
}

# SOURCE_DATE_EPOCH must come from the commit, not from the caller.
unset SOURCE_DATE_EPOCH
build first "$work/a/mkload" build 022
build second "$work/a-longer-folder/elsewhere/src" out/release 002 \
  -DMKLOAD_BUILD_TESTS=OFF -DMKLOAD_BUILD_BENCHMARKS=OFF

status=0
# Every program and library the first build made, outside CMake's own checks.
built=$(cd "$work/a/mkload/build" && find . -path ./CMakeFiles -prune -o -type f \
  \( -perm -u+x -o -name '*.a' -o -name '*.so' \) -print | sort | tr '\n' ' ')
if [ "$built" != "./libmkload_core.a ./mkload " ]; then
  echo "CI: configured as the README's first line, the build made more than mkload: $built" >&2
  status=1
fi
if looked_up=$(grep -iE '^(GTest|GTEST|benchmark)[A-Z_]*[:=]' "$work/a/mkload/build/CMakeCache.txt"); then
  echo "CI: configured as the README's first line, CMake looked for GoogleTest or Google" \
    "Benchmark:"$'\n'"$looked_up" >&2
  status=1
fi
if [ "$(printf '\001\002\003' | "$work/first.mkload")" != "$(printf 'S207000000010203F2\nS9030000FC')" ]; then
  echo "CI: the mkload built as the README's first line does not convert" >&2
  status=1
fi

for file in mkload deb; do
  sha256sum "$work/first.$file" "$work/second.$file"
  if ! cmp "$work/first.$file" "$work/second.$file"; then
    echo "CI: the two builds give different $file files" >&2
    status=1
  fi
done
if ! cmp -s "$work/first.deb" "$work/second.deb"; then
  diff <(dpkg-deb -c "$work/first.deb") <(dpkg-deb -c "$work/second.deb") >&2 || true
fi
package "$work/a-longer-folder/elsewhere/src/out/release" 002 second-umask
for member in debian-binary control.tar.gz data.tar.gz; do
  if ! cmp <(ar p "$work/first.deb" "$member") <(ar p "$work/second-umask.deb" "$member"); then
    echo "CI: packaged with umask 002, $member differs" >&2
    status=1
  fi
done

# Every file in the package carries the time of the commit, not of the build.
times=$(dpkg-deb --fsys-tarfile "$work/first.deb" | TZ=UTC tar -t -v --full-time --numeric-owner |
  awk '{ print $4 " " $5 }' | sort -u)
if [ "$times" != "$(date -u -d "@$commit_time" '+%Y-%m-%d %H:%M:%S')" ]; then
  echo "CI: the package's files are dated $times, the commit $(date -u -d "@$commit_time")" >&2
  status=1
fi

echo "+ lintian $(lintian --print-version)"
lintian --fail-on error,warning "$work/first.deb" || status=1
# The overridden tags and their reasons, for the record.
lintian --fail-on none --show-overrides "$work/first.deb"

if ((status)); then
  exit 1
fi
echo "reproducible: the same mkload and .deb from two builds of $commit, in $SECONDS s"
