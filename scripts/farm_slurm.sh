# shellcheck shell=bash disable=SC2154,SC2034  # farm.sh's variables are read and set here
# The Slurm back end of scripts/farm.sh (sourced by it with --slurm; not a program of its own).
#
# The parts farm.sh's survey left to do become one job array (sbatch --array, task k renders part
# k) and the merge a job that depends on it (afterok; afterany with --allow-missing). Everything
# lives in the --keep folder, which must be on a file system every node sees, as must the output,
# the preview program and the shader. Each task tries its part up to --retries times, checks it as
# farm.sh does (preview --check-sum), and writes one line per try in GNU parallel's job log format
# and one in farm.sh's tries format, so the summary reads Slurm runs as it reads parallel's. A
# partial part left by a killed try continues from its samples (preview --save-sum continues its
# file).
#
# Uses farm.sh's variables (parts, samples, rect, preview, output, retries, allow_missing, work,
# todo, the per-part arrays) and functions (fail, check_part, seconds_since), and sets todo to the
# parts still missing, as render_parts does.

slurm_jobs_file() { echo "$work/slurm/jobs"; }

# Checks what --slurm needs before anything is written.
slurm_check() {
  local program
  for program in sbatch squeue scancel; do
    command -v "$program" >/dev/null || fail "--slurm: no $program here (Debian package slurm-client)"
  done
}

# Refuses while jobs of an earlier run in the folder are still queued or running (they would write
# the same files). Run before the farm writes anything there.
slurm_refuse_queued() {
  local jobs_file queued
  jobs_file="$(slurm_jobs_file)"
  [ -s "$jobs_file" ] || return 0
  queued="$(squeue -h -o %A -j "$(paste -sd, "$jobs_file")" 2>/dev/null | sort -u | paste -sd' ')" || queued=""
  [ -z "$queued" ] || fail "jobs of an earlier run in $work are still queued or running: $queued" \
    "(wait for them: squeue -j ${queued// /,}; or cancel them: scancel $queued)"
  rm -f -- "$jobs_file"
}

# The part job: task k tries part k up to R times in the folder (its working directory). Each try
# appends a job log line (Seq Host Starttime JobRuntime Send Receive Exitval Signal Command) and a
# tries line (part, try, "ok" or the cause); a try counts only when its file checks whole.
slurm_write_part_script() {
  cat >"$work/slurm/part.sh" <<'SCRIPT'
#!/usr/bin/env bash
# usage: part.sh parts retries preview samples [rect options...]  (in the parts folder, as array task k)
set -u
parts="$1" retries="$2" preview="$3" samples="$4"
shift 4
k="$SLURM_ARRAY_TASK_ID"
image=(--samples "$samples" --samples-of "$k/$parts" "$@" --shader shader.glsl)
command=("$preview" "${image[@]}" --save-sum "part-$k.sum")
log="slurm/part-$k.joblog"
node="${SLURMD_NODENAME:-$(hostname)}"
start="${EPOCHREALTIME/./}"
try=1
child=""
# Times in microseconds from bash itself: no process to start, so a signal cannot cut a line short.
log_try() {
  local elapsed=$((${EPOCHREALTIME/./} - start))
  printf '%s\t%s\t%d.%03d\t%6d.%03d\t0\t0\t%s\t%s\t%s\n' "$k" "$node" $((start / 1000000)) \
    $((start % 1000000 / 1000)) $((elapsed / 1000000)) $((elapsed % 1000000 / 1000)) "$1" "$2" "${command[*]}" >>"$log"
  printf '%s\t%s\t%s\n' "$k" "$try" "$3" >>"slurm/part-$k.tries"
}
# A try ended from outside (scancel, the time limit) still gets its lines, once.
on_term() {
  trap '' TERM
  [ -z "$child" ] || kill -TERM "$child" 2>/dev/null
  log_try 0 15 "killed by signal 15"
  exit 143
}
trap on_term TERM
for try in $(seq 1 "$retries"); do
  start="${EPOCHREALTIME/./}"
  "${command[@]}" &
  child=$!
  wait "$child"
  code=$?
  child=""
  signal=0
  [ "$code" -le 128 ] || signal=$((code - 128))
  cause=""
  if [ "$signal" != 0 ]; then
    cause="killed by signal $signal"
  elif [ "$code" != 0 ]; then
    cause="exit $code"
  elif [ ! -e "part-$k.sum" ]; then
    cause="exit 0 without its part file"
  else
    said="$("$preview" --check-sum "part-$k.sum" "${image[@]}" 2>&1)"
    checked=$?
    said="$(printf '%s\n' "$said" | tail -n 1 | sed 's|^preview: ||')"
    if [ "$checked" = 3 ]; then
      cause="came back with ${said#*: }"
    elif [ "$checked" != 0 ]; then
      cause="came back bad: $said"
      rm -f -- "part-$k.sum"
    fi
  fi
  log_try "$code" "$signal" "${cause:-ok}"
  [ -n "$cause" ] || exit 0
  echo "part $k/$parts: try $try of $retries on $node failed: $cause" >&2
done
exit 1
SCRIPT
}

# The merge job: the parts that check whole (all of them after afterok), into the output; without
# --allow-missing a missing part merges nothing.
slurm_write_merge_script() {
  cat >"$work/slurm/merge.sh" <<'SCRIPT'
#!/usr/bin/env bash
# usage: merge.sh parts allow_missing preview output samples [rect options...]  (in the parts folder)
set -u
parts="$1" allow_missing="$2" preview="$3" output="$4" samples="$5"
shift 5
start="$(date +%s.%N)"
present=() missing=()
for k in $(seq 1 "$parts"); do
  if [ -e "part-$k.sum" ] && "$preview" --check-sum "part-$k.sum" --samples "$samples" --samples-of "$k/$parts" "$@" \
    --shader shader.glsl >/dev/null 2>&1; then
    present+=("part-$k.sum")
  else
    missing+=("$k")
  fi
done
code=0
if [ ${#present[@]} -eq 0 ]; then
  echo "no part to merge" >&2
  code=1
elif [ ${#missing[@]} -gt 0 ] && [ "$allow_missing" != 1 ]; then
  echo "parts ${missing[*]} missing: nothing merged" >&2
  code=1
else
  "$preview" --merge "${present[@]}" --shader shader.glsl -o "$output" || code=$?
fi
printf '%s %s %s\n' "$code" "${SLURMD_NODENAME:-$(hostname)}" "$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { print b - a }')" >slurm/merge.status
exit "$code"
SCRIPT
}

# Submits the parts in todo and the merge, waits for them (unless --no-wait), and takes the tasks'
# tries into farm.sh's arrays; todo keeps the parts that are still missing.
slurm_render_parts() {
  local k sbatch_options=() array_job="" merge_job merge_dependency=() list
  rm -f -- "$work/slurm/merge.status" "$work/slurm/merge.out"
  for k in "${todo[@]+"${todo[@]}"}"; do
    rm -f -- "$work/slurm/part-$k.joblog" "$work/slurm/part-$k.tries" "$work/slurm/part-$k.out"
  done
  slurm_write_part_script
  slurm_write_merge_script
  sbatch_options=(--parsable --chdir "$work" "${slurm_sbatch_options[@]+"${slurm_sbatch_options[@]}"}")
  list="$(
    IFS=,
    echo "${todo[*]+"${todo[*]}"}"
  )"
  if [ ${#todo[@]} -gt 0 ]; then
    array_job="$(sbatch "${sbatch_options[@]}" --job-name farm-parts --array "$list" \
      --output "$work/slurm/part-%a.out" "$work/slurm/part.sh" "$parts" "$retries" "$preview" "$samples" \
      "${rect[@]+"${rect[@]}"}")" || fail "sbatch did not take the parts"
    array_job="${array_job%%;*}"
    echo "$array_job" >>"$(slurm_jobs_file)"
    merge_dependency=(--dependency "$([ "$allow_missing" = 1 ] && echo afterany || echo afterok):$array_job"
      --kill-on-invalid-dep=yes)
  fi
  merge_job="$(sbatch "${sbatch_options[@]}" --job-name farm-merge "${merge_dependency[@]+"${merge_dependency[@]}"}" \
    --output "$work/slurm/merge.out" "$work/slurm/merge.sh" "$parts" "$allow_missing" "$preview" "$output" "$samples" \
    "${rect[@]+"${rect[@]}"}")" || {
    [ -z "$array_job" ] || scancel "$array_job"
    fail "sbatch did not take the merge job"
  }
  merge_job="${merge_job%%;*}"
  echo "$merge_job" >>"$(slurm_jobs_file)"
  if [ -n "$array_job" ]; then
    echo "farm: part$([ ${#todo[@]} -eq 1 ] || echo s) $list submitted as job array $array_job, the merge as job $merge_job"
  else
    echo "farm: every part is there: the merge submitted as job $merge_job"
  fi

  if [ "$slurm_wait" = 0 ]; then
    echo "farm: not waiting (--no-wait): jobs $(paste -sd' ' "$(slurm_jobs_file)"); the parts' logs in $work/slurm," \
      "the image will be $output; run the same command again afterwards for the summary"
    exit 0
  fi

  # Waits for both jobs to leave the queue; SIGTERM, SIGINT and SIGHUP cancel them (stop_jobs).
  local queued failures=0
  slurm_ids="$(paste -sd, "$(slurm_jobs_file)")"
  while true; do
    if queued="$(squeue -h -o %A -j "$slurm_ids" 2>/dev/null)"; then
      failures=0
      [ -n "$queued" ] || break
    else
      failures=$((failures + 1))
      # squeue fails for ids the controller has forgotten, and while it is unreachable.
      [ "$failures" -lt 30 ] || fail "cannot ask Slurm about jobs $slurm_ids (squeue fails)"
    fi
    sleep 0.5
  done
  slurm_ids=""

  # Every try of this run into the folder's job log and tries, and into the summary's arrays.
  [ -s "$work/joblog" ] ||
    printf 'Seq\tHost\tStarttime\tJobRuntime\tSend\tReceive\tExitval\tSignal\tCommand\n' >"$work/joblog"
  local again=() h t cause try last code
  for k in "${todo[@]+"${todo[@]}"}"; do
    if [ -s "$work/slurm/part-$k.joblog" ]; then
      cat -- "$work/slurm/part-$k.joblog" >>"$work/joblog"
      while IFS=$'\t' read -r _ h _ t _; do
        host[$k]="$h"
        runtime[$k]="$t"
      done <"$work/slurm/part-$k.joblog"
    fi
    last=""
    if [ -s "$work/slurm/part-$k.tries" ]; then
      cat -- "$work/slurm/part-$k.tries" >>"$work/tries"
      while IFS=$'\t' read -r _ try cause; do
        tries[$k]="$try"
        last="$cause"
        [ "$cause" = ok ] || [ -n "${first_failure[$k]:-}" ] || first_failure[$k]="$cause"
      done <"$work/slurm/part-$k.tries"
    else
      tries[$k]=1
      last="not started (see $work/slurm/part-$k.out)"
      first_failure[$k]="$last"
    fi
    # The part counts as done only when it checks whole here too.
    if [ "$last" = ok ]; then
      code=0
      check_part "$k" || code=$?
      if [ "$code" = 3 ]; then
        last="came back with ${check_said#*: }"
      elif [ "$code" != 0 ]; then
        last="came back bad: $check_said"
        rm -f -- "$work/part-$k.sum"
      fi
    fi
    if [ "$last" != ok ]; then
      last_failure[$k]="$last"
      again+=("$k")
    fi
  done
  todo=("${again[@]+"${again[@]}"}")
}

# The merge job's outcome, after the summary.
slurm_merge_result() {
  [ ! -s "$work/slurm/merge.out" ] || cat -- "$work/slurm/merge.out"
  local code node seconds
  [ -s "$work/slurm/merge.status" ] || fail "the merge job did not run (see $work/slurm/merge.out)"
  read -r code node seconds <"$work/slurm/merge.status"
  [ "$code" = 0 ] || fail "the merge failed on $node (exit $code)"
  echo "farm: merged on $node in $(printf '%.1f' "$seconds") s; total $(seconds_since "$start") s"
}
