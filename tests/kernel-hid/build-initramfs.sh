#!/usr/bin/env bash
# Builds the guest's initramfs (an uncompressed newc cpio): busybox, the HID
# and USB modules of the fetched kernel, this build's programs with the shared
# libraries ldd names, the language file, the test packages and the init.
#   build-initramfs.sh ROOT BUILD_DIR PACKAGE_DIR OUT
set -euo pipefail
root=$1 build=$2 packages=$3 out=$4
here=$(cd "$(dirname "$0")" && pwd)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
chmod 755 "$stage"  # the root of the guest, which the unprivileged user must traverse

mkdir -p "$stage"/{bin,dev,proc,sys,tmp,run,etc,opt/tavro/bin/Language,opt/tavro/modules,opt/tavro/pkg}
cp "$root/bin/busybox" "$stage/bin/busybox"
cp "$here/guest-init.sh" "$stage/init"
chmod +x "$stage/init"
printf 'root:x:0:0:root:/:/bin/sh\ntester:x:1000:1000:tester:/tmp:/bin/sh\n' >"$stage/etc/passwd"
printf 'root:x:0:\ntester:x:1000:\n' >"$stage/etc/group"

modules=$(ls -d "$root"/lib/modules/*/ | head -1)
for m in usb-common usbcore hid hid-generic usbhid uhid udc-core configfs libcomposite usb_f_hid dummy_hcd; do
  file=$(find "$modules" -name "$m.ko" -print -quit)
  [[ -n $file ]] || { echo "module $m not found in $modules" >&2; exit 1; }
  cp "$file" "$stage/opt/tavro/modules/"
done

# Each library a program needs where the loader looks for it, plus the loader.
add_libraries() {
  ldd "$1" | awk '/=> \//{print $3} /^\t\//{print $1}' | while read -r lib; do
    [[ -e $stage$lib ]] && continue
    mkdir -p "$stage$(dirname "$lib")"
    cp -L "$lib" "$stage$lib"
  done
}
programs=("$build/tavro-update-cli" "$build/tavro-sim" "$build/tests/kernel-hid/tavro-hid-bridge")
# The window's device monitor alone (Qt, no display), where the window is built.
[[ -x $build/tests/app/tavro-monitor-probe ]] && programs+=("$build/tests/app/tavro-monitor-probe")
for program in "${programs[@]}"; do
  cp "$program" "$stage/opt/tavro/bin/"
  add_libraries "$program"
done
# systemd-udevd from the fetched udev package (udevadm under another name),
# with no rules: it only passes the kernel's events on to libudev's monitors.
if [[ -x $root/bin/udevadm ]]; then
  mkdir -p "$stage/opt/tavro/udev"
  cp "$root/bin/udevadm" "$stage/opt/tavro/udev/udevadm"
  ln -s udevadm "$stage/opt/tavro/udev/systemd-udevd"
  add_libraries "$root/bin/udevadm"
fi
# hidapi's libusb backend, which the guest swaps in for hidraw's (LD_PRELOAD).
libusb_hidapi=$(ldconfig -p | awk '/libhidapi-libusb\.so\.0 .*x86-64/{print $NF; exit}')
if [[ -n $libusb_hidapi ]]; then
  mkdir -p "$stage/opt/tavro/lib"
  cp -L "$libusb_hidapi" "$stage/opt/tavro/lib/"
  ldd "$libusb_hidapi" | awk '/=> \//{print $3}' | while read -r lib; do
    [[ -e $stage$lib ]] && continue
    mkdir -p "$stage$(dirname "$lib")"
    cp -L "$lib" "$stage$lib"
  done
fi
# hidapi's libusb backend turns USB string descriptors (serial number,
# product) into wide strings with iconv, which loads its UTF-16 converter.
gconv=/usr/lib/$(gcc -print-multiarch 2>/dev/null || echo x86_64-linux-gnu)/gconv
if [[ -d $gconv ]]; then
  mkdir -p "$stage$gconv"
  cp -rL "$gconv"/gconv-modules* "$gconv/UTF-16.so" "$stage$gconv/" 2>/dev/null || true
fi
strip --strip-debug "$stage"/opt/tavro/bin/* 2>/dev/null || true
cp "$build/Language/Eng.ini" "$stage/opt/tavro/bin/Language/"
cp "$packages"/* "$stage/opt/tavro/pkg/"

(cd "$stage" && find . | LC_ALL=C sort | cpio -o -H newc --quiet) >"$out.part"
mv "$out.part" "$out"
