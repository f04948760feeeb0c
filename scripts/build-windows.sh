#!/usr/bin/env bash
# Builds the two Windows programs with Debian's MinGW-w64:
#   build-windows/x86/brakenfold.exe (i686) and build-windows/x64/brakenfold.exe (x86-64).
# Installs what it needs when missing. Extra arguments go to both CMake configurations
# (e.g. -DBRAKENFOLD_TESTS=ON).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
bf_install_deps windows

jobs=$(nproc)
out=build-windows

# The definition compiler runs on this machine during the build.
cmake -S . -B "$out/host" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRAKENFOLD_TOOLS_ONLY=ON >/dev/null
cmake --build "$out/host" -j "$jobs" --target brakenfold-defc

for arch in x86 x64; do
  case $arch in
    x86) toolchain=cmake/toolchains/mingw-i686.cmake ;;
    x64) toolchain=cmake/toolchains/mingw-x86_64.cmake ;;
  esac
  cmake -S . -B "$out/$arch" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/$toolchain" -DBRAKENFOLD_HOST_DEFC="$PWD/$out/host/brakenfold-defc" \
    -DBRAKENFOLD_TESTS=OFF "$@"
  cmake --build "$out/$arch" -j "$jobs"
done
echo "Windows programs: $out/x86/brakenfold.exe $out/x64/brakenfold.exe"
