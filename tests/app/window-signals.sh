#!/usr/bin/env bash
# The window's process on SIGTERM and SIGHUP without a run: it closes in order
# and ends with 0; its private directory is gone.
set -euo pipefail
window=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export QT_QPA_PLATFORM=offscreen TMPDIR=$scratch
mkdir "$scratch/sim"

for signal in TERM HUP; do
    "$window" --virtual "$scratch/sim" &
    pid=$!
    sleep 1
    kill -s "$signal" "$pid"
    status=0
    for _ in $(seq 100); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        kill -KILL "$pid"
        echo "SIG$signal: the window did not end within 10 s" >&2
        exit 1
    fi
    wait "$pid" || status=$?
    if [[ $status -ne 0 ]]; then
        echo "SIG$signal: exit $status, expected 0" >&2
        exit 1
    fi
    if compgen -G "$scratch/tavro-update-*" >/dev/null; then
        echo "SIG$signal: the private directory was left behind" >&2
        exit 1
    fi
done
echo "the window ends in order on SIGTERM and SIGHUP"
