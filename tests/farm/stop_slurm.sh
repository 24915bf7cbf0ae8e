#!/usr/bin/env bash
# Stops the daemons tests/farm/start_slurm.sh DIR started (by the ids in their pid files): the node,
# the controller, then munged.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/daemon_lib.sh"
[ $# -eq 1 ] || { echo "usage: stop_slurm.sh DIR" >&2; exit 2; }
stop_pidfile "$1/slurmd.pid"
stop_pidfile "$1/slurmctld.pid"
stop_pidfile "$1/munge/munged.pid"
stop_pidfile "$1/watchdog.pid"
