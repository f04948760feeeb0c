#!/bin/bash
# Checks an installed Brakenfold: prints "ok ..." per check, "FAIL ..." for each that fails and
# ends with status 1 when any failed.
#   check_install.sh install <build> <source>   cmake --install into a DESTDIR below <build>
#   check_install.sh package <build> <source>   the .deb that CPack makes of the same
set -u
mode=$1 build=$2 source=$3
work=$build/install-test/$mode
rm -rf "$work"
mkdir -p "$work"
failed=0
ok() { echo "ok $*"; }
fail() { echo "FAIL $*"; failed=1; }

sizes=(16 24 32 48 256)  # what MAINICON carries
expected_files() {  # prefix
  echo "$1/bin/brakenfold"
  echo "$1/share/applications/brakenfold.desktop"
  for n in "${sizes[@]}"; do echo "$1/share/icons/hicolor/${n}x${n}/apps/brakenfold.png"; done
}

# Checks the files below root/prefix: exactly the expected ones, each what it should be.
check_tree() {  # root prefix
  local root=$1 prefix=$2
  local want got
  want=$(expected_files "$prefix" | sort)
  got=$(cd "$root" && find . -type f -o -type l | sed 's|^\.||' | sort)
  if [ "$got" = "$want" ]; then ok "exactly the expected files below $prefix"; else
    fail "installed files differ:"; diff <(echo "$want") <(echo "$got"); fi

  local program=$root$prefix/bin/brakenfold
  if [ -x "$program" ] && cmp -s <(head -c 4 "$program") <(printf '\177ELF'); then ok "the program"; else
    fail "no program at $program"; fi

  local entry=$root$prefix/share/applications/brakenfold.desktop
  local said
  if said=$(desktop-file-validate "$entry" 2>&1) && [ -z "$said" ]; then ok "desktop-file-validate accepts the entry"; else
    fail "desktop-file-validate: ${said:-no such program or file}"; fi
  for line in "Type=Application" "Name=Brakenfold" "Exec=brakenfold" "Icon=brakenfold" "Categories=Game;"; do
    grep -qxF "$line" "$entry" && ok "entry: $line" || fail "entry lacks $line"
  done
  grep -q '^Comment=.' "$entry" && ok "entry: a comment" || fail "entry lacks a comment"

  # Each icon: a PNG of its size with the same pixels (alpha included) as that image of the
  # carried icon, read by ImageMagick.
  local n index png differ
  for n in "${sizes[@]}"; do
    png=$root$prefix/share/icons/hicolor/${n}x${n}/apps/brakenfold.png
    if [ "$(/usr/bin/identify -format '%m %wx%h' "$png" 2>&1)" != "PNG ${n}x${n}" ]; then
      fail "icon $n: $(/usr/bin/identify -format '%m %wx%h' "$png" 2>&1)"; continue; fi
    index=$(/usr/bin/identify -format '%w\n' "$source/assets/mainicon.ico" | grep -nx "$n" | head -n1 | cut -d: -f1)
    differ=$(/usr/bin/compare -metric AE "$png" "$source/assets/mainicon.ico[$((index - 1))]" null: 2>&1)
    if [ "$differ" = "0" ]; then ok "icon ${n}x${n} has the carried image's pixels"; else
      fail "icon $n: $differ pixels differ from the carried image"; fi
  done
}

case $mode in
  install)
    # A prefix other than the configured one, into a DESTDIR: nothing lands outside it.
    if DESTDIR=$work/root cmake --install "$build" --prefix /opt/bf >"$work/install.log" 2>&1; then
      ok "cmake --install"; else fail "cmake --install:"; cat "$work/install.log"; fi
    check_tree "$work/root" /opt/bf
    ;;
  package)
    if (cd "$work" && cpack --config "$build/CPackConfig.cmake" -B "$work" >cpack.log 2>&1); then ok "cpack"; else
      fail "cpack:"; cat "$work/cpack.log"; fi
    deb=$(ls "$work"/brakenfold_*.deb 2>/dev/null | head -n1)
    if [ -z "$deb" ]; then fail "no .deb made"; else
      ok "package $(basename "$deb")"
      [ "$(dpkg-deb -f "$deb" Package)" = brakenfold ] && ok "package name" || fail "package name"
      [ "$(dpkg-deb -f "$deb" Section)" = games ] && ok "section games" || fail "section: $(dpkg-deb -f "$deb" Section)"
      # The run-time libraries: those it links (found by dpkg-shlibdeps) and OpenGL, loaded at run
      # time.
      depends=$(dpkg-deb -f "$deb" Depends)
      names=$(tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/ .*//')
      for p in libsdl2-2.0-0 libsdl2-mixer-2.0-0 libepoxy0 libturbojpeg0 libpng16-16 libstdc++6 libc6 libgl1 libegl1; do
        grep -qxF "$p" <<<"$names" && ok "depends on $p" || fail "does not depend on $p: $depends"
      done
      dpkg-deb -x "$deb" "$work/root"
      check_tree "$work/root" /usr
    fi
    ;;
  *) echo "unknown mode $mode" >&2; exit 2 ;;
esac
exit $failed
