#!/usr/bin/env bash
# Installs the Debian packages the build needs, or says how to when we are not root.
set -euo pipefail
# Extra package names may be given, for targets that need more (make memcheck: valgrind).
packages=(g++ cmake ninja-build libeigen3-dev doctest-dev libnanoflann-dev libmetis-dev libopenblas-dev "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
  echo "Installing Debian packages: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" >/dev/null
else
  echo "Missing Debian packages. Install them with:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
