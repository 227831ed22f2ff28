#!/usr/bin/env bash
# Runs its arguments as a command. (The private D-Bus session and secret store come later.)
exec "$@"
