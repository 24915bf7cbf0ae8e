#!/usr/bin/env bash
# Starts an sshd of its own for the farm tests, on a free port of 127.0.0.1 and 127.0.0.2, and
# leaves the system's ssh configuration alone:
#
#   tests/farm/start_sshd.sh DIR      # DIR: an empty folder of the test's own
#
# DIR then holds a generated host key, a client key and its authorized_keys, the server's
# configuration, log and pid file, "port", "home" (the HOME of the remote sessions) and
# "ssh_config": `ssh -F DIR/ssh_config 127.0.0.2 true` logs in with no question asked (the host key
# is already in DIR/known_hosts). tests/farm/stop_sshd.sh DIR stops it. Exits 1 with the reason
# when the server cannot start or takes no login.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/daemon_lib.sh"

[ $# -eq 1 ] || { echo "usage: start_sshd.sh DIR" >&2; exit 2; }
dir="$(cd -- "$1" 2>/dev/null && pwd)" || daemon_fail "no folder $1"
# The daemons live as long as the process that started this script (the test; by hand, the shell),
# or FARM_DAEMON_OWNER (a process id, or "none" to keep them until stop_sshd.sh).
start_watchdog "$dir" "$(dirname "${BASH_SOURCE[0]}")/stop_sshd.sh" "${FARM_DAEMON_OWNER:-$PPID}"
sshd=/usr/sbin/sshd
[ -x "$sshd" ] || daemon_fail "no $sshd (Debian package openssh-server)"
command -v ssh-keygen >/dev/null || daemon_fail "no ssh-keygen (Debian package openssh-client)"

mkdir -p -- "$dir/home"
ssh-keygen -q -t ed25519 -N '' -C farm-test-host -f "$dir/host_key" </dev/null >/dev/null
ssh-keygen -q -t ed25519 -N '' -C farm-test-client -f "$dir/client_key" </dev/null >/dev/null
cp -- "$dir/client_key.pub" "$dir/authorized_keys"
chmod 600 "$dir/authorized_keys"

port="$(free_port)" || daemon_fail "no free port found"
echo "$port" >"$dir/port"
# The server runs as root and logs root in with the generated key only. Every session starts in
# DIR/home, its HOME, as on a machine of its own: what a login leaves behind (GNU parallel's
# working folders, caches) stays in DIR. The command asked for runs as it would have (eval in the
# login shell), only from there.
cat >"$dir/sshd_config" <<CONF
Port $port
ListenAddress 127.0.0.1
ListenAddress 127.0.0.2
HostKey $dir/host_key
PidFile $dir/sshd.pid
AuthorizedKeysFile $dir/authorized_keys
PermitRootLogin prohibit-password
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
MaxStartups 100:30:200
MaxSessions 100
SetEnv HOME=$dir/home
ForceCommand cd "\$HOME" && eval "\$SSH_ORIGINAL_COMMAND"
PrintMotd no
CONF
cat >"$dir/ssh_config" <<CONF
Host *
  Port $port
  User root
  IdentityFile $dir/client_key
  IdentitiesOnly yes
  UserKnownHostsFile $dir/known_hosts
  GlobalKnownHostsFile /dev/null
  StrictHostKeyChecking yes
  BatchMode yes
  LogLevel ERROR
CONF
hostkey="$(cut -d' ' -f1,2 "$dir/host_key.pub")"
printf '[127.0.0.1]:%s %s\n[127.0.0.2]:%s %s\n' "$port" "$hostkey" "$port" "$hostkey" >"$dir/known_hosts"

# sshd insists on its privilege separation folder; Debian's service creates it at boot.
[ -d /run/sshd ] || mkdir -m 0755 /run/sshd || daemon_fail "cannot create /run/sshd"
"$sshd" -t -f "$dir/sshd_config" 2>"$dir/sshd.log" || daemon_fail "sshd refuses its configuration" "$dir/sshd.log"
"$sshd" -f "$dir/sshd_config" -E "$dir/sshd.log" || daemon_fail "sshd did not start" "$dir/sshd.log"
for address in 127.0.0.1 127.0.0.2; do
  wait_until 15 ssh -F "$dir/ssh_config" "$address" true ||
    daemon_fail "no login through ssh to $address port $port" "$dir/sshd.log"
done
echo "sshd on 127.0.0.1 and 127.0.0.2 port $port, pid $(cat "$dir/sshd.pid")"
