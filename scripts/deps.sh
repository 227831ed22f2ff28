#!/usr/bin/env bash
# Installs, with apt-get, the Debian packages that this machine lacks. Safe to run again: it
# does nothing when all is there.
#
#   scripts/deps.sh           what building and running Velkora need (scripts/run.sh)
#   scripts/deps.sh --tests   that, and what the tests, the package and the pictures need
set -euo pipefail

# Building Velkora and velkora-keychain, and running them.
packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev libgl-dev
  libsecret-1-dev libglib2.0-dev nlohmann-json3-dev libqrencode-dev libxcb1-dev libxss-dev
  node-llhttp
  nodejs
  qt6-qpa-plugins qt6-translations-l10n xdg-utils
  fonts-dejavu-core
)
# The tests and benchmarks: GoogleTest, a private Secret Service, a virtual display with a
# keyboard, window tools and a window manager (openbox: the window's fit in the tests, the join
# card's full screen in the pictures), a real StatusNotifier tray and watcher
# (gtk-sni-tray-standalone, status-notifier-watcher), the validators of the desktop files,
# dpkg-shlibdeps and lintian for the Debian package, clang with its libFuzzer runtime for the
# fuzzers, clang-format for the format check, zbar to read the QR codes back, and iproute2 for the
# network namespaces of the network-change tests; the accessibility bus with pyatspi and Orca,
# the screen reader, for the accessibility tests.
test_packages=(
  libgtest-dev libgmock-dev googletest libbenchmark-dev libzbar-dev
  clang libclang-rt-14-dev clang-format
  dbus dbus-x11 gnome-keyring libsecret-tools
  xvfb xauth xdotool x11-utils openbox
  haskell-gtk-sni-tray-utils haskell-status-notifier-item-utils
  desktop-file-utils appstream dpkg-dev lintian
  strace heaptrack valgrind
  iproute2
  at-spi2-core python3-pyatspi gir1.2-atspi-2.0
  orca
)

case "${1:-}" in
  "") ;;
  --tests) packages+=("${test_packages[@]}") ;;
  *) echo "usage: $0 [--tests]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# A Node.js from elsewhere (18 or newer) will do as well as Debian's.
if command -v node >/dev/null 2>&1; then
  filtered=()
  for p in "${missing[@]}"; do [ "$p" = nodejs ] || filtered+=("$p"); done
  missing=("${filtered[@]}")
fi

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""
  if [ "$(id -u)" != 0 ]; then sudo="sudo"; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
