#!/usr/bin/env bash
# Installs mkload the two ways a user would and runs what got installed:
# `cmake --install` into a prefix, and the Debian package that cpack builds,
# unpacked with dpkg -x, and checked by lintian where it is installed. Both
# carry the CMake package and the shell completion.
# Arguments: the build folder, the project version, the cmake and cpack
# programs of the build, the source folder, then the emulator's
# words when mkload is built for another processor (the host's own tools stay
# native).
set -euo pipefail
build_dir=$1 version=$2 cmake=$3 cpack=$4 source_dir=$5
license=$source_dir/LICENSE
shift 5
launcher=("$@")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Input bytes | options | expected output, the bytes written for printf.
# The first names the build as the package does.
conversions="|--version|mkload ${version}\\n"'
\001\002\003||S207000000010203F2\nS9030000FC\n
\000\012\015\032\377|-o8000|S209008000000A0D1AFF46\nS9030000FC\n
\001\002|--address-bytes=2 --header=x|S00400007883\nS10500000102F7\nS9030000FC\n
\252\273|-oFFFFFF|S206FFFFFFAABB97\nS9030000FC\n'

# Runs the installed program on each case and compares every byte.
check_program() {
  local program=$1 input options expected status
  while IFS='|' read -r input options expected; do
    printf "$input" >"$work/in"
    printf "$expected" >"$work/expected"
    status=0
    # shellcheck disable=SC2086  # the options are separate words
    "${launcher[@]}" "$program" $options <"$work/in" >"$work/out" || status=$?
    if [ "$status" -ne 0 ]; then
      fail "$program $options ended with status $status"
    elif ! cmp -s "$work/expected" "$work/out"; then
      fail "$program $options printed:"
      cat "$work/out" >&2
    fi
  done <<<"$conversions"
}

# man finds the page where MANPATH points, as it would under /usr.
check_man_page() {
  local man_dir=$1 found
  if ! found=$(MANPATH=$man_dir man -w mkload); then
    fail "man -w finds no mkload page under $man_dir"
    return
  fi
  case $found in
    "$man_dir"/man1/mkload.1 | "$man_dir"/man1/mkload.1.gz) ;;
    *) fail "man -w mkload gave '$found'" ;;
  esac
}

# The Debian architecture that an ELF program is for, read from its header, so
# that the package's label is checked against what it carries.
debian_architecture() {
  local header class machine
  header=$(readelf -h "$1")
  class=$(sed -n 's/^ *Class: *//p' <<<"$header")
  machine=$(sed -n 's/^ *Machine: *//p' <<<"$header")
  case "$class/$machine" in
    "ELF64/Advanced Micro Devices X86-64") echo amd64 ;;
    "ELF32/Intel 80386") echo i386 ;;
    ELF64/AArch64) echo arm64 ;;
    ELF32/ARM) case $header in *hard-float*) echo armhf ;; *) echo armel ;; esac ;;
    "ELF64/IBM S/390") echo s390x ;;
    ELF64/PowerPC64) case $header in *"little endian"*) echo ppc64el ;; *) echo ppc64 ;; esac ;;
    "ELF64/RISC-V") echo riscv64 ;;
    *) echo "unknown ($class $machine)" ;;
  esac
}

# cmake --install --strip, as the README shows it: the program, without its
# symbol table, and its page under the chosen prefix.
prefix=$work/prefix
"$cmake" --install "$build_dir" --strip --prefix "$prefix" >/dev/null
[ -x "$prefix/bin/mkload" ] || fail "no $prefix/bin/mkload"
if readelf -S "$prefix/bin/mkload" | grep '\.symtab' >/dev/null; then
  fail "cmake --install --strip left the symbol table in $prefix/bin/mkload"
fi
cmp -s "$build_dir/mkload.1" "$prefix/share/man/man1/mkload.1" ||
  fail "the installed manual page is not the built one"
check_program "$prefix/bin/mkload"
check_man_page "$prefix/share/man"

# check_extras ROOT ZSH-FOLDER: the CMake package and the shell completion
# under the prefix ROOT, zsh's in ROOT/share/zsh/ZSH-FOLDER. The package
# leads find_package to the program beside it.
check_extras() {
  local root=$1 zsh=$2 found
  cmp -s "$source_dir/completion/mkload.bash" "$root/share/bash-completion/completions/mkload" ||
    fail "no bash completion in $root/share/bash-completion/completions"
  cmp -s "$source_dir/completion/_mkload" "$root/share/zsh/$zsh/_mkload" ||
    fail "no zsh completion in $root/share/zsh/$zsh"
  cmp -s "$source_dir/completion/mkload.fish" "$root/share/fish/vendor_completions.d/mkload.fish" ||
    fail "no fish completion in $root/share/fish/vendor_completions.d"
  rm -rf "$work/user"
  mkdir "$work/user"
  cat >"$work/user/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.18)
project(user NONE)
find_package(mkload 1.5 REQUIRED)
get_target_property(program mkload::mkload LOCATION)
message(STATUS "mkload::mkload is ${program}")
EOF
  if ! "$cmake" -S "$work/user" -B "$work/user/build" -DCMAKE_PREFIX_PATH="$root" >"$work/user.log" 2>&1; then
    cat "$work/user.log" >&2
    fail "find_package(mkload 1.5) does not find the package under $root"
  elif ! found=$(grep -x -- "-- mkload::mkload is $root/bin/mkload" "$work/user.log"); then
    fail "the package under $root does not lead to $root/bin/mkload: $(grep 'mkload::mkload is' "$work/user.log")"
  fi
}
check_extras "$prefix" site-functions

# The Debian package, built from the same build folder.
"$cpack" --config "$build_dir/CPackConfig.cmake" -G DEB -B "$work/package" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; exit 1; }
debs=("$work"/package/*.deb)
[ ${#debs[@]} -eq 1 ] || { fail "cpack made ${#debs[@]} packages"; exit 1; }
deb=${debs[0]}
[ "$(dpkg-deb -f "$deb" Package)" = mkload ] || fail "package name $(dpkg-deb -f "$deb" Package)"
[ "$(dpkg-deb -f "$deb" Version)" = "${version}-1" ] || fail "version $(dpkg-deb -f "$deb" Version)"
[ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "no maintainer"
[ -n "$(dpkg-deb -f "$deb" Description)" ] || fail "no description"

root=$work/root
dpkg -x "$deb" "$root"
# The imported target's file is named after the build type (release, debug...).
[ "$(cd "$root" && find . -type f | sed 's/mkloadTargets-[a-z]*\.cmake$/mkloadTargets-CONFIG.cmake/' | sort)" = "./usr/bin/mkload
./usr/lib/cmake/mkload/mkloadConfig.cmake
./usr/lib/cmake/mkload/mkloadConfigVersion.cmake
./usr/lib/cmake/mkload/mkloadTargets-CONFIG.cmake
./usr/lib/cmake/mkload/mkloadTargets.cmake
./usr/share/bash-completion/completions/mkload
./usr/share/doc/mkload/changelog.Debian.gz
./usr/share/doc/mkload/copyright
./usr/share/fish/vendor_completions.d/mkload.fish
./usr/share/lintian/overrides/mkload
./usr/share/man/man1/mkload.1.gz
./usr/share/zsh/vendor-completions/_mkload" ] || fail "package files: $(cd "$root" && find . -type f)"
[ ! -e "$root/usr/share/zsh/site-functions" ] || fail "the package has a share/zsh/site-functions"
# Labelled for the processor that its program is for, also when cross-built.
arch=$(debian_architecture "$root/usr/bin/mkload")
[ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] ||
  fail "package for $(dpkg-deb -f "$deb" Architecture), program for $arch"
[ "$(basename "$deb")" = "mkload_${version}-1_${arch}.deb" ] || fail "package file $(basename "$deb")"
check_program "$root/usr/bin/mkload"
check_man_page "$root/usr/share/man"
check_extras "$root/usr" vendor-completions
gzip -dc "$root/usr/share/man/man1/mkload.1.gz" | cmp -s - "$build_dir/mkload.1" ||
  fail "the packaged manual page is not the built one"

# The copyright file carries the licence of the sources word for word: the
# text after its copyright line, indented by one space, empty lines as " .".
doc=$root/usr/share/doc/mkload
sed -n '/^License: Expat$/,$p' "$doc/copyright" | tail -n +2 | sed 's/^ //; s/^\.$//' >"$work/license"
if ! sed '1,/^Copyright /d' "$license" | sed '1{/^$/d}' | cmp -s - "$work/license"; then
  fail "the licence in the copyright file differs from $license:"
  diff <(sed '1,/^Copyright /d' "$license" | sed '1{/^$/d}') "$work/license" >&2 || true
fi
holders=$(sed -n 's/^Copyright (c) //p' "$license")
grep -qxF "Copyright: $holders" "$doc/copyright" || fail "the copyright file does not name '$holders'"
head -n 1 "$doc/copyright" | grep -qxF "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ||
  fail "the copyright file is not machine-readable: $(head -n 1 "$doc/copyright")"

# The changelog names the package's version and maintainer.
gzip -dc "$doc/changelog.Debian.gz" >"$work/changelog"
changelog_field() { dpkg-parsechangelog -l "$work/changelog" -S "$1"; }
[ "$(changelog_field Source)" = mkload ] || fail "changelog for $(changelog_field Source)"
[ "$(changelog_field Version)" = "${version}-1" ] || fail "changelog version $(changelog_field Version)"
[ "$(changelog_field Maintainer)" = "$(dpkg-deb -f "$deb" Maintainer)" ] ||
  fail "changelog by $(changelog_field Maintainer), package by $(dpkg-deb -f "$deb" Maintainer)"

# lintian's errors and warnings fail; the tags in the package's overrides do
# not (with --show-overrides they would).
if command -v lintian >/dev/null; then
  if ! lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1; then
    fail "lintian:"
    cat "$work/lintian.log" >&2
  fi
else
  echo "lintian is not installed: the package is not linted"
fi

# The package that owns a library file; with merged /usr the file may be
# listed under /lib, under /usr/lib or only as the target of its links.
owner_of() {
  local path=$1
  { dpkg -S "$path" || dpkg -S "/usr$path" || dpkg -S "$(readlink -f "$path")"; } 2>/dev/null |
    head -n 1 | cut -d: -f1
}

# Every shared library the program loads must come from a declared package.
depends=$(dpkg-deb -f "$deb" Depends)
# The package names alone, one per line, without versions or alternatives.
depends_names=$(tr ',|' '\n\n' <<<"$depends" | sed 's/(.*)//; s/^ *//; s/ *$//')
while read -r library; do
  owner=$(owner_of "$(ldconfig -p | awk -v l="$library" '$1 == l { print $NF; exit }')")
  [ -n "$owner" ] && grep -qxF "$owner" <<<"$depends_names" ||
    fail "$library comes from $owner, which Depends ($depends) does not name"
done < <(objdump -p "$root/usr/bin/mkload" | awk '$1 == "NEEDED" { print $2 }')

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "installed and packaged mkload $version: every check passed"
