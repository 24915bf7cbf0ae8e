#!/usr/bin/env bash
# Stops the sshd tests/farm/start_sshd.sh DIR started (by the id in its pid file).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/daemon_lib.sh"
[ $# -eq 1 ] || { echo "usage: stop_sshd.sh DIR" >&2; exit 2; }
stop_pidfile "$1/sshd.pid"
stop_pidfile "$1/watchdog.pid"
