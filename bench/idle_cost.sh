#!/usr/bin/env bash
# The idle cost of the whole process, side by side in one run: the real controller of each build
# folder given (velkora-supervision-cycles --idle-cost) supervising its own development server,
# with the participant count's reading on and switched off, the window hidden and shown: four
# processes a build, all at once, for --seconds (default 120). Prints each one's CPU time a
# minute (all threads, as /proc/<pid>/stat counts it, at full precision) and the ratios count on
# / count off and, for a second build, against the first. With --flood N (root) they all run in
# one network namespace of their own, where another user first makes N unaccepted loopback
# connections (2N entries in the socket table: the kernel's table of connections is one for all
# namespaces, so one flood is what each process walks).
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
namespace=""
flooder=""
cleanup() {
    [ -n "$flooder" ] && kill "$flooder" 2>/dev/null
    [ -n "$flooder" ] && wait "$flooder" 2>/dev/null
    [ -n "$namespace" ] && ip netns del "$namespace"
    rm -rf "$work"
}
trap cleanup EXIT
inside=()
if ((flood)); then
    namespace=velkora-idle-$$
    ip netns add "$namespace"
    ip -n "$namespace" link set lo up
    first=$(realpath "${builds[0]#*=}")/velkora-supervision-cycles
    mkfifo "$work/flooded"
    ip netns exec "$namespace" "$first" --flood-only "$flood" >"$work/flooded" &
    flooder=$!
    read -r word <"$work/flooded"
    [ "$word" = flooded ] || { echo "the other user could not flood the table" >&2; exit 1; }
    echo "flood: $flood connections of uid 65534 in $namespace"
    inside=(ip netns exec "$namespace")
fi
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
        "${inside[@]}" env -u DBUS_SESSION_BUS_ADDRESS QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" \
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
