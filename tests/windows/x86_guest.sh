#!/usr/bin/env bash
# Runs the x86 Windows tests in a full-system QEMU guest, for machines whose kernel refuses
# 32-bit programs (and so Wine's 32-bit side). The guest is Debian 12 on Debian's own kernel,
# emulated (TCG), with a root made by debootstrap that holds what the x86 tests need: Wine with
# its 32-bit side, the 32-bit GStreamer plugins for MP3, Xvfb and the end-to-end tools, CTest.
# The folder holding the source and build folders is shared into the guest at the same path,
# so the build's CTest files work unchanged there, and the results land in the build folder
# (ctest.log, Testing/) as if the tests had run here.
#
#   x86_guest.sh probe
#       whether this machine executes 32-bit programs: runs a tiny static i386 Linux program
#       (exit(42) through int 0x80, written here byte by byte) and prints the verdict; exits 0
#       when it ran.
#   x86_guest.sh root <guest folder>
#       makes the guest's root (root.img, vmlinuz, initrd.img) in the folder, or reuses it when
#       its stamp matches this script's recipe.
#   x86_guest.sh run <guest folder> <shared folder> <build folder> [ctest arguments...]
#       makes the root if needed, boots the guest, runs ctest in the build folder under Xvfb
#       and powers off; exits with ctest's exit code (or 1 when the guest gave none).
#   x86_guest.sh inside   (in the guest, started by its init)
#
# Times of each step go to stdout ("guest: ... s"). Needs root for debootstrap and mke2fs'
# ownership (sudo when not root). The package mirror is the one this machine's apt uses.
set -euo pipefail

# What the x86 tests need inside the guest. The kernel comes with its initramfs (virtio and ext4
# modules); 9p, for the shared folder, is loaded by the init below.
guest_packages=(
  linux-image-amd64 initramfs-tools kmod procps util-linux
  cmake                                          # ctest
  wine wine64 wine32:i386 libwine:i386
  gstreamer1.0-plugins-base:i386 gstreamer1.0-plugins-good:i386
  xvfb xauth xfonts-base xdotool x11-utils imagemagick
  python3 python3-pefile                         # the static checks of the program file
)
guest_suite=bookworm

# The guest's init: mounts what a system needs, the shared folder at its own path, runs this
# script's "inside" part and powers off. Arguments come from the kernel's command line.
read -r -d '' guest_init <<'EOF' || true
#!/bin/sh
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev 2>/dev/null
mkdir -p /dev/pts /dev/shm
mount -t devpts devpts /dev/pts
mount -t tmpfs tmpfs /dev/shm
mount -t tmpfs tmpfs /tmp
mount -t tmpfs tmpfs /run
mount -o remount,rw /
hostname bf-guest
ip link set lo up 2>/dev/null
modprobe 9pnet_virtio
modprobe 9p
mkdir -p "$bf_share"
if mount -t 9p -o trans=virtio,version=9p2000.L,msize=524288,cache=mmap bfshare "$bf_share"; then
  bash "$bf_share/tests/windows/x86_guest.sh" inside "$bf_build"
else
  echo "guest: the shared folder could not be mounted"
fi
sync
echo o >/proc/sysrq-trigger
sleep 60
EOF

recipe_stamp() {
  { echo "$guest_suite"; printf '%s\n' "${guest_packages[@]}"; echo "$guest_init"; echo recipe 1; } | sha256sum | cut -d' ' -f1
}

# An ELF32 header, one loadable segment (the whole 96-byte file at 0x08048000) and the code
# "mov eax, 1; mov ebx, 42; int 0x80".
probe_32bit() {
  local program status=0 output
  program=$(mktemp "${TMPDIR:-/tmp}/bf-probe32.XXXXXX")
  printf '\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00\x01\x00\x00\x00\x54\x80\x04\x08\x34\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x34\x00\x20\x00\x01\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08\x00\x80\x04\x08\x60\x00\x00\x00\x60\x00\x00\x00\x05\x00\x00\x00\x00\x10\x00\x00\xb8\x01\x00\x00\x00\xbb\x2a\x00\x00\x00\xcd\x80' >"$program"
  chmod +x "$program"
  output=$("$program" 2>&1) || status=$?
  rm -f "$program"
  if [ $status -eq 42 ]; then
    echo "32-bit programs: this machine runs them (a static i386 program ran and returned 42)"
    return 0
  fi
  echo "32-bit programs: this machine refuses them (a static i386 program gave exit code $status${output:+: ${output##*: }})"
  return 1
}

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

# The first Debian archive in this machine's apt sources (deb822 or one-line form).
host_mirror() {
  local uri
  uri=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null | awk '/^URIs:/ { for (i = 2; i <= NF; i++) print $i }' |
    grep -v -- '-security' | grep '/debian/*$' | head -1 || true)
  [ -n "$uri" ] || uri=$(awk '$1 == "deb" && $2 !~ /\[/ && $3 == "'"$guest_suite"'" { print $2; exit }' /etc/apt/sources.list 2>/dev/null || true)
  [ -n "$uri" ] || { echo "guest: no Debian archive in this machine's apt sources" >&2; return 1; }
  echo "$uri"
}

make_root() {
  local dir=$1 stamp
  stamp=$(recipe_stamp)
  if [ -f "$dir/root.img" ] && [ -f "$dir/vmlinuz" ] && [ -f "$dir/initrd.img" ] &&
     [ "$(cat "$dir/stamp" 2>/dev/null)" = "$stamp" ]; then
    echo "guest: reusing the root in $dir"
    return 0
  fi
  local start=$SECONDS mirror
  mirror=$(host_mirror)
  mkdir -p "$dir"
  rm -f "$dir/stamp" "$dir/root.img"
  local root="$dir/root"
  as_root rm -rf "$root"
  echo "guest: making the root in $dir (debootstrap $guest_suite)"
  as_root debootstrap --variant=minbase --arch=amd64 "$guest_suite" "$root" "$mirror" >"$dir/debootstrap.log" 2>&1 ||
    { tail -n 30 "$dir/debootstrap.log"; return 1; }
  # The same sources as this machine (updates, security), then the x86 tests' packages; no
  # service starts in the chroot.
  as_root rm -f "$root/etc/apt/sources.list"
  as_root cp /etc/apt/sources.list.d/debian.sources "$root/etc/apt/sources.list.d/" 2>/dev/null ||
    as_root cp /etc/apt/sources.list "$root/etc/apt/sources.list"
  printf '#!/bin/sh\nexit 101\n' | as_root tee "$root/usr/sbin/policy-rc.d" >/dev/null
  as_root chmod +x "$root/usr/sbin/policy-rc.d"
  as_root mount -t proc proc "$root/proc"
  local status=0
  as_root env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive chroot "$root" sh -ec "
    dpkg --add-architecture i386
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends ${guest_packages[*]}
    apt-get clean
    rm -rf /var/lib/apt/lists/*" >"$dir/packages.log" 2>&1 || status=$?
  as_root umount "$root/proc"
  if [ $status -ne 0 ]; then tail -n 30 "$dir/packages.log"; return 1; fi
  printf '%s\n' "$guest_init" | as_root tee "$root/sbin/bf-init" >/dev/null
  as_root chmod 755 "$root/sbin/bf-init"
  as_root cp "$root"/boot/vmlinuz-* "$dir/vmlinuz"
  as_root cp "$root"/boot/initrd.img-* "$dir/initrd.img"
  as_root chown "$(id -u):$(id -g)" "$dir/vmlinuz" "$dir/initrd.img"
  # An ext4 image of the root, with 2 GiB to spare; the guest's writes go to a snapshot.
  local mib
  mib=$(( $(as_root du -sm "$root" | cut -f1) + 2048 ))
  as_root mke2fs -q -t ext4 -L bf-guest -d "$root" "$dir/root.img" "${mib}M"
  as_root chown "$(id -u):$(id -g)" "$dir/root.img"
  as_root rm -rf "$root"
  echo "$stamp" >"$dir/stamp"
  echo "guest: root made in $((SECONDS - start)) s ($mib MiB image)"
}

run_guest() {
  local dir=$1 share=$2 build=$3
  shift 3
  share=$(realpath "$share") build=$(realpath "$build")
  case "$build/" in "$share"/*) ;; *) echo "guest: $build is not inside $share" >&2; return 1 ;; esac
  make_root "$dir"
  local out="$build/x86-guest"
  rm -rf "$out"
  mkdir -p "$out"
  printf '%q ' "$@" >"$out/ctest-args"
  local start=$SECONDS
  echo "guest: booting (TCG, 2 CPUs, 3 GiB); its console goes to $out/console.log"
  qemu-system-x86_64 -accel tcg,thread=multi -cpu qemu64,+ssse3,+sse4.1,+sse4.2,+popcnt -smp 2 -m 3072 \
    -kernel "$dir/vmlinuz" -initrd "$dir/initrd.img" \
    -append "root=/dev/vda rw console=ttyS0 quiet init=/sbin/bf-init bf_share=$share bf_build=$build" \
    -drive file="$dir/root.img",format=raw,if=virtio,snapshot=on \
    -virtfs local,path="$share",mount_tag=bfshare,security_model=none,id=bfshare \
    -nic none -display none -monitor none -serial file:"$out/console.log" -no-reboot || true
  echo "guest: ran for $((SECONDS - start)) s"
  [ -f "$out/booted" ] && echo "guest: booted in $(cat "$out/booted") s"
  [ -f "$out/tests-seconds" ] && echo "guest: x86 tests took $(cat "$out/tests-seconds") s"
  if [ ! -f "$out/exit-code" ]; then
    echo "guest: gave no result; the end of its console:"
    tail -n 40 "$out/console.log"
    return 1
  fi
  return "$(cat "$out/exit-code")"
}

inside() {
  local build=$1 out="$1/x86-guest"
  awk '{ print int($1) }' /proc/uptime >"$out/booted"
  export HOME=/root USER=root LANG=C.UTF-8
  # Wine wants its prefix owned by the one who runs it: the build folder's owner.
  local uid runner=()
  uid=$(stat -c %u "$build")
  if [ "$uid" -ne 0 ]; then
    useradd -u "$uid" -M -d /tmp/bf-home bf 2>/dev/null || true
    mkdir -p /tmp/bf-home && chown "$uid" /tmp/bf-home
    runner=(runuser -u bf --) HOME=/tmp/bf-home USER=bf
  fi
  local args start=$SECONDS code=0
  args=$(cat "$out/ctest-args")
  cd "$build"
  eval "${runner[*]} xvfb-run -a -s '-screen 0 1280x1024x24' ctest --output-on-failure $args" >"$build/ctest.log" 2>&1 || code=$?
  echo $((SECONDS - start)) >"$out/tests-seconds"
  echo "$code" >"$out/exit-code"
  sync
}

case "${1:-}" in
  probe) probe_32bit ;;
  root) make_root "$2" ;;
  run) shift; run_guest "$@" ;;
  inside) inside "$2" ;;
  *) sed -n '2,/^set -e/p' "$0" | sed '$d' >&2; exit 2 ;;
esac
