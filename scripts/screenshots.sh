#!/usr/bin/env bash
# Makes the pictures in docs/: the status window in each language with the server stopped and
# running, and the internet settings sheet, drawn by the real controller under a virtual display.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh" --tests
cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON >/dev/null
cmake --build "$top/build" --target velkora-window-screenshot server_runtime velkora-keychain

mkdir -p "$top/docs"
for language in nl en fr; do
  for state in stopped running internet; do
    home=$(mktemp -d)
    HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
      XDG_RUNTIME_DIR="$home" VELKORA_DATA_DIR="$home/velkora" QT_QPA_PLATFORM=xcb \
      xvfb-run -a -s "-screen 0 1280x1024x24" \
      "$top/build/tests/velkora-window-screenshot" "$top/docs/window-$language-$state.png" \
      "$language" "$state" 2>/dev/null
    rm -rf "$home"
    echo "docs/window-$language-$state.png"
  done
done
