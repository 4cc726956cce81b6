# The Debian packages each use of the project needs, and the one installer
# every script calls. Source this file, then:
#   install_packages USE...     install what the uses need and is missing
#   packages_for USE...         print the packages, one a line
# Only missing packages are installed, so a prepared machine is left alone and
# a second call costs a dpkg-query. Uses sudo when not run as root.
#
# The uses:
#   build        compile the engine, the command line, the window and the tests
#   test         what the suite runs beside the programs (schema checks,
#                manual pages, completion, accessibility, a virtual display)
#   sanitizers   clang and its sanitizer and libFuzzer runtimes
#   deb          build, lint and install the Debian package
#   kernel-hid   Debian's kernel in QEMU, with an initramfs made by cpio
#   windows-qt   build Qt for Windows with mingw-w64 from Debian's source
#   windows      the Windows cross build and its tests under Wine
#   desktop      drive a window on a virtual display and read its pixels
#   screenshots  the README's screenshots (a desktop and a dark theme)

packages_for() {
  local use
  for use in "$@"; do
    case $use in
      build) echo build-essential cmake ninja-build pkg-config qt6-base-dev libhidapi-dev libudev-dev \
                  libsodium-dev libgtest-dev libgmock-dev libcli11-dev libbenchmark-dev libxxhash-dev ;;
      test) echo minisign xvfb xauth python3 python3-jsonschema mandoc bash-completion at-spi2-core \
                 python3-pyatspi dbus ;;
      sanitizers) echo clang libclang-rt-14-dev ;;
      deb) echo desktop-file-utils appstream dpkg-dev file lintian ;;
      kernel-hid) echo qemu-system-x86 cpio ;;
      windows-qt) echo g++-mingw-w64-x86-64-posix cmake ninja-build perl qt6-base-dev qt6-base-dev-tools xz-utils ;;
      windows) echo g++-mingw-w64-x86-64-posix wine wine64 cmake ninja-build unzip libcli11-dev googletest \
                    dpkg-dev qt6-base-dev qt6-base-dev-tools nsis autoconf automake libtool minisign ;;
      desktop) echo xvfb xauth xdotool x11-apps x11-utils netpbm openbox ;;
      screenshots) echo xvfb xauth xdotool x11-apps x11-utils netpbm openbox qt6ct ;;
      *) echo "packages.sh: no such use: $use" >&2; return 2 ;;
    esac
  done | tr ' ' '\n' | sed '/^$/d' | sort -u
}

install_packages() {
  local wanted missing=() package status
  wanted=$(packages_for "$@") || return
  for package in $wanted; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$package")
  done
  ((${#missing[@]})) || return 0
  echo "Installing: ${missing[*]}" >&2
  local as_root=()
  if [[ $(id -u) -ne 0 ]]; then
    command -v sudo >/dev/null || { echo "packages.sh: need root or sudo to install ${missing[*]}" >&2; return 1; }
    as_root=(sudo)
  fi
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get update -qq >&2
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}
