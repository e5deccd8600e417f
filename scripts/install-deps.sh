#!/usr/bin/env bash
# Installs what building, running and testing the updater needs on Debian 12.
# Run as root. Installs only what is missing; safe to run again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  zlib1g-dev libcurl4-openssl-dev libboost-dev ca-certificates
  # libcrypto for the digests and signatures; the openssl program for the
  # tests that check them against it.
  libssl-dev openssl
  libgtest-dev libgmock-dev
  clang libclang-rt-14-dev
  nginx-light zip unzip p7zip-full libarchive-tools python3 strace curl
  # The Windows build (mingw-w64, posix threads) and its tests under wine.
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev googletest
  # wine's bcrypt does its digests and signatures through gnutls, which it
  # loads when first asked (a package wine only recommends).
  wine wine64 libgnutls30 locales
)
if [[ "${1:-}" == "--browser" ]]; then
  packages+=(chromium fonts-nanum)
  # Node.js may come from elsewhere with its own npm; Debian's npm would
  # conflict with it.
  command -v npm >/dev/null || packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# wine takes a Windows code page from the locale: the Korean runs under wine
# need ko_KR.UTF-8 to exist.
if ! locale -a 2>/dev/null | grep -qi '^ko_KR\.utf-\?8$'; then
  localedef -i ko_KR -f UTF-8 ko_KR.UTF-8
fi
