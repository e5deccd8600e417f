#!/usr/bin/env bash
# Every crash point of an update: one clean run is traced for the system
# calls that change the disk, then the updater is killed at each of them in
# turn and started again until it completes. Prints
# "K crash points, K recovered". Takes a while (about 20 minutes).
#   bash tests/integration/e2e/crash_campaign.sh [BUILD_DIR] [--every N] [--max N] [--jobs N]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
build=${1:-$root/build}
[[ $# -gt 0 ]] && shift
if [[ ! -x $build/bin/vhupdater || ! -x $build/bin/vhpatch ]]; then
  cmake -S "$root" -B "$build" -G Ninja >/dev/null
  cmake --build "$build" --target vhupdater vhpatch
fi
exec python3 "$here/crash.py" --updater "$build/bin/vhupdater" --vhpatch "$build/bin/vhpatch" --source "$root" "$@"
