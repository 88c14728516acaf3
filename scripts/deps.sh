#!/usr/bin/env bash
# Installs the Debian packages a task needs, only those that are missing.
# usage: scripts/deps.sh build|test|bench|deb
set -euo pipefail

packages=(g++ cmake ninja-build ccache qt6-base-dev libdw-dev)
case "${1:-build}" in
  build) ;;
  test) packages+=(googletest libgtest-dev libgmock-dev chromium libnss-wrapper clang-14 libclang-rt-14-dev xvfb xauth x11-utils imagemagick openbox xdotool xclip sway grim wtype qt6-wayland locales fonts-dejavu-core strace acl rsyslog rsyslog-relp openssl jq systemd dpkg-dev file pkg-config binutils libunwind8) ;;
  bench) packages+=(libbenchmark-dev libspdlog-dev gnuplot-nox libunwind8) ;;
  # The Debian packages (scripts/debs.sh): CPack's dpkg-shlibdeps, lintian, and pkg-config
  # for the packages' own check.
  deb) packages+=(dpkg-dev file lintian pkg-config) ;;
  *) echo "usage: $0 build|test|bench|deb" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi
