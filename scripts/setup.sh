#!/usr/bin/env bash
# Installs every Debian 12 package that building, testing, packaging and running Tandrel needs, and
# fetches the HTTP library's source (cpp-httplib, Debian 12's version with Debian's patches) that the
# plugin compiles in, into TANDREL_CACHE_DIR (default /var/cache/tandrel; nothing downloaded goes
# into the checkout). Idempotent: when everything is present it only checks and returns.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  clang clang-format-14 libclang-rt-14-dev llvm
  qtbase5-dev qttools5-dev qttools5-dev-tools libqt5sql5-sqlite
  nlohmann-json3-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  binutils zip unzip python3 curl ccache
  dpkg-dev debootstrap util-linux rsync
)
# Debian's cpp-httplib source: Debian 12 packs upstream 0.11.4 as a split shared library, which
# would need OpenSSL, zlib and brotli on a player's machine; the plugin compiles the same source in.
readonly HTTPLIB_UPSTREAM_VERSION=0.11.4
readonly DEBIAN_MIRROR=http://deb.debian.org/debian
readonly DEBIAN_SECURITY_MIRROR=http://deb.debian.org/debian-security
cache=${TANDREL_CACHE_DIR:-/var/cache/tandrel}

need_root() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: $*; run this script as root" >&2
    exit 1
  fi
}

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -ne 0 ]; then
  need_root "missing packages: ${missing[*]}"
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

httplib_dir=$cache/cpp-httplib
if [ -f "$httplib_dir/httplib.h" ] && [ -f "$httplib_dir/split.py" ] &&
  grep -q "^#define CPPHTTPLIB_VERSION \"$HTTPLIB_UPSTREAM_VERSION\"" "$httplib_dir/httplib.h"; then
  exit 0
fi
need_root "the cpp-httplib source is not in $httplib_dir yet"
echo "setup: fetching Debian 12's cpp-httplib $HTTPLIB_UPSTREAM_VERSION source into $httplib_dir"
# A private apt configuration of source entries: the machine's own sources and lists stay as they are.
apt_dir=$cache/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/sources.list.d"
cat >"$apt_dir/sources.list" <<EOF
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $DEBIAN_MIRROR bookworm main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $DEBIAN_MIRROR bookworm-updates main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $DEBIAN_SECURITY_MIRROR bookworm-security main
EOF
apt_options=(
  -o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o APT::Sandbox::User=root
)
apt-get -qq "${apt_options[@]}" update
work=$(mktemp -d "$cache/cpp-httplib-fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT
# apt-get source takes the newest Debian 12 revision and applies its patches (dpkg-source -x).
(cd "$work" && apt-get -q "${apt_options[@]}" source cpp-httplib >/dev/null)
unpacked=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'cpp-httplib-*')
if [ -z "$unpacked" ] || ! grep -q "^#define CPPHTTPLIB_VERSION \"$HTTPLIB_UPSTREAM_VERSION\"" "$unpacked/httplib.h"; then
  echo "setup: Debian's cpp-httplib source is not upstream version $HTTPLIB_UPSTREAM_VERSION" >&2
  exit 1
fi
basename "$(find "$work" -maxdepth 1 -name '*.dsc')" .dsc >"$unpacked/.debian-source"
rm -rf "$httplib_dir"
mv "$unpacked" "$httplib_dir"
echo "setup: cpp-httplib source $(cat "$httplib_dir/.debian-source") in $httplib_dir"
