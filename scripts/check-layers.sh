#!/usr/bin/env bash
# Fails when a folder of the updater includes what is not its own to include:
#  - a header of a folder above it (the layers in ARCHITECTURE.md point down);
#  - an operating-system, libcurl, OpenSSL or HTTP-server header outside the
#    folder that owns it (platform/ for the system, libcurl and OpenSSL,
#    skinhost/ for the skin host's server library, zip/ for zlib).
# Prints every offending line; exit status 1 when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

# What each folder may include of the project (itself included).
declare -A may=(
  [platform]="platform"
  [xml]="xml platform"
  [zip]="zip platform"
  [format]="format platform"
  [core]="core platform"
  [settings]="settings core xml format platform"
  [install]="install zip format settings core xml platform"
  [update]="update install zip format settings core xml platform"
  [skinhost]="skinhost platform"
  [ui]="ui skinhost update install zip format settings core xml platform"
  [app]="app ui skinhost update install zip format settings core xml platform"
  [tools]="tools zip format platform"
)
# Outside headers and the folders that own them.
system='windows\.h|winsock2?\.h|ws2tcpip\.h|wininet\.h|bcrypt\.h|shellapi\.h|tlhelp32\.h|shlobj\.h|objbase\.h|io\.h|unistd\.h|dirent\.h|fcntl\.h|pthread\.h|spawn\.h|signal\.h|termios\.h|poll\.h|dlfcn\.h|pwd\.h|sched\.h|netdb\.h|sys/[a-z_]+\.h|netinet/[a-z_]+\.h|arpa/[a-z_]+\.h|curl/[a-z_]+\.h|openssl/[a-z_0-9]+\.h'
declare -A owns=(
  ["$system"]="platform"
  ['httplib\.h|boost/beast[/.a-z_0-9]*|boost/asio[/.a-z_0-9]*']="skinhost"
  ['zlib\.h']="zip"
)

bad=0
for folder in "${!may[@]}"; do
  [[ -d $folder ]] || continue
  while IFS= read -r file; do
    while IFS= read -r hit; do
      line=${hit%%:*}
      text=${hit#*:}
      if [[ $text =~ \#include[[:space:]]*\"([a-z]+)/ ]]; then
        target=${BASH_REMATCH[1]}
        [[ -d $target ]] || continue
        if [[ " ${may[$folder]} " != *" $target "* ]]; then
          echo "$file:$line: $folder/ includes $target/, a layer it may not reach: $text"
          bad=1
        fi
      elif [[ $text =~ \#include[[:space:]]*\<([^\>]+)\> ]]; then
        header=${BASH_REMATCH[1]}
        for pattern in "${!owns[@]}"; do
          if [[ $header =~ ^($pattern)$ && $folder != "${owns[$pattern]}" ]]; then
            echo "$file:$line: $header belongs to ${owns[$pattern]}/ alone: $text"
            bad=1
          fi
        done
      fi
    done < <(grep -n '^[[:space:]]*#[[:space:]]*include' "$file" || true)
  done < <(find "$folder" -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
done
if ((bad)); then
  echo "layer check: failed"
  exit 1
fi
echo "layer check: every include points down"
