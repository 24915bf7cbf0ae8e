# shellcheck shell=bash disable=SC2154  # farm.sh's variables are read and set here
# The Slurm back end of scripts/farm.sh (sourced by it with --slurm; not a program of its own).
#
# The parts the ledger's survey left to do become one job array (sbatch --array, task k renders part
# k) and the merge a job that depends on it (afterok; afterany with --allow-missing). Everything
# lives in the --keep folder, which must be on a file system every node sees, as must the output
# and the build (the preview and farm_ledger). Each task is farm_ledger slurm-task: it tries its
# part up to --retries times, checks it as farm.sh does, and keeps each try in slurm/part-k.joblog
# and slurm/part-k.tries, which farm_ledger slurm-collect reads once slurm-wait saw the jobs leave
# the queue. A partial part left by a killed try continues from its samples (preview --save-sum
# continues its file).

# Submits the parts the ledger has left and the merge, waits for them (unless --no-wait), and has
# the ledger take in the tasks' tries.
slurm_render_parts() {
  local array_job="" merge_job dependency=() list
  list="$("$LEDGER" todo "$work" --slurm | cut -d' ' -f1 | paste -sd,)"
  local options=(--parsable --chdir "$work" "${slurm_sbatch_options[@]+"${slurm_sbatch_options[@]}"}")
  local image=(--parts "$parts" --preview "$preview" --samples "$samples" "${rect[@]+"${rect[@]}"}"
    "${scale[@]+"${scale[@]}"}")
  if [ -n "$list" ]; then
    array_job="$(sbatch "${options[@]}" --job-name farm-parts --array "$list" --output "$work/slurm/part-%a.out" \
      --wrap "exec $(printf '%q ' "$LEDGER" slurm-task "$work" --retries "$retries" "${image[@]}")")" ||
      fail "sbatch did not take the parts"
    array_job="${array_job%%;*}"
    echo "$array_job" >>"$work/slurm/jobs"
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
  echo "$merge_job" >>"$work/slurm/jobs"
  if [ -n "$array_job" ]; then
    echo "farm: part$([[ "$list" != *,* ]] || echo s) $list submitted as job array $array_job," \
      "the merge as job $merge_job"
  else
    echo "farm: every part is there: the merge submitted as job $merge_job"
  fi
  if [ "$slurm_wait" = 0 ]; then
    echo "farm: not waiting (--no-wait): jobs $(paste -sd' ' "$work/slurm/jobs"); the parts' logs in $work/slurm," \
      "the image will be $output; run the same command again afterwards for the summary"
    exit 0
  fi

  # Waits for both jobs to leave the queue, in the background so that SIGTERM, SIGINT and SIGHUP
  # cancel them at once (stop_jobs).
  slurm_ids="$(paste -sd, "$work/slurm/jobs")"
  "$LEDGER" slurm-wait "$work" &
  slurm_wait_pid=$!
  wait "$slurm_wait_pid" || exit 1
  # shellcheck disable=SC2034  # stop_jobs has nothing to cancel from here on
  slurm_ids=""
  "$LEDGER" slurm-collect "$work" || exit 1
}
