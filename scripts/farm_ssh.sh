#!/usr/bin/env bash
# The ssh of scripts/farm.sh's GNU parallel: its --ssh, and the command of every sshloginfile line
# that names its own ssh. It runs the ssh command it is given (with the farm's time limits already
# in it) and keeps the books of each try on a machine, for farm_ledger's progress step:
#
#   farm_ssh.sh SSH-COMMAND [OPTIONS...] HOST [REMOTE COMMAND...]
#
# - The lines the job writes as it ends ("farm-try\t...") are passed on and also added to
#   $FARM_WORK/attempts.round as "try\tSEQ\tLOGIN\tTRY-ID\t...".
# - A call that fails for its machine (ssh's exit 255) adds "machine\tSEQ\tLOGIN\tTRY-ID\tBEGIN\tEND\t
#   ssh's last line"; the try's later calls (the job, the part back, the clean-up) then fail at once
#   instead of each waiting out ssh's time limit on a machine that does not answer.
# - A machine listed in $FARM_WORK/machines.down (its ssh failed every try so far) is not called:
#   the try fails at once, with its own "machine" line.
#
# SEQ and LOGIN are GNU parallel's (PARALLEL_SEQ, PARALLEL_SSHLOGIN); TRY-ID is the shell GNU parallel
# runs the try's steps in (for rsync's calls, rsync's parent), the same for every call of one try.
set -u
work="${FARM_WORK:?farm_ssh.sh runs under scripts/farm.sh}"
seq="${PARALLEL_SEQ:-0}" login="${PARALLEL_SSHLOGIN:-?}"
log="$work/attempts.round" state="$work/ssh"

try_id=$PPID parent=""
through_rsync=0
read -r parent <"/proc/$PPID/comm" 2>/dev/null
if [ "$parent" = rsync ]; then
  through_rsync=1
  read -r _ _ _ try_id _ <"/proc/$PPID/stat"
fi

machine_failed() {  # begin end message
  printf 'machine\t%s\t%s\t%s\t%s\t%s\t%s\n' "$seq" "$login" "$try_id" "$1" "$2" "$3" >>"$log"
  : >"$state/failed-$try_id"
}

if [ -f "$work/machines.down" ] && grep -qxF -- "$login" "$work/machines.down"; then
  machine_failed "$EPOCHREALTIME" "$EPOCHREALTIME" "not tried: its ssh failed every try so far"
  exit 255
fi
[ ! -e "$state/failed-$try_id" ] || exit 255

begin="$EPOCHREALTIME"
errors="$state/errors.$$"
if [ "$through_rsync" = 1 ]; then
  "$@" 2>"$errors"
  code=$?
else
  "$@" 2>"$errors" | while IFS= read -r line || [ -n "$line" ]; do
    printf '%s\n' "$line"
    case "$line" in
      farm-try$'\t'*) printf 'try\t%s\t%s\t%s\t%s\n' "$seq" "$login" "$try_id" "${line#farm-try$'\t'}" >>"$log" ;;
    esac
  done
  code=${PIPESTATUS[0]}
fi
if [ -s "$errors" ]; then
  cat -- "$errors" >&2
  if [ "$code" = 255 ]; then
    machine_failed "$begin" "$EPOCHREALTIME" "$(tr '\r' '\n' <"$errors" | sed -n '/[^[:space:]]/p' | tail -n 1)"
  fi
elif [ "$code" = 255 ]; then
  machine_failed "$begin" "$EPOCHREALTIME" ""
fi
rm -f -- "$errors"
exit "$code"
