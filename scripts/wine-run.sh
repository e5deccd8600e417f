#!/usr/bin/env bash
# Runs a Windows program of the cross build under wine, headless and quiet.
# The prefix is VH_WINEPREFIX (the test command gives each run its own),
# else one beside the build. Used as the tests' emulator by CMake.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
export WINEPREFIX="${VH_WINEPREFIX:-${WINEPREFIX:-$here/build-win/wineprefix}}"
export WINEDEBUG="${WINEDEBUG:--all}"
# No desktop: boxes and windows must not wait for a display.
unset DISPLAY WAYLAND_DISPLAY
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
if [[ ! -f "$WINEPREFIX/.vh-ready" ]]; then
  # The first program of a new prefix creates it; others wait for it.
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [[ ! -f "$WINEPREFIX/.vh-ready" ]]; then
      wineboot --init >/dev/null 2>&1 || true
      wineserver -w || true
      if [[ -n "${VH_WINEPREFIX:-}" ]]; then
        # A stage's own prefix keeps one server, and wine's own background
        # programs, until the stage ends them (wineserver -k). A server that
        # leaves when its last client has gone races the next test's start,
        # which then fails with "recvmsg: Connection reset by peer". Neither
        # may hold a file of a test: not the lock, not the output a test
        # runner reads to its end; so both start here, on /dev/null.
        wineserver -p </dev/null >/dev/null 2>&1 9>&-
        wine wineboot </dev/null >/dev/null 2>&1 9>&- || true
      fi
      touch "$WINEPREFIX/.vh-ready"
    fi
  ) 9>"$WINEPREFIX.lock"
fi
exec wine "$@"
