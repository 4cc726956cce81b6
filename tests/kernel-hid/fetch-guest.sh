#!/usr/bin/env bash
# Fetches Debian's kernel (with its modules), busybox-static and udev with
# apt-get download and unpacks them with dpkg-deb -x into CACHE/root. Nothing
# is installed on this machine. Exit 0 when CACHE/root is ready; otherwise
# exit 77 with the reason on the standard output (the scenarios are skipped).
set -uo pipefail
cache=$1
[[ -f $cache/root/.complete ]] && exit 0
for tool in apt-get apt-cache dpkg-deb; do
  command -v "$tool" >/dev/null || { echo "$tool is not available"; exit 77; }
done
mkdir -p "$cache"
work=$(mktemp -d "$cache/fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT
# linux-image-amd64 only names the current kernel package.
kernel=$(apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[0-9].*-amd64\)$/\1/p' | head -1)
[[ -n $kernel ]] || { echo "the kernel package linux-image-amd64 is not known to apt (run apt-get update)"; exit 77; }
if ! (cd "$work" && apt-get download "$kernel" busybox-static udev >download.log 2>&1); then
  echo "cannot fetch $kernel, busybox-static and udev: $(grep -E '^(E|W):' "$work/download.log" | head -2 | tr '\n' ' ')"
  exit 77
fi
for deb in "$work"/*.deb; do
  dpkg-deb -x "$deb" "$work/root" || { echo "cannot unpack $(basename "$deb")"; exit 77; }
done
touch "$work/root/.complete"
rm -rf "$cache/root"
mv "$work/root" "$cache/root"
