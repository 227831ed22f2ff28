#!/usr/bin/env bash
# Runs its arguments as a command and exits with that command's status. The command runs inside
# a private D-Bus session bus that holds an unlocked Secret Service (gnome-keyring-daemon with
# only its secrets component), so libsecret clients such as velkora-keychain and secret-tool
# find a default collection ("login") that is open. The bus and the keyring live in a temporary
# folder: the user's own session bus and keyrings are never touched. Both daemons are stopped
# and the folder removed when the command ends.
#
# Works without a display, without standard input (CI) and as root.
set -uo pipefail

if (($# == 0)); then
    echo "usage: $0 COMMAND [ARGUMENT...]" >&2
    exit 2
fi

for tool in dbus-daemon dbus-send gnome-keyring-daemon; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "with-secret-store: $tool is missing; scripts/deps.sh installs it" >&2
        exit 1
    fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/velkora-secrets.XXXXXX") || exit 1
mkdir -m 700 "$work/home" "$work/data" "$work/config" "$work/cache" "$work/run"
bus_pid=""
keyring_pid=""

# Ends one daemon that this script started: TERM, a grace period, then KILL.
stop_daemon() {
    local pid=$1 tries
    [ -n "$pid" ] || return 0
    kill -TERM "$pid" 2>/dev/null || return 0
    for ((tries = 0; tries < 100; tries++)); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    return 0
}

cleanup() {
    stop_daemon "$keyring_pid"
    stop_daemon "$bus_pid"
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

fail() {
    echo "with-secret-store: $1" >&2
    for log in "$work"/*.log; do
        [ -s "$log" ] && sed "s|^|  $(basename "$log"): |" "$log" >&2
    done
    exit 1
}

# Waits until "$@" succeeds, retrying every 50 ms for at most $deadline seconds.
deadline=30
wait_for() {
    local end=$((SECONDS + deadline))
    until "$@"; do
        ((SECONDS < end)) || return 1
        sleep 0.05
    done
}

# The daemons see only the temporary folder as home, data, configuration and runtime folder, and
# no display: gnome-keyring keeps its keyring files there and cannot show prompts anywhere.
daemon_env=(env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_PID -u DBUS_STARTER_ADDRESS
    -u DBUS_STARTER_BUS_TYPE -u GNOME_KEYRING_CONTROL
    HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
    XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/run")

# A session bus of our own, without service activation: nothing on it is started behind our
# back (the system's service files would start a keyring daemon in the user's real home).
cat >"$work/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$work/run</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
: >"$work/bus.address"
"${daemon_env[@]}" dbus-daemon --nofork --config-file="$work/bus.conf" \
    --print-address=3 3>"$work/bus.address" </dev/null >"$work/bus.log" 2>&1 &
bus_pid=$!
bus_ready() {
    kill -0 "$bus_pid" 2>/dev/null || fail "the D-Bus daemon stopped at start"
    [ -s "$work/bus.address" ]
}
wait_for bus_ready || fail "the D-Bus daemon did not start within ${deadline}s"
address=$(head -n 1 "$work/bus.address")
export DBUS_SESSION_BUS_ADDRESS=$address
unset DBUS_SESSION_BUS_PID DBUS_STARTER_ADDRESS DBUS_STARTER_BUS_TYPE GNOME_KEYRING_CONTROL

# --unlock reads the login keyring's password on standard input up to its end, and creates that
# keyring (the default collection) when it is missing. An empty password creates nothing, so the
# throwaway keyring gets a throwaway one.
printf 'velkora' | "${daemon_env[@]}" DBUS_SESSION_BUS_ADDRESS="$address" \
    gnome-keyring-daemon --foreground --unlock --components=secrets >"$work/keyring.log" 2>&1 &
keyring_pid=$!

secret_service() {
    dbus-send --session --print-reply --reply-timeout=5000 --dest=org.freedesktop.secrets "$@" \
        2>/dev/null
}
store_ready() {
    kill -0 "$keyring_pid" 2>/dev/null || fail "gnome-keyring-daemon stopped at start"
    local collection
    collection=$(secret_service /org/freedesktop/secrets org.freedesktop.Secret.Service.ReadAlias \
        string:default | sed -n 's/^ *object path "\(.*\)"$/\1/p')
    [ -n "$collection" ] && [ "$collection" != / ] || return 1
    secret_service "$collection" org.freedesktop.DBus.Properties.Get \
        string:org.freedesktop.Secret.Collection string:Locked | grep -q 'boolean false'
}
wait_for store_ready ||
    fail "the Secret Service did not offer an unlocked default collection within ${deadline}s"

"$@"
