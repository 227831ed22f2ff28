#!/usr/bin/env bash
# The idle cost of the whole process, side by side in one run: the real controller of each build
# folder given (velkora-supervision-cycles --idle-cost) supervising its own development server,
# with the participant count's reading on and switched off, the window hidden and shown: four
# processes a build, all at once, for --seconds (default 120). Prints each one's CPU time a
# minute (all threads, as /proc/<pid>/stat counts it, at full precision) and the ratios count on
# / count off and, for a second build, against the first. With --flood N (root) each process
# first enters a network namespace of its own where another user holds N unaccepted loopback
# connections (2N entries in the socket table).
#
#   bench/idle_cost.sh [--seconds S] [--flood N] [NAME=]BUILD_FOLDER [NAME=BUILD_FOLDER ...]
#
# An older build needs this tree's bench/SupervisionCycles.cpp (and bench/CMakeLists.txt)
# copied over, with its own name for the count's reader.
set -euo pipefail

seconds=120
flood=0
builds=()
while (($#)); do
    case $1 in
    --seconds) seconds=$2; shift 2 ;;
    --flood) flood=$2; shift 2 ;;
    -*) echo "usage: $0 [--seconds S] [--flood N] [NAME=]BUILD_FOLDER ..." >&2; exit 2 ;;
    *=*) builds+=("$1"); shift ;;
    *) builds+=("this=$1"); shift ;;
    esac
done
((${#builds[@]})) || { echo "usage: $0 [--seconds S] [--flood N] [NAME=]BUILD_FOLDER ..." >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
kinds=("on hidden" "off hidden" "on shown" "off shown")
pids=()
for entry in "${builds[@]}"; do
    name=${entry%%=*}
    tool=$(realpath "${entry#*=}")/velkora-supervision-cycles
    [ -x "$tool" ] || { echo "no $tool" >&2; exit 1; }
    for kind in "${kinds[@]}"; do
        read -r count window <<<"$kind"
        run="$work/$name-$count-$window"
        mkdir -p "$run"
        args=(--idle-cost "$seconds" --count "$count" --window "$window")
        ((flood)) && args+=(--flood "$flood")
        env -u DBUS_SESSION_BUS_ADDRESS QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" \
            HOME="$run" XDG_RUNTIME_DIR="$run" "$tool" "${args[@]}" >"$run.out" 2>"$run.err" &
        pids+=($!)
    done
done
for pid in "${pids[@]}"; do wait "$pid" || true; done
for entry in "${builds[@]}"; do
    name=${entry%%=*}
    for kind in "${kinds[@]}"; do
        read -r count window <<<"$kind"
        run="$work/$name-$count-$window"
        if line=$(grep '^idle-cost' "$run.out"); then
            echo "$name $line"
        else
            echo "$name $kind: failed" >&2
            tail -3 "$run.err" >&2
        fi
    done
done | tee "$work/all"
awk '{ v[$1 " " $4 " " $6] = $9; if (!($1 in seen)) { seen[$1] = 1; order[++n] = $1 } }
    END {
        split("hidden shown", ws, " ")
        for (b = 1; b <= n; ++b)
            for (i = 1; i <= 2; ++i)
                if (v[order[b] " off " ws[i]] > 0)
                    printf "%s window %-6s count on / off: %.3f\n", order[b], ws[i],
                        v[order[b] " on " ws[i]] / v[order[b] " off " ws[i]]
        for (b = 2; b <= n; ++b)
            for (i = 1; i <= 2; ++i)
                for (c = 0; c < 2; ++c) {
                    k = (c ? "off " : "on ") ws[i]
                    if (v[order[1] " " k] > 0)
                        printf "%s / %s, count %s: %.3f\n", order[b], order[1], k,
                            v[order[b] " " k] / v[order[1] " " k]
                }
    }' "$work/all"
