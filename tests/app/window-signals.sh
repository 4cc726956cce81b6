#!/usr/bin/env bash
# The window's process on SIGTERM and SIGHUP without a run: it closes in order
# and ends with 0, or with 130 when a second signal follows at once; its
# private directory is gone either way. Qt's own options on the
# command line (-style, -platform, -stylesheet) are taken, not refused.
set -euo pipefail
window=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export QT_QPA_PLATFORM=offscreen TMPDIR=$scratch
mkdir "$scratch/sim"
: >"$scratch/empty.qss"

# stop_in_order SIGNAL ARGUMENTS...: starts the window, sends the signal once
# it is up, and checks how it ended.
stop_in_order() {
    local signal=$1 expected=0 count=1
    shift
    local second=
    if [[ $signal == *+* ]]; then
        # Two together (of two kinds, so they are not taken as one): the
        # second ends the window with 130 however far the first got, never by
        # the signal itself; 0 only when the window was gone before it came.
        second=${signal#*+} signal=${signal%+*} expected=130 count=2
    fi
    "$window" "$@" --virtual "$scratch/sim" &
    local pid=$!
    sleep 1
    if ! kill -0 "$pid" 2>/dev/null; then
        local early=0
        wait "$pid" || early=$?
        echo "$*: the window ended by itself with $early before SIG$signal" >&2
        exit 1
    fi
    kill -s "$signal" "$pid"
    if [[ -n $second ]]; then
        kill -s "$second" "$pid" 2>/dev/null || true
    fi
    local status=0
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
    if [[ $status -ne $expected && ! ($count -eq 2 && $status -eq 0) ]]; then
        echo "SIG$signal x$count $*: exit $status, expected $expected" >&2
        exit 1
    fi
    if compgen -G "$scratch/tavro-update-*" >/dev/null; then
        echo "SIG$signal: the private directory was left behind" >&2
        exit 1
    fi
}

stop_in_order TERM
stop_in_order HUP
stop_in_order TERM -style Fusion -platform offscreen "-stylesheet=$scratch/empty.qss"
stop_in_order TERM --style=Fusion
stop_in_order TERM+HUP
stop_in_order HUP+TERM
echo "the window ends in order on SIGTERM and SIGHUP, with Qt's options too, and with 130 on a second signal"
