#!/bin/bash
# Installs the Debian packages the builds and tests need, when missing.
# Sourced by run.sh and test.sh; safe to run on its own.
set -u

KVR_PACKAGES=(
  cmake make g++ gcc clang libclang-rt-14-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix binutils-mingw-w64-x86-64 binutils-mingw-w64-i686
  wine64 openssl
  dosfstools mtools xorriso genisoimage
  libpng-dev libfreetype-dev fonts-liberation2 fonts-droid-fallback fonts-dejavu-core xvfb x11-apps python3
)

kvr_missing_packages() {
  local missing=()
  for p in "${KVR_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  echo "${missing[@]:-}"
}

kvr_install_packages() {
  local missing
  missing=$(kvr_missing_packages)
  if [ -n "$missing" ]; then
    echo "== installing: $missing"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq || return 1
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing >/dev/null || return 1
  fi
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  kvr_install_packages
fi
