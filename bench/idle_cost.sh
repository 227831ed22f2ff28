#!/usr/bin/env bash
# The idle cost of the whole process, side by side in one run: the real controller of one build
# folder supervising its own development server, with the participant count's reading on and
# switched off, the window hidden and shown, four processes at once for --seconds (default 120).
# Prints each one's CPU time a minute (all threads, as /proc/<pid>/stat counts it) and the
# ratios count on / count off. With --flood N (root) each process first enters a network
# namespace of its own where another user holds N unaccepted loopback connections.
#
#   bench/idle_cost.sh [--seconds S] [--flood N] BUILD_FOLDER
set -euo pipefail

seconds=120
flood=0
while (($# > 1)); do
    case $1 in
    --seconds) seconds=$2; shift 2 ;;
    --flood) flood=$2; shift 2 ;;
    *) echo "usage: $0 [--seconds S] [--flood N] BUILD_FOLDER" >&2; exit 2 ;;
    esac
done
(($# == 1)) || { echo "usage: $0 [--seconds S] [--flood N] BUILD_FOLDER" >&2; exit 2; }
tool=$(realpath "$1")/velkora-supervision-cycles
[ -x "$tool" ] || { echo "no $tool" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
kinds=("on hidden" "off hidden" "on shown" "off shown")
pids=()
for kind in "${kinds[@]}"; do
    read -r count window <<<"$kind"
    args=(--idle-cost "$seconds" --count "$count" --window "$window")
    ((flood)) && args+=(--flood "$flood")
    env -u DBUS_SESSION_BUS_ADDRESS QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" \
        HOME="$work/$count-$window" XDG_RUNTIME_DIR="$work/$count-$window" \
        "$tool" "${args[@]}" >"$work/$count-$window.out" 2>"$work/$count-$window.err" &
    pids+=($!)
    mkdir -p "$work/$count-$window"
done
for pid in "${pids[@]}"; do wait "$pid" || true; done
for kind in "${kinds[@]}"; do
    read -r count window <<<"$kind"
    grep '^idle-cost' "$work/$count-$window.out" || { echo "$kind: failed" >&2; cat "$work/$count-$window.err" >&2; }
done
awk '/^idle-cost/ { v[$3 " " $5] = $8 }
    END {
        for (w in seen) ;
        split("hidden shown", ws, " ")
        for (i = 1; i <= 2; ++i)
            if (v["off " ws[i]] > 0)
                printf "window %-6s count on / off: %.3f\n", ws[i], v["on " ws[i]] / v["off " ws[i]]
    }' "$work"/*.out
