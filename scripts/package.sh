#!/usr/bin/env bash
# Builds the package players install, Tandrel.ts3_plugin, in a Debian 11 root (GCC 10, glibc 2.31,
# Qt 5.15.2), so the plugin library loads on the distributions players run (Ubuntu 20.04, Debian 11,
# older SteamOS and everything newer), then checks the result: the library limits
# (scripts/check-library.sh --portable) and the package's content (tests/package/check_package.py).
#   scripts/package.sh [output folder, default build-package]
# Run as root. The Debian 11 root, its compiler cache and its build tree are kept under
# TANDREL_CACHE_DIR (default /var/cache/tandrel) and reused, so a second run only rebuilds what
# changed; delete that folder's bullseye-root to start afresh.
set -euo pipefail
cd "$(dirname "$0")/.."
checkout=$PWD
out=$(mkdir -p "${1:-build-package}" && cd "${1:-build-package}" && pwd)
cache=${TANDREL_CACHE_DIR:-/var/cache/tandrel}
root=$cache/bullseye-root
mirror=http://deb.debian.org/debian
security_mirror=http://deb.debian.org/debian-security

# What the root needs to build the plugin library and the package; a change here makes a new root.
ROOT_PACKAGES=(
  build-essential cmake ninja-build pkg-config python3 zip ccache
  qtbase5-dev qttools5-dev qttools5-dev-tools
)
# Header-only libraries taken from Debian 12, the same versions the normal build and the tests use:
# the JSON library's error messages are part of the game API's answers.
ROOT_PACKAGES_FROM_BOOKWORM=(nlohmann-json3-dev)

if [ "$(id -u)" -ne 0 ]; then
  echo "package: building in a Debian 11 root needs root (debootstrap, chroot)" >&2
  exit 1
fi
step() { printf '\n==== package: %s ====\n' "$*"; }
seconds() { date +%s; }

# The host side: debootstrap, the cpp-httplib source, the tools the checks use.
bash scripts/setup.sh
httplib_src=${TANDREL_HTTPLIB_SOURCE_DIR:-$cache/cpp-httplib}

mkdir -p "$cache"
exec 9>"$cache/bullseye-root.lock"
flock 9

# Everything chroot'ed runs with /proc mounted, and leaves it unmounted whatever happens.
mounted=()
cleanup() {
  local m
  for m in "${mounted[@]}"; do umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || true; done
}
trap cleanup EXIT
in_root() { # root-folder command...: runs a shell command inside that root
  local dir=$1
  shift
  if ! mountpoint -q "$dir/proc"; then
    mount -t proc proc "$dir/proc"
    mounted+=("$dir/proc")
  fi
  chroot "$dir" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive CCACHE_DIR=/var/cache/ccache "$@"
}

wanted_stamp="bullseye ${ROOT_PACKAGES[*]} bookworm ${ROOT_PACKAGES_FROM_BOOKWORM[*]}"
if [ -f "$root/.tandrel-root" ] && [ "$(cat "$root/.tandrel-root")" = "$wanted_stamp" ]; then
  step "reusing the Debian 11 root in $root"
else
  step "making the Debian 11 root in $root"
  start=$(seconds)
  rm -rf "$root" "$root.new"
  debootstrap --variant=minbase bullseye "$root.new" "$mirror"
  cat >"$root.new/etc/apt/sources.list" <<EOF
deb $mirror bullseye main
deb $mirror bullseye-updates main
deb $security_mirror bullseye-security main
deb $mirror bookworm main
EOF
  # Debian 12 only for what is asked for by name: everything else, the C library above all, stays 11's.
  cat >"$root.new/etc/apt/preferences.d/bookworm" <<EOF
Package: *
Pin: release n=bookworm
Pin-Priority: 100
EOF
  in_root "$root.new" apt-get update -qq
  in_root "$root.new" apt-get install -y -qq --no-install-recommends -o Dpkg::Use-Pty=0 "${ROOT_PACKAGES[@]}" \
    "${ROOT_PACKAGES_FROM_BOOKWORM[@]/%//bookworm}" >/dev/null
  in_root "$root.new" apt-get clean
  cleanup
  mounted=()
  printf '%s\n' "$wanted_stamp" >"$root.new/.tandrel-root"
  mv "$root.new" "$root"
  echo "package: root made in $(($(seconds) - start)) s"
fi

step "building in the Debian 11 root"
start=$(seconds)
# The sources as they are in the checkout (committed or not), without build trees. Only files whose
# content changed are copied, and get a new time: the build tree kept in the root then rebuilds
# exactly what changed, whichever checkout built there last.
mkdir -p "$root/tandrel/src" "$root/tandrel/cpp-httplib"
rsync -rlpc --delete --exclude=/.git --exclude='/build*' --exclude=/tandrel-host-out "$checkout/" "$root/tandrel/src/"
rsync -rlpc --delete "$httplib_src/" "$root/tandrel/cpp-httplib/"
in_root "$root" cmake -S /tandrel/src -B /tandrel/build -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DTANDREL_PACKAGE_ONLY=ON -DTANDREL_HTTPLIB_SOURCE_DIR=/tandrel/cpp-httplib \
  -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache >/dev/null
in_root "$root" cmake --build /tandrel/build -j2 --target ts3_plugin_package
cp "$root/tandrel/build/Tandrel.ts3_plugin" "$out/Tandrel.ts3_plugin"
echo "package: built in $(($(seconds) - start)) s"

step "checking the package"
bash scripts/check-library.sh --portable "$out/Tandrel.ts3_plugin"
python3 tests/package/check_package.py "$out/Tandrel.ts3_plugin"
# And the library from the package loads on Debian 11 with every symbol bound (ctypes opens with
# RTLD_NOW), against its glibc and Qt 5.15.2.
rm -rf "$root/tandrel/check"
mkdir -p "$root/tandrel/check"
unzip -q -d "$root/tandrel/check" "$out/Tandrel.ts3_plugin"
in_root "$root" python3 -c '
import ctypes
lib = ctypes.CDLL("/tandrel/check/plugins/tandrel_linux_amd64.so")
lib.ts3plugin_name.restype = ctypes.c_char_p
print("package: the library loads on Debian 11 and names itself", lib.ts3plugin_name().decode())'
echo "package: $out/Tandrel.ts3_plugin"
