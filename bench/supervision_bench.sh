#!/usr/bin/env bash
# Side by side under one virtual display: the built program of each build folder given, each
# supervising its own development server on loopback, next to a bare Qt window (the floor).
#
# Over one window of --seconds (default 60) it reports, per process and scaled to a minute:
# CPU time (from /proc/<pid>/task/*/schedstat, all threads and the main thread alone), wakeups
# (voluntary context switches of all threads), system calls (strace -c -f, over a second window
# of the same length, since tracing slows what it traces), peak and final resident memory. Then,
# on the real controller with the real launcher and server (velkora-supervision-cycles): start
# → "● Server actief" and stop → "● Server gestopt" over --cycles cycles (default 50), and the
# resident memory after them and after --languages changes of language (default 50). With
# --allocations, heaptrack counts the allocations of one steady-state poll; with --instructions,
# callgrind counts the instructions of one steady-state poll per thread (exact where CPU times on
# a shared machine are not).
#
#   bench/supervision_bench.sh [--seconds S] [--cycles N] [--languages N] [--allocations] \
#       [--instructions] \
#       NAME=BUILD_FOLDER [NAME=BUILD_FOLDER ...]
#
# Each build folder needs Velkora, the server runtime and, for the cycles, the target
# velkora-supervision-cycles (bench/); velkora-bare-window is taken from the first folder that
# has it. Needs xvfb-run and strace (and heaptrack for --allocations). Polls come every 2 s, so
# a minute holds 30 of them. Nothing leaves 127.0.0.1; every program runs with a home, settings
# and data folder of its own, without a session bus.
set -euo pipefail

seconds=60
cycles=50
languages=50
allocations=0
instructions=0
builds=()
while (($#)); do
    case $1 in
    --seconds) seconds=$2; shift 2 ;;
    --cycles) cycles=$2; shift 2 ;;
    --languages) languages=$2; shift 2 ;;
    --allocations) allocations=1; shift ;;
    --instructions) instructions=1; shift ;;
    *=*) builds+=("$1"); shift ;;
    *) echo "usage: $0 [--seconds S] [--cycles N] [--languages N] [--allocations] [--instructions] NAME=BUILD ..." >&2; exit 2 ;;
    esac
done
((${#builds[@]})) || { echo "give at least one NAME=BUILD_FOLDER" >&2; exit 2; }

if [ -z "${VELKORA_BENCH_DISPLAY:-}" ]; then
    command -v xvfb-run >/dev/null || { echo "xvfb-run is missing (apt-get install xvfb xauth)" >&2; exit 1; }
    export VELKORA_BENCH_DISPLAY=1
    args=(--seconds "$seconds" --cycles "$cycles" --languages "$languages")
    ((allocations)) && args+=(--allocations)
    ((instructions)) && args+=(--instructions)
    exec env -u DBUS_SESSION_BUS_ADDRESS -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
        xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "${args[@]}" "${builds[@]}"
fi
command -v strace >/dev/null || { echo "strace is missing (apt-get install strace)" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for entry in "${builds[@]}"; do
        name=${entry%%=*} build=$(realpath "${entry#*=}")
        VELKORA_DATA_DIR="$work/$name/data" timeout 20 "$build/bin/node" "$build/launcher.mjs" --stop >/dev/null 2>&1 || true
    done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# One line per thread of $1: thread id, nanoseconds on a CPU, voluntary context switches (each a
# sleep that a wakeup ends). Threads come and go (Qt's pool lets idle ones expire), so the
# figures are differences per thread.
snapshot() {
    local task
    for task in /proc/"$1"/task/*; do
        [ -r "$task/schedstat" ] || continue
        printf '%s %s %s\n' "${task##*/}" "$(awk '{ print $1 }' "$task/schedstat" 2>/dev/null)" \
            "$(awk '/^voluntary_ctxt_switches/ { print $2 }' "$task/status" 2>/dev/null)"
    done
}
# Differences between two snapshots: CPU ns of all threads, of the main thread ($3), switches.
difference() {
    awk -v main="$3" 'NR == FNR { cpu[$1] = $2; sw[$1] = $3; next }
        { c = $2 - cpu[$1]; w = $3 - sw[$1]; tc += c; tw += w; if ($1 == main) mc = c }
        END { printf "%.0f %.0f %.0f\n", tc, mc, tw }' "$1" "$2"
}
memory_mb() { awk -v f="$2:" '$1 == f { printf "%.1f", $2 / 1024 }' "/proc/$1/status"; }

# The program of a build folder: velkora, or Velkora in older builds.
program_of() { if [ -x "$1/velkora" ]; then echo "$1/velkora"; else echo "$1/Velkora"; fi; }

floor=""
names=()
app_pids=()
server_pids=()
index=0
for entry in "${builds[@]}"; do
    name=${entry%%=*} build=$(realpath "${entry#*=}")
    [ -x "$(program_of "$build")" ] || { echo "no velkora in $build" >&2; exit 1; }
    [ -z "$floor" ] && [ -x "$build/velkora-bare-window" ] && floor="$build/velkora-bare-window"
    mkdir -p "$work/$name/home" "$work/$name/data"
    port=$((43210 + 10 * index))
    printf '{"port": %d, "adminPort": %d, "host": "127.0.0.1"}\n' "$port" $((port + 1)) >"$work/$name/data/server-config.json"
    export HOME="$work/$name/home" XDG_CONFIG_HOME="$work/$name/home/.config" XDG_DATA_HOME="$work/$name/home/.local/share"
    export VELKORA_DATA_DIR="$work/$name/data"
    mkdir -p "$XDG_CONFIG_HOME/Velkora"
    printf '[General]\nVelkoraLanguage=nl\n' >"$XDG_CONFIG_HOME/Velkora/Velkora.conf"
    "$build/bin/node" "$build/launcher.mjs" --start-only >/dev/null
    "$(program_of "$build")" >"$work/$name/velkora.log" 2>&1 &
    pids+=($!)
    names+=("$name")
    app_pids+=($!)
    server_pids+=("$(sed -n 's/.*"pid": *\([0-9]*\).*/\1/p' "$work/$name/data/connection.json" | head -1)")
    index=$((index + 1))
done
unset VELKORA_DATA_DIR
if [ -n "$floor" ]; then
    HOME="$work" "$floor" >/dev/null 2>&1 &
    pids+=($!)
    names+=("bare Qt window")
    app_pids+=($!)
    server_pids+=("")
fi

# What two wakeups every two seconds cost on this machine by themselves: the least a poll that
# wakes for its timer and for its answer can cost.
if command -v python3 >/dev/null; then
    python3 -c 'import time
while True: time.sleep(1)' &
    pids+=($!)
    names+=("2 wakeups per 2 s (python3 sleep loop)")
    app_pids+=($!)
    server_pids+=("")
fi

# Launch, the first polls and the first paint are not the steady state.
sleep 10

declare -A cpu main wake calls top
all=()
for i in "${!names[@]}"; do
    all+=("${app_pids[$i]}")
    [ -n "${server_pids[$i]}" ] && all+=("${server_pids[$i]}")
done
for pid in "${all[@]}"; do snapshot "$pid" >"$work/before.$pid"; done
sleep "$seconds"
for pid in "${all[@]}"; do
    snapshot "$pid" >"$work/after.$pid"
    read -r cpu[$pid] main[$pid] wake[$pid] < <(difference "$work/before.$pid" "$work/after.$pid" "$pid")
done

for pid in "${all[@]}"; do
    timeout -s INT "$seconds" strace -c -f -q -p "$pid" -o "$work/strace.$pid" >/dev/null 2>&1 &
done
wait_for=$((seconds + 2))
sleep "$wait_for"
for pid in "${all[@]}"; do
    calls[$pid]=$(awk '$NF == "total" { print $4 }' "$work/strace.$pid" 2>/dev/null || true)
    top[$pid]=$(awk 'NR > 2 && $1 ~ /^[0-9.]+$/ && $NF != "total" { print $NF ":" $4 }' "$work/strace.$pid" 2>/dev/null |
        sort -t: -k2 -nr | head -5 | paste -sd' ' -)
done

polls=$(awk -v s="$seconds" 'BEGIN { print s / 2 }')
echo
echo "Machine: $(nproc) CPUs, $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo), load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "Window: $seconds s ($polls polls), figures per minute; per poll = per minute / 30."
echo
echo "| process | CPU ms/min | % of a core | main thread µs/poll | wakeups/min | wakeups/poll | syscalls/min | syscalls/poll | peak RSS MB | final RSS MB |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
row() {
    local label=$1 pid=$2
    awk -v label="$label" -v s="$seconds" -v c="${cpu[$pid]}" -v m="${main[$pid]}" -v w="${wake[$pid]}" \
        -v calls="${calls[$pid]:-0}" -v peak="$(memory_mb "$pid" VmHWM)" -v rss="$(memory_mb "$pid" VmRSS)" 'BEGIN {
        scale = 60 / s; polls = s / 2
        ms = c / 1e6 * scale
        printf "| %s | %.1f | %.4f | %.0f | %.0f | %.2f | %.0f | %.1f | %s | %s |\n", label, ms, ms / 600, \
            m / 1e3 / polls, w * scale, w / polls, calls * scale, calls / polls, peak, rss
    }'
}
for i in "${!names[@]}"; do
    row "${names[$i]}" "${app_pids[$i]}"
    [ -n "${server_pids[$i]}" ] && row "${names[$i]}: server (node)" "${server_pids[$i]}"
done
echo
for i in "${!names[@]}"; do
    echo "Most frequent system calls of ${names[$i]} in the window: ${top[${app_pids[$i]}]}"
done

# Stop the supervised servers and the programs before the cycles.
for i in "${!names[@]}"; do
    kill "${app_pids[$i]}" 2>/dev/null || true
done
for entry in "${builds[@]}"; do
    name=${entry%%=*} build=$(realpath "${entry#*=}")
    VELKORA_DATA_DIR="$work/$name/data" timeout 20 "$build/bin/node" "$build/launcher.mjs" --stop >/dev/null 2>&1 || true
done
sleep 1

for entry in "${builds[@]}"; do
    name=${entry%%=*} build=$(realpath "${entry#*=}")
    cycler="$build/velkora-supervision-cycles"
    [ -x "$cycler" ] || { echo "$name: no velkora-supervision-cycles, no cycles"; continue; }
    echo
    echo "== $name: $cycles start/stop cycles, then $languages changes of language"
    HOME="$work/$name/home" "$cycler" --cycles "$cycles" --languages "$languages" 2>&1 | grep -v '^QStandardPaths'
done

if ((allocations)); then
    command -v heaptrack >/dev/null || { echo "heaptrack is missing (apt-get install heaptrack)"; exit 0; }
    for entry in "${builds[@]}"; do
        name=${entry%%=*} build=$(realpath "${entry#*=}")
        cycler="$build/velkora-supervision-cycles"
        [ -x "$cycler" ] || continue
        counts=()
        for idle in 10 40; do
            HOME="$work/$name/home" heaptrack -o "$work/$name-heap-$idle" "$cycler" --idle "$idle" >/dev/null 2>&1
            counts+=("$(heaptrack_print "$work/$name-heap-$idle".* 2>/dev/null | awk '/^calls to allocation functions:/ { print $5 }')")
        done
        echo
        echo "$name: allocations per steady-state poll: $(awk -v a="${counts[0]}" -v b="${counts[1]}" 'BEGIN { printf "%.0f", (b - a) / 15 }') (heaptrack, (40 s − 10 s idle) / 15 polls; ${counts[0]} and ${counts[1]} calls in all)"
    done
fi

if ((instructions)); then
    command -v callgrind_control >/dev/null || { echo "valgrind is missing (apt-get install valgrind)"; exit 0; }
    echo
    for entry in "${builds[@]}"; do
        name=${entry%%=*} build=$(realpath "${entry#*=}")
        mkdir -p "$work/$name/callgrind"
        export HOME="$work/$name/home" XDG_CONFIG_HOME="$work/$name/home/.config" XDG_DATA_HOME="$work/$name/home/.local/share"
        export VELKORA_DATA_DIR="$work/$name/data"
        "$build/bin/node" "$build/launcher.mjs" --start-only >/dev/null
        valgrind --tool=callgrind --separate-threads=yes --callgrind-out-file="$work/$name/callgrind/out.%p" \
            "$(program_of "$build")" >/dev/null 2>&1 &
        grind=$!
        pids+=($grind)
        sleep 40 # start-up under valgrind is slow
        callgrind_control -z "$grind" >/dev/null
        sleep "$seconds"
        callgrind_control -d "$grind" >/dev/null
        sleep 2
        kill "$grind" 2>/dev/null || true
        "$build/bin/node" "$build/launcher.mjs" --stop >/dev/null 2>&1 || true
        unset VELKORA_DATA_DIR
        # out.<pid>.1-<thread>: the dump after the window, thread 01 being the main thread.
        per_thread=$(for f in "$work/$name/callgrind"/out.*.1-*; do awk '/^summary:/ { print $2 }' "$f"; done |
            awk -v p="$polls" '$1 > 0 { printf "%s%.0f", sep, $1 / p; sep = " + " }')
        total=$(cat "$work/$name/callgrind"/out.*.1-* | awk -v p="$polls" '/^summary:/ { s += $2 } END { printf "%.0f", s / p }')
        echo "$name: instructions per steady-state poll (callgrind, by thread, the main thread first): $per_thread = $total"
    done
fi
