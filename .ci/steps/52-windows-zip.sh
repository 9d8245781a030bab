#!/usr/bin/env bash
# The Windows zip: `cpack -G ZIP` on the MinGW-w64 build makes
# mkload-<version>-win64.zip, holding mkload.exe, README.md, LICENSE.txt
# and the manual page as text in one folder. A second build of the commit
# at HEAD, in a clone at another path with a build folder of another name,
# must give the same bytes. Unpacked, its mkload.exe converts the sample
# under Wine to the records of the Linux build, line ends aside.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

need_packages cmake make g++ git groff-base unzip libgtest-dev libgmock-dev libbenchmark-dev \
  g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine64

work=$(mktemp -d)
export WINEPREFIX=$work/wine WINEDEBUG=-all
wineserver=/usr/lib/wine/wineserver64
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
cleanup() {
  [ -d "$WINEPREFIX" ] && "$wineserver" -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
status=0
failed() {
  echo "CI: $*" >&2
  status=1
}
version=$(sed -n 's/^project(mkload VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
name=mkload-$version-win64

# zip_of BUILD NAME: the zip of BUILD, made with umask 022, as $work/NAME.zip.
zip_of() {
  (umask 022 && cpack --config "$1/CPackConfig.cmake" -G ZIP -B "$work/$2" >"$work/$2.log" 2>&1) ||
    { cat "$work/$2.log" >&2 && return 1; }
  cp "$work/$2/$name.zip" "$work/$2.zip"
}

# The build of the Windows step, with the same settings, so that nothing is
# built again when it has run; the zip's dates come from the commit.
unset SOURCE_DATE_EPOCH
cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DMKLOAD_BUILD_TESTS=OFF -DMKLOAD_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build-windows -j 2 2>&1 | tee "$work/build.log"
if grep -q 'warning:' "$work/build.log"; then
  failed "the Windows build printed warnings"
fi
zip_of build-windows first

# The same commit built elsewhere gives the same zip, byte for byte.
commit=$(git rev-parse HEAD)
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "note: the work tree has changes; the second build is of the commit $commit"
fi
other=$work/another/path/src
git clone --quiet --no-checkout "$PWD" "$other"
git -C "$other" checkout --quiet "$commit"
(
  cd "$other"
  cmake -S . -B out/windows-release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=Release -DMKLOAD_BUILD_TESTS=OFF -DMKLOAD_BUILD_BENCHMARKS=OFF >/dev/null
  cmake --build out/windows-release -j 2 >/dev/null
)
zip_of "$other/out/windows-release" second
sha256sum "$work/first.zip" "$work/second.zip"
if ! cmp "$work/first.zip" "$work/second.zip"; then
  failed "two builds of $commit give different zips"
  diff <(zipinfo -v "$work/first.zip") <(zipinfo -v "$work/second.zip") >&2 || true
fi

# What the zip holds, in one folder.
listing=$(zipinfo -1 "$work/first.zip" | sort)
expected="$name/LICENSE.txt
$name/README.md
$name/mkload.exe
$name/mkload.txt"
[ "$listing" = "$expected" ] || failed "the zip holds"$'\n'"$listing"$'\n'"not"$'\n'"$expected"
unzip -q "$work/first.zip" -d "$work/unpacked"
folder=$work/unpacked/$name
cmp -s README.md "$folder/README.md" || failed "the zip's README.md is not the README"
cmp -s LICENSE "$folder/LICENSE.txt" || failed "the zip's LICENSE.txt is not the licence"
# The manual page as plain text: its title line, and no overstrike or
# escape sequence left by the terminal device.
head -n 1 "$folder/mkload.txt" | grep -q '^MKLOAD(1) .* MKLOAD(1)$' ||
  failed "mkload.txt does not start with the page's title: $(head -n 1 "$folder/mkload.txt")"
if LC_ALL=C grep -q $'[\b\033]' "$folder/mkload.txt"; then
  failed "mkload.txt holds backspaces or escape sequences"
fi
grep -q -- '--bytes-per-record=N' "$folder/mkload.txt" || failed "mkload.txt lacks the options"

# The unpacked program under Wine, from its own folder, against the Linux
# build of the README's first line: the same records, in CR LF.
build_tree build mkload >/dev/null
cp samples/blink.bin "$work/blink.bin"
build/mkload -o8000 "$work/blink.bin" "$work/linux.s28"
(cd "$folder" && "$wine" mkload.exe -o8000 "$work/blink.bin" "$work/windows.s28") </dev/null ||
  failed "the unpacked mkload.exe failed"
if ! tr -d '\r' <"$work/windows.s28" | cmp -s - "$work/linux.s28"; then
  failed "the unpacked mkload.exe gives other records than the Linux build"
fi
if [ "$(grep -c $'\r$' "$work/windows.s28")" -ne "$(wc -l <"$work/linux.s28")" ]; then
  failed "the records of the unpacked mkload.exe do not all end in CR LF"
fi
said=$(cd "$folder" && "$wine" mkload.exe --version </dev/null)
[ "$said" = "mkload $version"$'\r' ] || failed "the unpacked mkload.exe says it is '$said'"

if ((status)); then
  exit 1
fi
echo "Windows zip: $name.zip the same from two builds, its mkload.exe converting under Wine as on Linux, in $SECONDS s"
