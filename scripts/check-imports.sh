#!/usr/bin/env bash
# Prints the DLLs each Windows program imports and fails when one is not a
# DLL that every Windows system has: an operator ships one exe, nothing beside
# it (libstdc++, libgcc, winpthread and zlib are linked in).
# Usage: scripts/check-imports.sh PROGRAM.exe...
set -euo pipefail
objdump=x86_64-w64-mingw32-objdump
system='^(kernel32|user32|advapi32|shell32|wininet|ws2_32|mswsock|ole32|oleaut32|shlwapi|msvcrt|ntdll|gdi32|bcrypt|crypt32|secur32|userenv|rpcrt4)\.dll$'
bad=0
for exe in "$@"; do
  dlls=$("$objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
  echo "$(basename "$exe"): $(echo $dlls)"
  while IFS= read -r dll; do
    if [[ -n $dll && ! $dll =~ $system ]]; then
      echo "  $dll is not a Windows system DLL"
      bad=1
    fi
  done <<< "$dlls"
done
exit $bad
