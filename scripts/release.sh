#!/usr/bin/env bash
# Makes the release files in dist/ (or the folder given):
#   brakenfold_1.0.0_amd64.deb            the Linux game as a Debian package
#   brakenfold-1.0.0-x86.exe / -x64.exe   the Windows programs
#   brakenfold-1.0.0-x86.msi / -x64.msi   their per-user installers
#   brakenfold-1.0.0-x86.zip / -x64.zip   portable: the program, README.txt, LICENSE.txt
#   SHA256SUMS                            what `sha256sum -c SHA256SUMS` checks them against
# The files depend on the sources alone: built again from the same commit, in another folder and
# at another time, they come out byte for byte the same. Every time stamp is the commit's
# (SOURCE_DATE_EPOCH), build folders are mapped away in the compilers' output, the linkers write
# no time stamp, archives are made deterministic, and the installers' identifiers are derived
# from the name, version and architecture.
#   release.sh [dist folder]      builds in build-release/ (made afresh) beside this script's tree
# Environment: BF_JOBS (parallel jobs; all cores by default), SOURCE_DATE_EPOCH (when the
# tree is not a git checkout).
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
dist=$(realpath -m "${1:-$src/dist}")
. scripts/deps.sh
bf_install_deps release
jobs=${BF_JOBS:-$(nproc)}
version=1.0.0

if git -C "$src" rev-parse --git-dir >/dev/null 2>&1; then
  SOURCE_DATE_EPOCH=$(git -C "$src" log -1 --format=%ct)
fi
: "${SOURCE_DATE_EPOCH:?set SOURCE_DATE_EPOCH outside a git checkout}"
export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C.UTF-8
umask 022

build=$src/build-release
rm -rf "$build" "$dist"
mkdir -p "$build" "$dist"
# Build paths never reach the output: sources appear as ".", the build folder as "build".
prefix_map="-ffile-prefix-map=$src=. -ffile-prefix-map=$build=build"
# Static libraries without time stamps, owners or modes (ar's D), as the linker sees them.
ar_rules=(
  "-DCMAKE_C_ARCHIVE_CREATE=<CMAKE_AR> qcD <TARGET> <LINK_FLAGS> <OBJECTS>"
  "-DCMAKE_CXX_ARCHIVE_CREATE=<CMAKE_AR> qcD <TARGET> <LINK_FLAGS> <OBJECTS>"
  "-DCMAKE_C_ARCHIVE_APPEND=<CMAKE_AR> qD <TARGET> <LINK_FLAGS> <OBJECTS>"
  "-DCMAKE_CXX_ARCHIVE_APPEND=<CMAKE_AR> qD <TARGET> <LINK_FLAGS> <OBJECTS>"
  "-DCMAKE_C_ARCHIVE_FINISH=<CMAKE_RANLIB> -D <TARGET>"
  "-DCMAKE_CXX_ARCHIVE_FINISH=<CMAKE_RANLIB> -D <TARGET>"
)

echo "== Linux program and its Debian package"
# Debian's hardening flags, as its own packages are built.
hardening() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
cmake -S . -B "$build/linux" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRAKENFOLD_TESTS=OFF "${ar_rules[@]}" \
  -DCMAKE_C_FLAGS="$(hardening CFLAGS) $(hardening CPPFLAGS) $prefix_map" \
  -DCMAKE_CXX_FLAGS="$(hardening CXXFLAGS) $(hardening CPPFLAGS) $prefix_map" \
  -DCMAKE_EXE_LINKER_FLAGS="$(hardening LDFLAGS)" >/dev/null
cmake --build "$build/linux" -j "$jobs" --target brakenfold
(cd "$build/linux" && cpack -B "$build/linux/package" >/dev/null)
cp "$build/linux/package/brakenfold_${version}_amd64.deb" "$dist/"

echo "== Windows programs"
cmake -S . -B "$build/host" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRAKENFOLD_TOOLS_ONLY=ON >/dev/null
cmake --build "$build/host" -j "$jobs" --target brakenfold-defc
for arch in x86 x64; do
  case $arch in x86) triple=i686 ;; x64) triple=x86_64 ;; esac
  cmake -S . -B "$build/$arch" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRAKENFOLD_TESTS=OFF "${ar_rules[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$src/cmake/toolchains/mingw-$triple.cmake" \
    -DBRAKENFOLD_HOST_DEFC="$build/host/brakenfold-defc" \
    -DCMAKE_C_FLAGS="$prefix_map" -DCMAKE_CXX_FLAGS="$prefix_map" \
    -DCMAKE_EXE_LINKER_FLAGS="-Wl,--no-insert-timestamp" >/dev/null
  cmake --build "$build/$arch" -j "$jobs" --target brakenfold
  cp "$build/$arch/brakenfold.exe" "$dist/brakenfold-$version-$arch.exe"
done

echo "== Windows installers and zips"
for arch in x86 x64; do
  /usr/bin/python3 packaging/windows/make_zip.py "$build/$arch/brakenfold.exe" "$dist/brakenfold-$version-$arch.zip" "brakenfold-$version-$arch"
  /usr/bin/python3 packaging/windows/make_msi.py "$arch" "$version" "$build/$arch/brakenfold.exe" "$dist/brakenfold-$version-$arch.msi" "$build/msi-$arch"
done

(cd "$dist" && find . -maxdepth 1 -type f ! -name SHA256SUMS -printf '%P\n' | sort | xargs sha256sum >SHA256SUMS)
touch -h -d "@$SOURCE_DATE_EPOCH" "$dist"/*
echo "== release files in $dist"
(cd "$dist" && ls -l --time-style=+ . && cat SHA256SUMS)
