#!/usr/bin/env bash
# Builds Velkora in build/ (its development layout) and starts it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
if [ "$(uname)" = Linux ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "Velkora needs a display and none was found (DISPLAY and WAYLAND_DISPLAY are unset); run it under a virtual display: xvfb-run -a $top/scripts/run.sh" >&2
  exit 1
fi
"$top/scripts/deps.sh"
cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBUILD_TESTING=OFF -DVELKORA_BENCHMARKS=OFF >/dev/null
cmake --build "$top/build" --target Velkora velkora-keychain server_runtime
exec "$top/build/velkora" "$@"
