#!/usr/bin/env bash
# Wall time of velkora-keychain's three commands next to libsecret's own secret-tool doing the
# same on the same Secret Service: write/store (an existing item), read/lookup, delete/clear
# (of an existing item). Prints the median of each and whether velkora-keychain is within
# secret-tool's median.
#
#   bench/keychain_vs_secret_tool.sh [path/to/velkora-keychain] [runs]
#
# Runs itself inside scripts/with-secret-store.sh unless a session bus is already given. Uses
# hyperfine when it is installed (apt-get install hyperfine), otherwise a timed loop.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
tool=$(realpath "${1:-$top/build/velkora-keychain}")
runs=${2:-200}

if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    exec "$top/scripts/with-secret-store.sh" "$0" "$tool" "$runs"
fi
[ -x "$tool" ] || { echo "no velkora-keychain at $tool (build it, or give its path)" >&2; exit 1; }
command -v secret-tool >/dev/null || { echo "secret-tool is missing (libsecret-tools)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
account=$(cat /proc/sys/kernel/random/uuid)
other=$(cat /proc/sys/kernel/random/uuid)
service=nl.ostrandhaus.velkora.internet
record="$work/record.json"
printf '{"tunnelToken":"%s","mode":"custom","url":"https://example.invalid/"}' \
    "$(head -c 48 /dev/urandom | base64 | tr -d '\n/+=')" >"$record"

# Each tool works on an item of its own: secret-tool matches on the attributes it is given
# alone, so under one account it would find, and clear, velkora-keychain's item too.
kc_write="$tool write $account <$record"
st_store="secret-tool store --label=bench service $service account $other <$record"
kc_read="$tool read $account"
st_lookup="secret-tool lookup service $service account $other"
kc_delete="$tool delete $account"
st_clear="secret-tool clear service $service account $other"

# Prints the median wall time in milliseconds of running $2 $runs times, each after $1.
median_loop() {
    local prepare=$1 command=$2 i start end
    for ((i = 0; i < runs; i++)); do
        eval "$prepare" >/dev/null
        start=$(date +%s%N)
        eval "$command" >/dev/null
        end=$(date +%s%N)
        echo $((end - start))
    done | sort -n | awk '{ t[NR] = $1 } END { printf "%.2f", (NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2) / 1e6 }'
}

# Prints both medians, velkora-keychain's first, for two commands each run $runs times after
# its preparation. hyperfine alternates nothing, so the pair is measured twice in swapped order
# and the two medians of each command averaged, which evens out a machine that drifts.
medians() {
    local kc_prepare=$1 kc=$2 st_prepare=$3 st=$4
    if command -v hyperfine >/dev/null; then
        hyperfine --style none --warmup 5 --runs "$runs" --export-csv "$work/a.csv" \
            --prepare "$kc_prepare" "$kc" --prepare "$st_prepare" "$st" >/dev/null
        hyperfine --style none --warmup 5 --runs "$runs" --export-csv "$work/b.csv" \
            --prepare "$st_prepare" "$st" --prepare "$kc_prepare" "$kc" >/dev/null
        # Columns: command,mean,stddev,median,user,system,min,max (counted from the end, in case
        # a command needed quoting); rows in the order the commands were given.
        awk -F, 'FNR == 2 { first[FILENAME] = $(NF - 4) } FNR == 3 { second[FILENAME] = $(NF - 4) }
            END { printf "%.2f %.2f\n", (first[ARGV[1]] + second[ARGV[2]]) / 2 * 1e3,
                                        (second[ARGV[1]] + first[ARGV[2]]) / 2 * 1e3 }' \
            "$work/a.csv" "$work/b.csv"
    else
        local kc_first st_first st_second kc_second
        kc_first=$(median_loop "$kc_prepare" "$kc")
        st_first=$(median_loop "$st_prepare" "$st")
        st_second=$(median_loop "$st_prepare" "$st")
        kc_second=$(median_loop "$kc_prepare" "$kc")
        awk -v a="$kc_first" -v b="$kc_second" -v c="$st_first" -v d="$st_second" \
            'BEGIN { printf "%.2f %.2f\n", (a + b) / 2, (c + d) / 2 }'
    fi
}

report() {
    local name=$1 kc=$2 st=$3 verdict
    verdict=$(awk -v k="$kc" -v s="$st" 'BEGIN { print (k <= s ? "within" : "SLOWER by " sprintf("%.1f%%", (k / s - 1) * 100)) }')
    printf '%-8s %14s ms %14s ms   %s\n' "$name" "$kc" "$st" "$verdict"
}

echo "velkora-keychain: $tool"
echo "runs per command: $runs ($(command -v hyperfine >/dev/null && echo hyperfine || echo 'timed loop'))"
printf '%-8s %17s %17s\n' command velkora-keychain secret-tool

# write and store replace the data of an item that exists; read and lookup find one.
eval "$kc_write" >/dev/null
eval "$st_store"
read -r kc st < <(medians : "$kc_write" : "$st_store")
report write "$kc" "$st"
read -r kc st < <(medians : "$kc_read" : "$st_lookup")
report read "$kc" "$st"
# delete and clear each remove an item that the preparation has just written.
read -r kc st < <(medians "$kc_write" "$kc_delete" "$st_store" "$st_clear")
report delete "$kc" "$st"
eval "$kc_delete" >/dev/null
eval "$st_clear"
