# shellcheck shell=bash disable=SC2154,SC2034  # farm.sh's variables are read and set here
# The Slurm back end of scripts/farm.sh (sourced by it with --slurm; not a program of its own).
#
# The parts become one job array (sbatch --array, task k renders part k) and the merge a job that
# depends on it (afterok; afterany with --allow-missing). The parts go to the --keep folder, which
# must be on a file system every node sees, as must the output, the preview program and the shader.
# Each task tries its part up to --retries times and writes one line per try in GNU parallel's job
# log format, so farm.sh's summary reads Slurm runs as it reads parallel's. A part already in the
# folder from an earlier run of the same image is not rendered again.
#
# Uses farm.sh's variables (parts, samples, rect, preview, output, retries, allow_missing, work)
# and functions (fail, is_count), and sets status for its summary.

slurm_jobs_file() { echo "$work/slurm/jobs"; }

# Checks what --slurm needs before anything is written.
slurm_check() {
  local program
  for program in sbatch squeue scancel; do
    command -v "$program" >/dev/null || fail "--slurm: no $program here (Debian package slurm-client)"
  done
}

# What makes two runs' parts interchangeable: the image, the split and the shader's text.
slurm_run_description() {
  echo "samples $samples, parts $parts, rect ${rect[*]:-(whole frame)}, shader sha256 $(sha256sum <"$work/shader.glsl" | cut -d' ' -f1)"
}

# Run before the shader is copied into the folder: refuses while jobs of an earlier run there are
# still queued or running (they would write the same files).
slurm_prepare() {
  mkdir -p -- "$work/slurm"
  local jobs_file queued
  jobs_file="$(slurm_jobs_file)"
  if [ -s "$jobs_file" ]; then
    queued="$(squeue -h -o %A -j "$(paste -sd, "$jobs_file")" 2>/dev/null | sort -u | paste -sd' ')" || queued=""
    [ -z "$queued" ] || fail "jobs of an earlier run in $work are still queued or running: $queued" \
      "(wait for them: squeue -j $(echo "$queued" | tr ' ' ,); or cancel them: scancel $queued)"
  fi
  rm -f -- "$jobs_file"
}

# The part job: task k tries part k up to R times in the folder (its working directory), and
# appends a job log line per try (Seq Host Starttime JobRuntime Send Receive Exitval Signal Command).
slurm_write_part_script() {
  cat >"$work/slurm/part.sh" <<'SCRIPT'
#!/usr/bin/env bash
# usage: part.sh parts retries preview [preview options...]  (in the parts folder, as array task k)
set -u
parts="$1" retries="$2"
shift 2
k="$SLURM_ARRAY_TASK_ID"
command=("$@" --samples-of "$k/$parts" --shader shader.glsl --save-sum "part-$k.sum")
log="slurm/part-$k.joblog"
node="${SLURMD_NODENAME:-$(hostname)}"
start="${EPOCHREALTIME/./}"
child=""
# Times in microseconds from bash itself: no process to start, so a signal cannot cut a line short.
log_try() {
  local elapsed=$((${EPOCHREALTIME/./} - start))
  printf '%s\t%s\t%d.%03d\t%6d.%03d\t0\t0\t%s\t%s\t%s\n' "$k" "$node" $((start / 1000000)) \
    $((start % 1000000 / 1000)) $((elapsed / 1000000)) $((elapsed % 1000000 / 1000)) "$1" "$2" "${command[*]}" >>"$log"
}
# A try ended from outside (scancel, the time limit) still gets its line, once.
on_term() {
  trap '' TERM
  [ -z "$child" ] || kill -TERM "$child" 2>/dev/null
  log_try 0 15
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
  if [ "$code" -gt 128 ]; then log_try "$code" $((code - 128)); else log_try "$code" 0; fi
  [ "$code" -ne 0 ] || exit 0
  echo "part $k/$parts: try $try of $retries on $node failed (exit $code)" >&2
done
exit 1
SCRIPT
}

# The merge job: the parts that are there (all of them after afterok), into the output.
slurm_write_merge_script() {
  cat >"$work/slurm/merge.sh" <<'SCRIPT'
#!/usr/bin/env bash
# usage: merge.sh parts preview output  (in the parts folder)
set -u
parts="$1" preview="$2" output="$3"
present=()
for k in $(seq 1 "$parts"); do
  [ ! -s "part-$k.sum" ] || present+=("part-$k.sum")
done
start="$(date +%s.%N)"
code=0
if [ ${#present[@]} -gt 0 ]; then
  "$preview" --merge "${present[@]}" --shader shader.glsl -o "$output" || code=$?
else
  echo "no part to merge" >&2
  code=1
fi
printf '%s %s %s\n' "$code" "${SLURMD_NODENAME:-$(hostname)}" "$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { print b - a }')" >slurm/merge.status
exit "$code"
SCRIPT
}

# Submits the parts not yet in the folder and the merge, waits for them (unless --no-wait), and
# leaves the job log for the summary. Sets status: 0 when every part is there.
slurm_render() {
  local description missing=() resumed=() k sbatch_options=() array_job="" merge_job merge_dependency=()
  description="$(slurm_run_description)"
  if [ -f "$work/slurm/run" ] && [ "$(cat -- "$work/slurm/run")" != "$description" ]; then
    echo "farm: the parts in $work are of another image or shader: all parts are rendered anew"
    rm -f -- "$work"/part-*.sum "$work"/slurm/part-*.joblog
  fi
  echo "$description" >"$work/slurm/run"
  rm -f -- "$work/slurm/merge.status" "$work/joblog"
  for k in $(seq 1 "$parts"); do
    if [ -s "$work/part-$k.sum" ]; then
      resumed+=("$k")
      # A part whose log is gone still counts as done (its sum file is checked by the merge).
      [ -s "$work/slurm/part-$k.joblog" ] ||
        printf '%s\t(earlier run)\t0\t     0.000\t0\t0\t0\t0\tunknown\n' "$k" >"$work/slurm/part-$k.joblog"
    else
      missing+=("$k")
      rm -f -- "$work/slurm/part-$k.joblog" "$work/slurm/part-$k.out"
    fi
  done
  [ ${#resumed[@]} -eq 0 ] ||
    echo "farm: resuming: part$([ ${#resumed[@]} -eq 1 ] || echo s) $(
      IFS=,
      echo "${resumed[*]}"
    ) already in $work"

  slurm_write_part_script
  slurm_write_merge_script
  sbatch_options=(--parsable --chdir "$work" "${slurm_sbatch_options[@]}")
  if [ ${#missing[@]} -gt 0 ]; then
    array_job="$(
      IFS=,
      sbatch "${sbatch_options[@]}" --job-name farm-parts --array "${missing[*]}" \
        --output "$work/slurm/part-%a.out" "$work/slurm/part.sh" "$parts" "$retries" \
        "$preview" --samples "$samples" "${rect[@]}"
    )" || fail "sbatch did not take the parts"
    array_job="${array_job%%;*}"
    echo "$array_job" >>"$(slurm_jobs_file)"
    merge_dependency=(--dependency "$([ "$allow_missing" = 1 ] && echo afterany || echo afterok):$array_job"
      --kill-on-invalid-dep=yes)
  fi
  merge_job="$(sbatch "${sbatch_options[@]}" --job-name farm-merge "${merge_dependency[@]}" \
    --output "$work/slurm/merge.out" "$work/slurm/merge.sh" "$parts" "$preview" "$output")" || {
    [ -z "$array_job" ] || scancel "$array_job"
    fail "sbatch did not take the merge job"
  }
  merge_job="${merge_job%%;*}"
  echo "$merge_job" >>"$(slurm_jobs_file)"
  if [ -n "$array_job" ]; then
    echo "farm: part$([ ${#missing[@]} -eq 1 ] || echo s) $(
      IFS=,
      echo "${missing[*]}"
    ) submitted as job array $array_job, the merge as job $merge_job"
  else
    echo "farm: every part is there: the merge submitted as job $merge_job"
  fi

  if [ "$slurm_wait" = 0 ]; then
    echo "farm: not waiting (--no-wait): jobs $(paste -sd' ' "$(slurm_jobs_file)"); the parts' logs in $work/slurm," \
      "the image will be $output; run the same command again afterwards for the summary"
    exit 0
  fi

  # Waits for both jobs to leave the queue; an interrupt cancels them.
  local ids queued interrupted=0 failures=0
  ids="$(paste -sd, "$(slurm_jobs_file)")"
  trap 'interrupted=1' INT TERM
  while [ "$interrupted" = 0 ]; do
    if queued="$(squeue -h -o %A -j "$ids" 2>/dev/null)"; then
      failures=0
      [ -n "$queued" ] || break
    else
      failures=$((failures + 1))
      # squeue fails for ids the controller has forgotten, and while it is unreachable.
      [ "$failures" -lt 30 ] || fail "cannot ask Slurm about jobs $ids (squeue fails)"
    fi
    sleep 0.5
  done
  trap - INT TERM
  if [ "$interrupted" = 1 ]; then
    scancel ${ids//,/ } || true
    fail "interrupted: jobs $ids cancelled (the parts done so far stay in $work)"
  fi

  # The job log of every part, as GNU parallel writes it.
  printf 'Seq\tHost\tStarttime\tJobRuntime\tSend\tReceive\tExitval\tSignal\tCommand\n' >"$work/joblog"
  for k in $(seq 1 "$parts"); do
    [ ! -f "$work/slurm/part-$k.joblog" ] || cat -- "$work/slurm/part-$k.joblog" >>"$work/joblog"
  done
  status=0
  for k in $(seq 1 "$parts"); do [ -s "$work/part-$k.sum" ] || status=1; done
}

# After the summary: the merge job's outcome.
slurm_merge_result() {
  [ ! -f "$work/slurm/merge.out" ] || cat -- "$work/slurm/merge.out"
  local code node seconds
  [ -s "$work/slurm/merge.status" ] || fail "the merge job did not run (see $work/slurm/merge.out)"
  read -r code node seconds <"$work/slurm/merge.status"
  [ "$code" = 0 ] || fail "the merge failed on $node (exit $code)"
  echo "farm: merged on $node in $(printf '%.1f' "$seconds") s; total $(seconds_since "$start") s"
}
