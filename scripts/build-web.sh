#!/usr/bin/env bash
# Builds the game for web browsers into build-web/: index.html, brakenfold.js, brakenfold.wasm
# and the page's icon, brakenfold.ico. The program is compiled to WebAssembly with Debian's
# emscripten; the window definition compiler runs on this machine, so it is built for it first.
# The CMake trees live in build-web-cmake/ (host: the compiler; web: the program).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
bf_install_deps web

# Debian's emcc runs its JavaScript tools with the system's Node.js, which finds acorn here.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
# emscripten builds its system libraries into its cache on first use: a private one when the
# system's cannot be written.
if [ -z "${EM_CACHE:-}" ] && [ ! -w /usr/share/emscripten/cache ]; then
  export EM_CACHE="${XDG_CACHE_HOME:-$HOME/.cache}/emscripten"
fi
jobs=${BF_JOBS:-$(nproc)}

cmake -S . -B build-web-cmake/host -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRAKENFOLD_TOOLS_ONLY=ON >/dev/null
cmake --build build-web-cmake/host -j "$jobs" --target brakenfold-defc
emcmake cmake -S . -B build-web-cmake/web -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRAKENFOLD_TESTS=OFF \
  -DBRAKENFOLD_HOST_DEFC="$PWD/build-web-cmake/host/brakenfold-defc" >/dev/null
cmake --build build-web-cmake/web -j "$jobs"

rm -rf build-web
mkdir -p build-web
cp build-web-cmake/web/index.html build-web-cmake/web/brakenfold.js build-web-cmake/web/brakenfold.wasm \
  build-web-cmake/web/brakenfold.ico build-web/
echo "The page is in build-web/; ./scripts/play-web.sh serves it."
