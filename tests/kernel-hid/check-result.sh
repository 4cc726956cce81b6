#!/usr/bin/env bash
# One scenario's outcome from the guest run: exit 0 when it passed, 77 when it
# was skipped (with the reason), 1 when it failed or never reported.
#   check-result.sh OUT NAME
out=$1 name=$2
if [[ -f $out/unavailable ]]; then
  echo "SKIPPED: $(cat "$out/unavailable")"
  exit 77
fi
line=$(grep -m1 "^$name " "$out/results.txt" 2>/dev/null)
if [[ -z $line ]]; then
  echo "$name reported nothing (see $out/console.log)"
  exit 1
fi
echo "$line"
grep "^$name\." "$out/measures.txt" 2>/dev/null
case $(echo "$line" | awk '{print $2}') in
  PASS) exit 0 ;;
  SKIP) echo "SKIPPED"; exit 77 ;;
  *) exit 1 ;;
esac
