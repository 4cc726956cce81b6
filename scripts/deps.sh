#!/usr/bin/env bash
# Installs the Debian packages needed to build and test tavro-update; only the
# missing ones, so a prepared machine is left alone. Uses sudo when not root.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libhidapi-dev libudev-dev libsodium-dev minisign
  libgtest-dev libgmock-dev libcli11-dev libbenchmark-dev libxxhash-dev
  clang libclang-rt-14-dev
  xvfb xauth
  python3 python3-jsonschema mandoc bash-completion
  at-spi2-core python3-pyatspi dbus
)

missing=()
for package in "${PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "Installing: ${missing[*]}"
as_root=()
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || { echo "deps.sh: need root or sudo to install ${missing[*]}" >&2; exit 1; }
  as_root=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
