#!/usr/bin/env bash
# Installs the Debian packages the door needs to build and test, when run as root and
# something is missing. As another user it only says what is missing.
set -euo pipefail
packages=(cmake g++ make libgtest-dev libgmock-dev libncurses-dev libansilove-dev tmux python3 chromium clang-14 libclang-rt-14-dev telnet systemd strace faketime dpkg-dev file lintian debootstrap systemd-container glusterfs-server glusterfs-client nftables)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
else
  echo "Missing Debian packages: ${missing[*]} (install them with apt-get as root)" >&2
  exit 1
fi
