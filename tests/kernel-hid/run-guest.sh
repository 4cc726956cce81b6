#!/usr/bin/env bash
# Boots Debian's kernel in QEMU (no KVM) with an initramfs that runs every
# kernel HID scenario, and writes OUT/results.txt: one line per scenario,
# "<path>.<scenario> PASS|FAIL|SKIP detail", and OUT/measures.txt.
# When the guest cannot be had (no QEMU, kernel package not fetchable) it
# writes OUT/unavailable with the reason and exits 77: every scenario is then
# reported as skipped, never as passed.
#   run-guest.sh BUILD_DIR OUT
# TAVRO_KH_CACHE: where the fetched packages go (default
#   ${XDG_CACHE_HOME:-~/.cache}/tavro-update/kernel-hid); TAVRO_KH_ONLY: a
#   comma-separated list of scenarios (e.g. gadget.flash) to run alone.
set -uo pipefail
build=$(cd "$1" && pwd) out=$2
here=$(cd "$(dirname "$0")" && pwd)
cache=${TAVRO_KH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tavro-update/kernel-hid}
mkdir -p "$out"
rm -f "$out"/{results.txt,measures.txt,unavailable,console.log}

unavailable() {
  echo "$1" | tee "$out/unavailable"
  exit 77
}

command -v qemu-system-x86_64 >/dev/null || unavailable "qemu-system-x86_64 is not installed (apt-get install qemu-system-x86)"
command -v cpio >/dev/null || unavailable "cpio is not installed"
start=$SECONDS
reason=$("$here/fetch-guest.sh" "$cache")
case $? in
  0) ;;
  77) unavailable "$reason" ;;
  *) echo "fetching the guest failed: $reason"; exit 1 ;;
esac
echo "guest packages ready in $((SECONDS - start)) s ($cache)"

set -e
packages=$out/packages
rm -rf "$packages"
mkdir -p "$packages"
cli=$build/tavro-update-cli
examples=$here/../../examples/demo
head -c 40000 /dev/urandom >"$packages/a1.bin"
head -c 150000 /dev/urandom >"$packages/a2.bin"
head -c 200000 /dev/urandom >"$packages/c1.bin"
head -c 4000 /dev/urandom >"$packages/small.bin"
"$cli" pack -o "$packages/DEMO.DAT" --model TV-300 --version 2.07 --key MENU \
  --part "A1:$examples/A1.ini:$packages/a1.bin" \
  --part "A2:$examples/A2.ini:$packages/a2.bin" \
  --part "C1:$examples/C1.ini:$packages/c1.bin" >/dev/null
"$cli" pack -o "$packages/SMALL.DAT" --model TV-300 --version 2.07 --key MENU \
  --part "A1:$examples/A1.ini:$packages/small.bin" >/dev/null
"$here/build-initramfs.sh" "$cache/root" "$build" "$packages" "$out/initramfs.cpio"
kernel=$(ls "$cache"/root/boot/vmlinuz-* | head -1)
set +e

# The bound detects a hung guest; the scenarios themselves take far less.
start=$SECONDS
timeout 330 qemu-system-x86_64 -accel tcg -machine q35 -cpu max -smp 2 -m 1024 \
  -nographic -no-reboot -nic none -serial mon:stdio \
  -kernel "$kernel" -initrd "$out/initramfs.cpio" \
  -append "console=ttyS0 quiet loglevel=3 panic=-1 tavro_only=${TAVRO_KH_ONLY:-}" \
  </dev/null >"$out/console.log" 2>&1
status=$?
echo "guest ran $((SECONDS - start)) s (qemu exit $status)"
tr -d '\r' <"$out/console.log" | sed -n 's/.*TAVRO-KH RESULT //p' >"$out/results.txt"
tr -d '\r' <"$out/console.log" | sed -n 's/.*TAVRO-KH MEASURE //p' >"$out/measures.txt"
cat "$out/results.txt" "$out/measures.txt"
if ! grep -q 'TAVRO-KH DONE' "$out/console.log"; then
  echo "the guest did not finish its scenarios; the end of its console:"
  tail -30 "$out/console.log"
  exit 1
fi
