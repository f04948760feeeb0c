#!/bin/bash
# Checks an installed Brakenfold: prints "ok ..." per check, "FAIL ..." for each that fails and
# ends with status 1 when any failed.
#   check_install.sh install <build> <source>   cmake --install into a DESTDIR below <build>
#   check_install.sh package <build> <source>   the .deb that CPack makes of the same
#   check_install.sh lintian <build> <source>   that .deb as Debian's lintian sees it: no tag at
#                                               all at its default level (errors and warnings)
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
  echo "$1/games/brakenfold"
  echo "$1/share/applications/brakenfold.desktop"
  echo "$1/share/man/man6/brakenfold.6.gz"
  echo "$1/share/doc/brakenfold/copyright"
  echo "$1/share/doc/brakenfold/changelog.gz"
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

  local program=$root$prefix/games/brakenfold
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

  # The manual page and the changelog: gzip's best compression without a name or time stamp of
  # the build (bytes 4-7 are the time, byte 3 the flags: 8 would be a stored name); the page reads
  # as brakenfold(6), the changelog as a Debian changelog of this version.
  local gz
  for gz in "$root$prefix/share/man/man6/brakenfold.6.gz" "$root$prefix/share/doc/brakenfold/changelog.gz"; do
    if [ "$(od -An -tx1 -j3 -N5 "$gz" 2>/dev/null | tr -d ' ')" = 0000000000 ] &&
       [ "$(od -An -tx1 -j8 -N1 "$gz" 2>/dev/null | tr -d ' ')" = 02 ]; then ok "$(basename "$gz"): gzip -9n"; else
      fail "$(basename "$gz"): not gzip -9n ($(od -An -tx1 -N10 "$gz" 2>&1))"; fi
  done
  local page
  page=$(zcat "$root$prefix/share/man/man6/brakenfold.6.gz" | MANWIDTH=80 man -l - 2>&1)
  grep -q '^BRAKENFOLD(6)' <<<"$page" && grep -q 'brakenfold - small 3D shooting range' <<<"$page" &&
    ok "man page brakenfold(6)" || fail "man page: $(head -n 5 <<<"$page")"
  zcat "$root$prefix/share/doc/brakenfold/changelog.gz" | head -n 1 | grep -qx 'brakenfold (1.0.0) unstable; urgency=medium' &&
    ok "changelog of 1.0.0" || fail "changelog: $(zcat "$root$prefix/share/doc/brakenfold/changelog.gz" | head -n 1)"
  # The licence, machine-readable: the MIT (Expat) text as LICENSE has it.
  local copyright=$root$prefix/share/doc/brakenfold/copyright
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$copyright" &&
    grep -qx 'License: Expat' "$copyright" && ok "copyright file in the machine-readable format" ||
    fail "copyright file lacks the format or licence line"
  if diff <(sed -n '/^Permission is hereby granted/,$p' "$source/LICENSE") \
          <(sed -n '/^ Permission is hereby granted/,$p' "$copyright" | sed 's/^ //; s/^\.$//') >/dev/null; then
    ok "copyright file carries the licence text of LICENSE"; else fail "copyright file's licence text differs from LICENSE"; fi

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
  package | lintian)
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
      if [ "$mode" = lintian ]; then
        # Every file and folder root's; lintian's default level shows errors and warnings. Its
        # only other output, a note when run as root, is not about the package.
        owners=$(dpkg-deb -c "$deb" | awk '{print $2}' | sort -u)
        [ "$owners" = root/root ] && ok "every entry owned by root/root" || fail "owners: $owners"
        said=$(lintian "$deb" 2>&1 | grep -vx 'running with root privileges is not recommended!')
        if [ -z "$said" ]; then ok "lintian prints nothing"; else fail "lintian:"; echo "$said"; fi
      else
        dpkg-deb -x "$deb" "$work/root"
        check_tree "$work/root" /usr
      fi
    fi
    ;;
  *) echo "unknown mode $mode" >&2; exit 2 ;;
esac
exit $failed
