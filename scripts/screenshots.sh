#!/usr/bin/env bash
# Makes the pictures in docs/: the status window in each language with the server stopped and
# running, the internet settings sheet, the QR code window and the join card, drawn by the real
# controller under a virtual display.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh" --tests
cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON >/dev/null
cmake --build "$top/build" --target velkora-window-screenshot server_runtime velkora-keychain

mkdir -p "$top/docs"
# picture OUT LANGUAGE STATE [SCREEN]: one picture, in a home and data folder of its own.
picture() {
  local home
  home=$(mktemp -d)
  HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
    XDG_RUNTIME_DIR="$home" VELKORA_DATA_DIR="$home/velkora" QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 ${4:-1280x1024}x24" bash -c '
      # Full screen needs a window manager that grants it.
      if [ "$3" = card ]; then openbox 2>/dev/null & sleep 1; fi
      "$0" "$1" "$2" "$3"; status=$?
      kill $(jobs -p) 2>/dev/null; exit $status' \
      "$top/build/tests/velkora-window-screenshot" "$top/$1" "$2" "$3" \
    2>/dev/null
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
# Beside the link the QR code window shows only its full-screen button: one picture, in Dutch.
picture docs/window-qr.png nl qr
# The join card on a projector's 1920 × 1080. As root it is drawn in a network namespace of its own
# whose one network is 192.0.2.5 (an address kept for documentation), not this machine's.
if [ "$(id -u)" = 0 ] && unshare -n true 2>/dev/null; then
  export -f picture
  export top
  unshare -n bash -c 'ip link set lo up &&
    ip link add ethA type veth peer name ethAp && ip link set ethAp up && ip link set ethA up &&
    ip address add 192.0.2.5/24 dev ethA && picture docs/join-card.png nl card 1920x1080'
else
  picture docs/join-card.png nl card 1920x1080
fi
