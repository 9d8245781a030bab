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
