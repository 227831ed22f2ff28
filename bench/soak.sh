#!/usr/bin/env bash
# The soak: start/stop cycles of the real controller (offscreen) against the development server,
# through the real launcher, in a temporary data folder, with the program's resident memory and
# open files sampled. Prints a table of the samples and a summary, and exits non-zero when a run
# got stuck or failed, a stopped server lived on, or a server was left at the end.
#
#   bench/soak.sh [cycles] [sample-every]      (default 300 cycles, a sample every 10)
#
# Builds velkora_soak in build-soak/ (RelWithDebInfo), or in the build folder that
# VELKORA_SOAK_BUILD names, and runs it inside scripts/with-secret-store.sh, so the server's
# keychain tool has a Secret Service of its own. Traffic goes to 127.0.0.1 only.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cycles=${1:-300}
every=${2:-10}
build=${VELKORA_SOAK_BUILD:-$top/build-soak}

"$top/scripts/deps.sh"
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELKORA_SERVER_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target velkora_soak -j "${VELKORA_SOAK_JOBS:-3}" >/dev/null

echo "Soak: $cycles start/stop cycles, a sample every $every ($(node --version), $(nproc) cores)"
export QT_QPA_PLATFORM=offscreen
# The toolkit's notes about the offscreen platform go to standard error; the table to output.
"$top/scripts/with-secret-store.sh" "$build/velkora_soak" "$cycles" "$every" 2> >(grep -v -e 'XDG_RUNTIME_DIR' -e 'offscreen\|propagateSizeHints\|raise()\|systemTrayWindowChanged' >&2)
