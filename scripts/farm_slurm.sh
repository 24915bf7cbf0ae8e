# shellcheck shell=bash disable=SC2154  # farm.sh's variables are read and set here
# The Slurm back end of scripts/farm.sh (sourced by it with --slurm; not a program of its own).
#
# The parts the ledger's survey left to do become one job array (sbatch --array, task k renders part
# k) and the merge a job that depends on it (afterok; afterany with --allow-missing). Everything
# lives in the --keep folder, which must be on a file system every node sees, as must the output
# and the build (the preview and farm_ledger). Each task is farm_ledger slurm-task: it tries its
# part up to --retries times, checks it as farm.sh does, and keeps each try in slurm/part-k.joblog
# and slurm/part-k.tries, which farm_ledger slurm-collect reads afterwards. A partial part left by a
# killed try continues from its samples (preview --save-sum continues its file).

slurm_jobs_file() { echo "$work/slurm/jobs"; }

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

# Submits the parts the ledger has left and the merge, waits for them (unless --no-wait), and has
# the ledger take in the tasks' tries.
slurm_render_parts() {
  local todo=() k array_job="" merge_job dependency=() list
  while read -r k _; do todo+=("$k"); done < <("$LEDGER" todo "$work")
  rm -f -- "$work/slurm/merge.status" "$work/slurm/merge.out"
  for k in "${todo[@]+"${todo[@]}"}"; do
    rm -f -- "$work/slurm/part-$k.joblog" "$work/slurm/part-$k.tries" "$work/slurm/part-$k.out"
  done
  local options=(--parsable --chdir "$work" "${slurm_sbatch_options[@]+"${slurm_sbatch_options[@]}"}")
  local image=(--parts "$parts" --preview "$preview" --samples "$samples" "${rect[@]+"${rect[@]}"}")
  list="$(IFS=, && echo "${todo[*]+"${todo[*]}"}")"
  if [ ${#todo[@]} -gt 0 ]; then
    array_job="$(sbatch "${options[@]}" --job-name farm-parts --array "$list" --output "$work/slurm/part-%a.out" \
      --wrap "exec $(printf '%q ' "$LEDGER" slurm-task "$work" --retries "$retries" "${image[@]}")")" ||
      fail "sbatch did not take the parts"
    array_job="${array_job%%;*}"
    echo "$array_job" >>"$(slurm_jobs_file)"
    dependency=(--dependency "$([ ${#allow_missing[@]} -gt 0 ] && echo afterany || echo afterok):$array_job"
      --kill-on-invalid-dep=yes)
  fi
  merge_job="$(sbatch "${options[@]}" --job-name farm-merge "${dependency[@]+"${dependency[@]}"}" \
    --output "$work/slurm/merge.out" --wrap "exec $(printf '%q ' "$LEDGER" slurm-merge "$work" "${image[@]}" \
      --output "$output" "${allow_missing[@]+"${allow_missing[@]}"}")")" || {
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
  # squeue fails for ids the controller has forgotten, and while it is unreachable.
  local queued failures=0
  slurm_ids="$(paste -sd, "$(slurm_jobs_file)")"
  while [ "$failures" -lt 30 ]; do
    if queued="$(squeue -h -o %A -j "$slurm_ids" 2>/dev/null)"; then
      [ -n "$queued" ] || break
      failures=0
    else
      failures=$((failures + 1))
    fi
    sleep 0.5
  done
  [ "$failures" -lt 30 ] || fail "cannot ask Slurm about jobs $slurm_ids (squeue fails)"
  slurm_ids=""
  "$LEDGER" slurm-collect "$work" || exit 1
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
