#!/usr/bin/env bash
# Builds the Debian package in a folder of its own (a Release build with Debian's hardening
# flags, apart from run.sh's build/) and prints the path of the .deb on standard output,
# relative to the current folder, so that `sudo apt install ./<that path>` installs it.
#
#   scripts/package.sh [BUILD_FOLDER]    default: build-package/ in the checkout
#
# CMAKE_BUILD_PARALLEL_LEVEL limits the jobs of the build, as for any CMake build.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$top/build-package}")
"$top/scripts/deps.sh" >&2

# Debian's flags with every hardening feature: fortify, the stack protector, RELRO with
# bind-now (PIE is the compiler's default). CMake takes no CPPFLAGS, so they go in front of the
# compiler's flags; the build type adds nothing to them but NDEBUG.
eval "$(cd "$top" && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
# The package's programs are stripped (CPACK_STRIP_FILES), so the debugging information that -g
# asks for would be built only to be thrown away; it does not change the code.
CFLAGS=" $CFLAGS " CXXFLAGS=" $CXXFLAGS "
CFLAGS=${CFLAGS// -g / } CXXFLAGS=${CXXFLAGS// -g / }
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS="$CPPFLAGS $CXXFLAGS" -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG \
  -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" -DCMAKE_SHARED_LINKER_FLAGS="$LDFLAGS" \
  -DBUILD_TESTING=OFF -DVELKORA_BENCHMARKS=OFF -DVELKORA_SERVER_TESTS=OFF >&2
cmake --build "$build" >&2

rm -rf "$build/package"
(cd "$build" && cpack -G DEB -B "$build/package") >&2
packages=("$build"/package/velkora_*.deb)
if [ "${#packages[@]}" != 1 ] || [ ! -f "${packages[0]}" ]; then
  echo "cpack made no single package in $build/package" >&2
  exit 1
fi
realpath --relative-to=. "${packages[0]}"
