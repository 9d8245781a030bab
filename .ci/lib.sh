# Shared by the CI scripts: installs the Debian packages that are missing.
need_packages() {
  local missing=() package
  for package in "$@"; do
    dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
  done
  if ((${#missing[@]})); then
    export DEBIAN_FRONTEND=noninteractive
    if [ -z "${MKLOAD_APT_UPDATED:-}" ]; then
      apt-get update
      export MKLOAD_APT_UPDATED=1
    fi
    apt-get install -y --no-install-recommends "${missing[@]}"
  fi
}

# The build trees that several steps share, each always configured the same
# way, so that a step finds built what an earlier one built and builds it
# only when it runs alone. `build` is the README's, with the benchmarks too;
# each cross tree (build-NAME) has the tests and the checksum driver.
cross_targets=(aarch64:aarch64-linux-gnu armhf:arm-linux-gnueabihf i686:i686-linux-gnu
  s390x:s390x-linux-gnu)

# build_tree FOLDER TARGET...: configures FOLDER as above and builds TARGETs
# (everything without one); a compiler warning fails.
build_tree() {
  local folder=$1 target triple=
  shift
  local options=(-DCMAKE_BUILD_TYPE=Release -DMKLOAD_BUILD_TESTS=ON -DMKLOAD_BUILD_BENCHMARKS=ON)
  if [ "$folder" != build ]; then
    for target in "${cross_targets[@]}"; do
      [ "build-${target%%:*}" = "$folder" ] && triple=${target#*:}
    done
    [ -n "$triple" ] || { echo "CI: no shared build tree $folder" >&2 && return 1; }
    options+=("-DCMAKE_TOOLCHAIN_FILE=cmake/$triple.cmake" -DMKLOAD_BUILD_FUZZERS=OFF)
  fi
  local log
  log=$(mktemp)
  cmake -S . -B "$folder" "${options[@]}" >"$log" 2>&1 || { cat "$log" >&2 && rm -f "$log" && return 1; }
  local targets=()
  (($#)) && targets=(--target "$@")
  local status=0
  cmake --build "$folder" -j 2 "${targets[@]}" 2>&1 | tee "$log" || status=1
  if grep -q 'warning:' "$log"; then
    echo "CI: the build in $folder printed compiler warnings" >&2
    status=1
  fi
  rm -f "$log"
  return "$status"
}

# check_count WHAT LIMIT INSTRUCTIONS BYTES [UNIT]: says how many instructions
# a byte (an input byte, ...) took, and counts one more of the step's
# `failures` where that passes LIMIT.
check_count() {
  local what=$1 limit=$2 instructions=$3 bytes=$4 unit=${5:-byte} per_byte
  per_byte=$(python3 -c "print('%.2f' % ($instructions / $bytes))")
  if python3 -c "import sys; sys.exit(0 if $instructions <= $limit * $bytes else 1)"; then
    echo "ok: $what: $per_byte instructions per $unit (at most $limit)"
  else
    echo "FAIL: $what: $per_byte instructions per $unit, more than $limit" >&2
    failures=$((failures + 1))
  fi
}
