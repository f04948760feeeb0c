#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the game and the tests need, when any is missing.
# Sourced by play.sh, test.sh and build-windows.sh; uses sudo when not root.
#   bf_install_deps          what the Linux game needs
#   bf_install_deps windows  what the Windows cross builds need
#   bf_install_deps web      what the browser build needs (build-web.sh)
#   bf_install_deps release  what scripts/release.sh needs: both builds and the packaging tools
#   bf_install_deps test     everything: the builds, and what the tests run on
bf_install_deps() {
  local pkgs=(
    # build
    build-essential cmake ninja-build pkg-config
    libsdl2-dev libsdl2-mixer-dev libepoxy-dev libturbojpeg0-dev libpng-dev
    # run time: Mesa's software GL when there is no GPU driver
    libgl1-mesa-dri libegl-mesa0
  )
  local windows=(
    # the Windows programs: MinGW-w64 compilers (posix thread model) and resource compiler
    g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-i686
    binutils-mingw-w64-x86-64 googletest
  )
  local web=(
    # the browser build: WebAssembly with emscripten (its tools run on Node.js); the window
    # definition compiler built for this machine
    emscripten nodejs build-essential cmake ninja-build
  )
  local release=(
    # release files: Debian's build flags, the Windows installers and their read-back
    dpkg-dev wixl msitools python3 python3-olefile
  )
  if [ "${1:-}" = release ]; then
    pkgs+=("${windows[@]}" "${release[@]}")
  fi
  if [ "${1:-}" = windows ]; then
    pkgs=(cmake ninja-build "${windows[@]}")
  fi
  if [ "${1:-}" = web ]; then
    pkgs=("${web[@]}")
  fi
  if [ "${1:-}" = test ]; then
    pkgs+=("${windows[@]}"
      # running them: Wine, and GStreamer's MP3 decoding for its DirectShow
      wine wine64 gstreamer1.0-plugins-base gstreamer1.0-plugins-good
      python3-pefile                              # static checks of the program files
      libgtest-dev clang libclang-rt-14-dev       # tests, sanitizers, fuzzing
      xvfb xauth xfonts-base xdotool x11-utils    # headless X for end-to-end runs
      imagemagick                                 # screenshots of the running game, icon checks
      desktop-file-utils                          # the installed desktop entry validated
      lame python3                                # small media fixtures made at test time
      libxtst-dev pulseaudio pulseaudio-utils     # the shot benchmark: keys, a sound server
      "${web[@]}" chromium                        # the browser build, tested in headless chromium
      "${release[@]}" lintian                     # the Debian package checked as Debian does
      # the x86 Windows tests: Wine's 32-bit side with MP3 decoding for its DirectShow; on a
      # machine that refuses 32-bit programs, a QEMU guest with a root made by debootstrap
      wine32:i386 gstreamer1.0-plugins-base:i386 gstreamer1.0-plugins-good:i386
      libjack-jackd2-dev
      qemu-system-x86 debootstrap
    )
  fi
  local missing=()
  local p
  for p in "${pkgs[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  # 32-bit packages need the i386 architecture. Installing wine32:i386 removes libsdl2-mixer-dev
  # unless libjack-jackd2-dev is named in the same install.
  if [[ " ${missing[*]}" == *:i386* ]]; then
    dpkg --print-foreign-architectures | grep -qx i386 || $sudo dpkg --add-architecture i386
    [[ " ${missing[*]} " == *" libjack-jackd2-dev "* ]] || missing+=(libjack-jackd2-dev)
  fi
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
