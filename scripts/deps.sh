#!/usr/bin/env bash
# Installs the Debian packages needed to build and test tavro-update; only the
# missing ones, so a prepared machine is left alone. Uses sudo when not root.
#   scripts/deps.sh            what the README's two commands need (uses build, test)
#   scripts/deps.sh USE...     the packages of other uses (scripts/lib/packages.sh)
set -euo pipefail
source "$(dirname "$0")/lib/packages.sh"
(($#)) || set -- build test
install_packages "$@"
