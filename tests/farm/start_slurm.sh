#!/usr/bin/env bash
# Starts a one-node Slurm cluster of its own for the farm tests: munged with a generated key on its
# own socket, slurmctld and slurmd as root on ports of their own, everything in one folder:
#
#   tests/farm/start_slurm.sh DIR      # DIR: an empty folder of the test's own
#
# DIR then holds slurm.conf (export SLURM_CONF=DIR/slurm.conf for sbatch, squeue, scontrol), the
# munge key and socket, the daemons' logs and pid files, the controller's state and the node's
# spool. The node is "farmnode" (this machine, 127.0.0.1) with all its CPUs, in the partition
# "farm". tests/farm/stop_slurm.sh DIR stops the three daemons. Exits 1 with the reason when a
# daemon cannot start or the node does not come up idle.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/daemon_lib.sh"

[ $# -eq 1 ] || { echo "usage: start_slurm.sh DIR" >&2; exit 2; }
dir="$(cd -- "$1" 2>/dev/null && pwd)" || daemon_fail "no folder $1"
# The daemons live as long as the process that started this script (the test; by hand, the shell),
# or FARM_DAEMON_OWNER (a process id, or "none" to keep them until stop_slurm.sh).
start_watchdog "$dir" "$(dirname "${BASH_SOURCE[0]}")/stop_slurm.sh" "${FARM_DAEMON_OWNER:-$PPID}"
[ "$(id -u)" -eq 0 ] || daemon_fail "the daemons run as root here, and this is user $(id -un)"
for program in /usr/sbin/munged /usr/sbin/slurmctld /usr/sbin/slurmd; do
  [ -x "$program" ] || daemon_fail "no $program (Debian packages munge, slurm-wlm)"
done
for program in sinfo scontrol; do
  command -v "$program" >/dev/null || daemon_fail "no $program (Debian package slurm-client)"
done

mkdir -p -- "$dir/munge" "$dir/state" "$dir/spool" "$dir/tmp"
chmod 700 "$dir/munge"

# munged: a new key, and a socket, pid file and seed of its own.
dd if=/dev/urandom of="$dir/munge/munge.key" bs=1024 count=1 status=none
chmod 400 "$dir/munge/munge.key"
socket="$dir/munge/munge.socket"
/usr/sbin/munged --force --key-file="$dir/munge/munge.key" --socket="$socket" \
  --pid-file="$dir/munge/munged.pid" --seed-file="$dir/munge/munged.seed" \
  --log-file="$dir/munge/munged.log" 2>>"$dir/munge/munged.log" ||
  daemon_fail "munged did not start" "$dir/munge/munged.log"
wait_until 10 test -S "$socket" || daemon_fail "munged made no socket $socket" "$dir/munge/munged.log"

# The name slurmctld finds for itself (no lookup of it is needed: the addresses are given).
host="$(hostname -s 2>/dev/null || true)"
[ -n "$host" ] || host="$(uname -n)"
host="${host%%.*}"
ctld_port="$(free_port)" || daemon_fail "no free port found"
node_port="$(free_port "$ctld_port")" || daemon_fail "no free port found"
cpus="$(nproc)"
: >"$dir/plugstack.conf"
cat >"$dir/slurm.conf" <<CONF
ClusterName=farmtest
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$node_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$socket
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
TmpFS=$dir/tmp
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
PlugStackConfig=$dir/plugstack.conf
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SwitchType=switch/none
MpiDefault=none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SlurmdParameters=config_overrides
ReturnToService=2
MailProg=/bin/true
SlurmctldTimeout=30
SlurmdTimeout=30
InactiveLimit=0
MinJobAge=600
KillWait=5
NodeName=farmnode NodeHostname=$host NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=farm Nodes=farmnode Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF="$dir/slurm.conf"

# -i: start with no state from an earlier controller (there is none in a new folder).
/usr/sbin/slurmctld -i 2>>"$dir/slurmctld.log" || daemon_fail "slurmctld did not start" "$dir/slurmctld.log"
wait_until 20 scontrol ping || daemon_fail "slurmctld does not answer on port $ctld_port" "$dir/slurmctld.log"
/usr/sbin/slurmd -N farmnode 2>>"$dir/slurmd.log" || daemon_fail "slurmd did not start" "$dir/slurmd.log"
node_idle() { sinfo -h -n farmnode -o %T | grep -qx idle; }
wait_until 30 node_idle ||
  daemon_fail "the node did not come up idle (state: $(sinfo -h -n farmnode -o %T 2>&1))" "$dir/slurmd.log"
echo "slurm: controller on port $ctld_port (pid $(cat "$dir/slurmctld.pid")), node farmnode on port $node_port (pid $(cat "$dir/slurmd.pid")), munged pid $(cat "$dir/munge/munged.pid")"
