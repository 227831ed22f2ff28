#!/usr/bin/env bash
# Makes the pictures in docs/: the status window in each language with the server stopped and
# running, the internet settings sheet, and the QR code window, drawn by the real controller under
# a virtual display.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh" --tests
cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON >/dev/null
cmake --build "$top/build" --target velkora-window-screenshot server_runtime velkora-keychain

mkdir -p "$top/docs"
# picture OUT LANGUAGE STATE: one picture, in a home and data folder of its own.
picture() {
  local home
  home=$(mktemp -d)
  HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
    XDG_RUNTIME_DIR="$home" VELKORA_DATA_DIR="$home/velkora" QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 1280x1024x24" \
    "$top/build/tests/velkora-window-screenshot" "$top/$1" "$2" "$3" 2>/dev/null
  rm -rf "$home"
  echo "$1"
}
for language in nl en fr; do
  for state in stopped running internet; do
    picture "docs/window-$language-$state.png" "$language" "$state"
  done
done
# The tray's menu with the server stopped and running (disabled items dimmed).
for state in stopped running; do
  picture "docs/menu-en-$state.png" en "menu-$state"
done
# The QR code window shows no text of its own beside the link: one picture serves every language.
picture docs/window-qr.png nl qr
