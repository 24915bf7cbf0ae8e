#!/usr/bin/env bash
# Renders an image in parts as GNU parallel jobs, here or on other machines, and merges the parts.
#
# Part k of m draws the samples i with i mod m = k - 1 (preview --samples-of k/m) and saves their
# exact sum (--save-sum); preview --merge adds the sums and finishes the picture, byte for byte the
# picture one preview run over all the samples gives.
#
#   scripts/farm.sh --parts 8 -j 2 -o image.png                       # here, two jobs at a time
#   scripts/farm.sh --parts 32 --sshloginfile hosts -o image.png       # on the machines in hosts
#   scripts/farm.sh --parts 8 -j 2 -o image.png --keep parts/          # run again to continue
#   scripts/farm.sh --parts 64 --slurm -o image.png                    # as a Slurm job array
#
# Every machine in the sshloginfile needs the same build at the same path (or the one --preview
# names) and rsync; the shader source travels with each job, the part comes back. With --slurm
# the parts run as tasks of one job array and the merge as a job after it (scripts/farm_slurm.sh);
# the folder, the output and the preview must be on a file system every node sees. Run with
# --help for the options.
#
# The steps, each a function below: read the arguments (parse_arguments), check them before any
# job starts (check_arguments: preview --check-only makes the same checks as preview itself),
# prepare the folder (prepare_folder; with --keep only files the farm made, listed in its
# manifest), find what an earlier run left (survey_parts), render in rounds of GNU parallel jobs,
# each trying its part until a try checks whole where it runs (PART_JOB), with every part checked
# again when it comes back (render_parts, check_part; with --slurm slurm_render_parts), summarise
# (print_summary) and merge (merge_parts).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"

# Exit codes: 0 the whole image; 1 a failure; 2 a usage error; 3 an image merged with
# --allow-missing from fewer samples than asked for.
EXIT_PARTIAL=3
MANIFEST=".farm-manifest"

usage() {
  cat <<EOF
usage: scripts/farm.sh --parts M [-j J | --sshloginfile FILE] [--samples N] [--rect x y w h]
                       [--shader path] [-o out.png] [--retries R] [--allow-missing]
                       [--preview path] [--keep DIR]
                       [--slurm [--partition P] [--time T] [--no-wait]]
  --parts M            split the samples into M parts, one job each (1 to 256)
  -j J                 jobs at a time on this machine (default: one per core)
  --sshloginfile FILE  run the jobs on the machines listed in FILE (GNU parallel's format, e.g.
                       "2/user@host" per line; ":" is this machine)
  --samples N          the image averages the samples 0 .. N-1 (default 256, the finished image)
  --rect x y w h       only this rectangle of the frame (as preview --rect)
  --shader path        the shader source (default shader/intro.glsl)
  -o out.png           the image (default farm.png)
  --retries R          tries per part before it counts as failed (default 3)
  --allow-missing      merge the parts that came back even if some failed (exit code 3 when
                       samples are missing)
  --preview path       the preview program, here and on every machine (default build/bin/preview)
  --keep DIR           keep the parts, the job log and the shader sent in DIR; run the same
                       command again to continue: whole parts are kept, partial ones continue
                       (default: a temporary folder, removed at the end; with --slurm
                       OUT.parts beside the output)
  --slurm              submit the parts as a Slurm job array and the merge as a job after it
                       (the folder, the output, the preview and the shader on a file system
                       every node sees), wait for them and print the summary
  --partition P, --time T   passed to sbatch (--slurm)
  --no-wait            print the job ids and return while the jobs go on (--slurm); the same
                       command run afterwards prints the summary
EOF
}

fail() {
  echo "farm: $*" >&2
  exit 1
}

usage_error() {
  echo "farm: $*" >&2
  usage >&2
  exit 2
}

is_count() {
  [[ "$1" =~ ^[0-9]{1,6}$ ]]
}

parse_arguments() {
  parts="" jobs="" sshloginfile="" samples=256 rect=() shader="$ROOT/shader/intro.glsl" output="farm.png"
  retries=3 allow_missing=0 preview="$BUILD_DIR/bin/preview" keep=""
  slurm=0 slurm_wait=1 slurm_sbatch_options=()
  while [ $# -gt 0 ]; do
    local option="$1" value
    shift
    case "$option" in
      --parts | -j | --sshloginfile | --samples | --shader | -o | --retries | --preview | --keep)
        [ $# -ge 1 ] || usage_error "$option needs a value"
        value="$1"
        shift
        case "$option" in
          --parts) parts="$value" ;;
          -j) jobs="$value" ;;
          --sshloginfile) sshloginfile="$value" ;;
          --samples) samples="$value" ;;
          --shader) shader="$value" ;;
          -o) output="$value" ;;
          --retries) retries="$value" ;;
          --preview) preview="$value" ;;
          --keep) keep="$value" ;;
        esac
        ;;
      --rect)
        [ $# -ge 4 ] || usage_error "--rect needs 4 values"
        rect=(--rect "$1" "$2" "$3" "$4")
        shift 4
        ;;
      --allow-missing) allow_missing=1 ;;
      --slurm) slurm=1 ;;
      --no-wait) slurm_wait=0 ;;
      --partition | --time)
        [ $# -ge 1 ] && [ -n "$1" ] || usage_error "$option needs a value"
        slurm_sbatch_options+=("$option" "$1")
        shift
        ;;
      -h | --help)
        usage
        exit 0
        ;;
      *) usage_error "unknown argument \"$option\"" ;;
    esac
  done
}

# The farm's own options here; the image's (samples, rectangle, shader, output) by preview itself.
check_arguments() {
  [ -n "$parts" ] || usage_error "--parts is needed"
  is_count "$parts" && [ "$parts" -ge 1 ] && [ "$parts" -le 256 ] || usage_error "--parts must be a whole number from 1 to 256"
  is_count "$retries" && [ "$retries" -ge 1 ] || usage_error "--retries must be a whole number of at least 1"
  if [ -n "$jobs" ]; then
    is_count "$jobs" && [ "$jobs" -ge 1 ] || usage_error "-j must be a whole number of at least 1"
  fi
  if [ "$slurm" = 1 ]; then
    [ -z "$sshloginfile" ] && [ -z "$jobs" ] || usage_error "--slurm goes with neither -j nor --sshloginfile"
  elif [ "$slurm_wait" = 0 ] || [ ${#slurm_sbatch_options[@]} -gt 0 ]; then
    usage_error "--no-wait, --partition and --time go with --slurm"
  fi
  [ -x "$preview" ] || fail "no preview program at $preview: build first (see README.md)"
  local said code=0
  said="$("$preview" --check-only --samples "$samples" "${rect[@]}" --shader "$shader" -o "$output" 2>&1)" || code=$?
  if [ "$code" -ne 0 ]; then
    said="$(printf '%s\n' "$said" | grep -m1 '^preview: ' | sed 's/^preview: //')"
    [ "$code" -eq 2 ] && usage_error "$said"
    fail "$said"
  fi
  [ "$parts" -le "$samples" ] || usage_error "--parts $parts is more than the $samples samples"
  [ -z "$sshloginfile" ] || [ -r "$sshloginfile" ] || fail "cannot read the sshloginfile $sshloginfile"
  if [ "$slurm" = 1 ]; then
    # shellcheck source=farm_slurm.sh
    source "$ROOT/scripts/farm_slurm.sh"
    slurm_check
  else
    command -v parallel >/dev/null || fail "GNU parallel is not installed (Debian package parallel; scripts/test.sh installs it)"
  fi
  # Paths are taken as given from where the script was started (GNU parallel runs in the folder).
  case "$output" in /*) ;; *) output="$PWD/$output" ;; esac
  case "$preview" in /*) ;; *) preview="$PWD/$preview" ;; esac
  case "$shader" in /*) ;; *) shader="$PWD/$shader" ;; esac
  case "$sshloginfile" in "" | /*) ;; *) sshloginfile="$PWD/$sshloginfile" ;; esac
  # Slurm's parts stay beside the output, on the file system the nodes share, for a later run.
  [ "$slurm" = 0 ] || [ -n "$keep" ] || keep="$output.parts"
}

# --keep: the names the farm made in the folder, one a line.
in_manifest() {
  [ -f "$work/$MANIFEST" ] && grep -qxF -- "$1" "$work/$MANIFEST"
}

# Records that the farm makes this file in the folder (before it does).
claim() {
  [ -z "$keep" ] || in_manifest "$1" || printf '%s\n' "$1" >>"$work/$MANIFEST"
}

# The folder the jobs run in here: the shader as sent, the parts, the job log. A --keep folder
# may hold other files, but none of the names the farm writes unless the farm made it.
prepare_folder() {
  if [ -n "$keep" ]; then
    mkdir -p -- "$keep" || fail "cannot make the folder $keep"
    work="$(cd -- "$keep" && pwd)"
    local name k taken=()
    for name in shader.glsl joblog joblog.round joblog.last stderr.round sshlogins.round progress.fifo tries.round tries slurm $(for k in $(seq 1 "$parts"); do echo "part-$k.sum"; done); do
      if [ -e "$work/$name" ] || [ -L "$work/$name" ]; then
        in_manifest "$name" || taken+=("$name")
      fi
    done
    [ ${#taken[@]} -eq 0 ] ||
      fail "$keep holds ${taken[*]}, which this farm did not make: give --keep a folder of its own"
    touch "$work/$MANIFEST"
    # Parts of an earlier run with more parts than this one: the farm made them, they go.
    for name in $(grep -xE 'part-[0-9]+\.sum' "$work/$MANIFEST" || true); do
      k="${name#part-}"
      k="${k%.sum}"
      [ "$k" -le "$parts" ] || rm -f -- "$work/$name"
    done
    # Jobs of an earlier run still queued would write the same files.
    [ "$slurm" = 0 ] || slurm_refuse_queued
  else
    work="$(mktemp -d "${TMPDIR:-/tmp}/farm.XXXXXX")"
  fi
  claim shader.glsl
  cp -- "$shader" "$work/shader.glsl"
  claim joblog
  claim tries
  claim joblog.round
  claim joblog.last
  claim stderr.round
  claim progress.fifo
  claim tries.round
  : >"$work/tries"
  if [ "$slurm" = 1 ]; then
    claim slurm
    mkdir -p -- "$work/slurm"
  fi
}

# The samples of part k, as "1,5,9,...,253 (64 samples)".
part_samples() {
  local k="$1" list count
  count=$(((samples - k + parts) / parts))
  if [ "$count" -le 8 ]; then
    list="$(seq -s, "$((k - 1))" "$parts" "$((samples - 1))")"
  else
    list="$((k - 1)),$((k - 1 + parts)),$((k - 1 + 2 * parts)),...,$((k - 1 + (count - 1) * parts))"
  fi
  echo "$list ($count sample$([ "$count" -eq 1 ] || echo s))"
}

# Checks part k's file against what the part must hold (header, sample set, shader, size): 0 whole,
# 3 some of its samples (a run continues it), 1 bad; check_said holds the preview's line.
check_part() {
  local k="$1" code=0
  check_said="$("$preview" --check-sum "$work/part-$k.sum" --samples "$samples" --samples-of "$k/$parts" "${rect[@]}" \
    --shader "$work/shader.glsl" 2>&1)" || code=$?
  check_said="$(printf '%s\n' "$check_said" | tail -n 1 | sed "s|^preview: ||; s|$work/||")"
  return "$code"
}

# What an earlier run with the same --keep left: whole parts are kept, partial ones continue from
# their samples (preview --save-sum continues its file), others are removed (the farm made them).
survey_parts() {
  local k
  declare -gA state=() tries=() first_failure=() host=() runtime=() held=()
  todo=()
  for k in $(seq 1 "$parts"); do
    tries[$k]=0
    claim "part-$k.sum"
    if [ ! -e "$work/part-$k.sum" ]; then
      state[$k]="drawn"
      todo+=("$k")
      continue
    fi
    local code=0
    check_part "$k" || code=$?
    case "$code" in
      0)
        state[$k]="reused (whole from an earlier run)"
        held[$k]="$(part_count "$k")"
        ;;
      3)
        state[$k]="resumed from ${check_said#*: }"
        [[ "$check_said" =~ :\ ([0-9]+)\ of\  ]] && held[$k]="${BASH_REMATCH[1]}"
        todo+=("$k")
        ;;
      *)
        rm -f -- "$work/part-$k.sum"
        state[$k]="drawn anew (the earlier part was refused: $check_said)"
        todo+=("$k")
        ;;
    esac
  done
}

parallel_pid="" slurm_ids=""

# SIGTERM, SIGINT and SIGHUP end every job first (GNU parallel's own termination sequence, here
# and on the remote machines; scancel for Slurm's), then the folder goes.
stop_jobs() {
  local signal_number="$1"
  trap '' TERM INT HUP
  if [ -n "$parallel_pid" ] && kill -0 "$parallel_pid" 2>/dev/null; then
    echo "farm: stopping the jobs" >&2
    kill -TERM "$parallel_pid" 2>/dev/null || true
    wait "$parallel_pid" 2>/dev/null || true
  fi
  if [ -n "$slurm_ids" ]; then
    scancel ${slurm_ids//,/ } 2>/dev/null || true
    echo "farm: interrupted: jobs $slurm_ids cancelled (the parts done so far stay in $work)" >&2
  fi
  [ -z "$work" ] || keep_round_log
  exit $((128 + signal_number))
}

# GNU parallel's ssh (and rsync's, for the shader and the part): the user's command (PARALLEL_SSH,
# else ssh) with a time limit on the connection and the greeting (FARM_SSH_TIMEOUT, default 5 s a
# call; a try makes six, so a machine that accepts and then says nothing fails it in about 30 s)
# and keep-alive messages once logged in (a machine silent for 30 s during a job fails the try),
# instead of holding the part for ever;
# BatchMode refuses a question (a password, an unknown host key) rather than waiting for an answer.
# Options given first win in ssh, so the user's own -o settings stay.
farm_ssh_command() {
  printf '%s -o ConnectTimeout=%s -o ServerAliveInterval=10 -o ServerAliveCountMax=3 -o BatchMode=yes' \
    "${PARALLEL_SSH:-ssh}" "${FARM_SSH_TIMEOUT:-5}"
}

# The sshloginfile of this round: the machines whose ssh failed in an earlier round (exit 255,
# ssh's own failure: unreachable, silent, refusing the login) are left out while others remain, so
# the parts they held go elsewhere.
round_sshloginfile() {
  local file="$work/sshlogins.round" line login kept=0
  claim sshlogins.round
  : >"$file"
  while IFS= read -r line || [ -n "$line" ]; do
    login="${line#"${line%%[![:space:]]*}"}"
    login="${login#*[0-9]/}"
    if [ -n "$login" ] && [[ " ${unreachable[*]-} " == *" $login "* ]]; then continue; fi
    printf '%s\n' "$line" >>"$file"
    [ -z "$login" ] || [ "${login:0:1}" = "#" ] || kept=$((kept + 1))
  done <"$sshloginfile"
  [ "$kept" -gt 0 ] || cp -- "$sshloginfile" "$file"
  echo "$file"
}

# A job: part k drawn and checked where it runs, up to `left` tries in a row, so a try that fails
# (the preview ends badly, or its file does not check whole) is followed by the next at once, in
# the same slot. Each try ends with one line on standard output, "farm-try", its try number, "ok"
# or its cause, its start and end (epoch seconds) and the first line its preview wrote to standard
# error; the job exits 0 when a try made the part, 1 when none did. Arguments: k, left, the preview
# and the options of the part but --save-sum. One line, as GNU parallel's job log keeps the command.
# shellcheck disable=SC2016
PART_JOB='k="$1" left="$2" preview="$3"; shift 3; for try in $(seq 1 "$left"); do start="$EPOCHREALTIME"; code=0; { err="$("$preview" "$@" --save-sum "part-$k.sum" 2>&1 1>&3 3>&-)" || code=$?; } 3>&1; cause=""; if [ "$code" -gt 128 ]; then cause="killed by signal $((code - 128))"; elif [ "$code" != 0 ]; then cause="exit $code"; elif [ ! -e "part-$k.sum" ]; then cause="exit 0 without its part file"; else checked=0; said="$("$preview" --check-sum "part-$k.sum" "$@" 2>&1)" || checked=$?; said="$(printf "%s\n" "$said" | tail -n 1)"; said="${said#preview: }"; if [ "$checked" = 3 ]; then cause="came back with ${said#*: }"; elif [ "$checked" != 0 ]; then cause="came back bad: $said"; rm -f -- "part-$k.sum"; fi; fi; first="$(printf "%s\n" "$err" | tr "\r" "\n" | sed -n "/[^[:space:]]/{p;q}")"; printf "farm-try\t%s\t%s\t%s\t%s\t%s\n" "$try" "${cause:-ok}" "$start" "$EPOCHREALTIME" "$first"; if [ -z "$cause" ]; then [ -z "$err" ] || printf "%s\n" "$err" >&2; exit 0; fi; done; exit 1'

# One round of jobs over the parts in todo; the job log of the round is added to the folder's. The
# jobs' error output goes to the round's stderr file, not to the terminal: a failed try is told in
# one line with its cause after the round (render_parts); GNU parallel's own lines are shown.
run_round() {
  local round_log="$work/joblog.round"
  rm -f -- "$round_log" "$work/stderr.round"
  # -q quotes every word of the command for the shell that runs it (here or on the remote
  # machine), so no path or value is ever read as shell syntax.
  local options=(-q --joblog "$round_log" --line-buffer --tagstring "part {1}/$parts")
  if [ -n "$sshloginfile" ]; then
    # Each job in a folder of its own on the remote machine, removed afterwards; the shader goes
    # there, the part comes back here.
    options+=(--sshloginfile "$(round_sshloginfile)" --ssh "$(farm_ssh_command)" --workdir ... --transferfile shader.glsl
      --return "part-{1}.sum" --cleanup)
    [ -z "$jobs" ] || options+=(-j "$jobs")
  else
    options+=(-j "${jobs:-$(nproc)}")
  fi
  rm -f -- "$work/progress.fifo"
  mkfifo -- "$work/progress.fifo"
  show_progress <"$work/progress.fifo" &
  local progress_pid=$!
  local k left=()
  for k in "${todo[@]}"; do left+=($((retries - tries[$k]))); done
  : >"$work/tries.round"
  (cd -- "$work" && exec parallel "${options[@]}" bash -c "$PART_JOB" farm-part "{1}" "{2}" \
    "$preview" --samples "$samples" --samples-of "{1}/$parts" "${rect[@]}" --shader shader.glsl \
    ::: "${todo[@]}" :::+ "${left[@]}" 2>"$work/stderr.round" >"$work/progress.fifo") &
  parallel_pid=$!
  wait "$parallel_pid" || true
  parallel_pid=""
  wait "$progress_pid" || true
  rm -f -- "$work/progress.fifo"
  grep -a -v -E "^part [0-9]+/$parts"$'\t' "$work/stderr.round" | tr -d '\r' >&2 || true
  keep_round_log
}

# The number of samples of part k.
part_count() {
  echo $(((samples - $1 + parts) / parts))
}

# Passes the jobs' output through and adds an overall line when a part is done, and after a sample
# at most every 10 s: the parts done, the samples in the parts of all, and the time left at the
# rate the samples of this run came in. A part's "sample a / b" line (b the samples that try
# draws) says it holds part_count - b + a.
show_progress() {
  local line k last_shown=0 now_s count
  local try cause begin end first
  while IFS= read -r line; do
    if [[ "$line" =~ ^part\ ([0-9]+)/[0-9]+$'\t'farm-try$'\t'(.*)$ ]]; then
      # A try's end: kept for render_parts, and told at once when it failed.
      k="${BASH_REMATCH[1]}"
      printf '%s\t%s\n' "$k" "${BASH_REMATCH[2]}" >>"$work/tries.round"
      IFS=$'\t' read -r try cause begin end first <<<"${BASH_REMATCH[2]}"
      [ "$cause" != ok ] || continue
      try=$((tries[$k] + try))
      echo "farm: part $k/$parts try $try of $retries failed after $(awk -v a="$begin" -v b="$end" 'BEGIN { printf "%.1f", b - a }')" \
        "s: $cause${first:+: $first}" "$([ "$try" -lt "$retries" ] && echo "(tried again at once)" || echo "(no tries left)")" >&2
      continue
    fi
    printf '%s\n' "$line"
    [[ "$line" =~ ^part\ ([0-9]+)/[0-9]+$'\t'sample\ ([0-9]+)\ /\ ([0-9]+) ]] || continue
    k="${BASH_REMATCH[1]}"
    count=$(((samples - k + parts) / parts))
    held[$k]=$((count - BASH_REMATCH[3] + BASH_REMATCH[2]))
    now_s="${EPOCHREALTIME%.*}"
    if [ "${held[$k]}" -eq "$count" ] || [ $((now_s - last_shown)) -ge 10 ]; then
      progress_line
      last_shown="$now_s"
    fi
  done
}

progress_line() {
  local k done_parts=0 present=0 elapsed left=""
  for k in $(seq 1 "$parts"); do
    present=$((present + ${held[$k]:-0}))
    [ "${held[$k]:-0}" -lt "$(part_count "$k")" ] || done_parts=$((done_parts + 1))
  done
  elapsed="$(seconds_since "$start")"
  if [ "$present" -gt "$held_at_start" ]; then
    left="$(awk -v e="$elapsed" -v d="$((present - held_at_start))" -v r="$((samples - present))" \
      'BEGIN { s = e / d * r; if (s < 60) printf "%.0f s", s; else if (s < 3600) printf "%d min %02d s", s / 60, s % 60;
               else printf "%d h %02d min", s / 3600, s / 60 % 60 }')"
  fi
  echo "farm: $done_parts of $parts parts done, $present of $samples samples drawn after ${elapsed} s${left:+, about $left left}"
}

# The first line part k wrote to its error output in the round (carriage returns and the tag
# removed), or nothing.
round_error_line() {
  { grep -a -E "^part $1/$parts"$'\t' "$work/stderr.round" 2>/dev/null || true; } | cut -f2- | tr '\r' '\n' |
    sed -n '/[^[:space:]]/{p;q}'
}

# The round's job log, added to the folder's, which so keeps every try.
# The tries a job made before its last go in as lines of their own, before the job's line, with
# their start, time and cause (the exit value and signal as the job log gives them).
keep_round_log() {
  local round_log="$work/joblog.round"
  [ -f "$round_log" ] || return 0
  [ -s "$work/joblog" ] || head -n 1 "$round_log" >"$work/joblog"
  if ! cut -f3 "$work/tries.round" 2>/dev/null | grep -qvx ok; then
    tail -n +2 "$round_log" >>"$work/joblog"
  else
    keep_failed_tries "$round_log"
  fi
  cp -- "$round_log" "$work/joblog.last"
  rm -f -- "$round_log"
}

keep_failed_tries() {
  local round_log="$1" line seq h command k try cause begin end first value signal
  while IFS= read -r line; do
    IFS=$'\t' read -r seq h _ _ _ _ _ _ command <<<"$line"
    if is_count "$seq" && [[ "$command" =~ --samples-of\ ([0-9]+)/ ]]; then
      k="${BASH_REMATCH[1]}"
      while IFS=$'\t' read -r _ try cause begin end first; do
        [ "$cause" != ok ] || continue
        value=1 signal=0
        [[ "$cause" =~ ^exit\ ([0-9]+) ]] && value="${BASH_REMATCH[1]}"
        [[ "$cause" =~ ^killed\ by\ signal\ ([0-9]+) ]] && signal="${BASH_REMATCH[1]}" && value=$((128 + signal))
        printf '%s\t%s\t%s\t%s\t0\t0\t%s\t%s\t%s\n' "$seq" "$h" "$begin" \
          "$(awk -v a="$begin" -v b="$end" 'BEGIN { printf "%10.3f", b - a }')" "$value" "$signal" "$command" >>"$work/joblog"
      done < <(grep -a -E "^$k"$'\t' "$work/tries.round" 2>/dev/null || true)
    fi
    printf '%s\n' "$line" >>"$work/joblog"
  done < <(tail -n +2 "$round_log")
}

# A failed try of part k: its cause (the first line the try said added for the messages), machine
# and time, for the summary and the tries file; told in one line unless `told_already`.
failed_try() {
  local k="$1" cause="$2" said="$3" machine="$4" seconds="$5" told_already="$6" told
  tries[$k]=$((tries[$k] + 1))
  [ -n "${first_failure[$k]:-}" ] || first_failure[$k]="$cause"
  last_failure[$k]="$cause"
  told="$cause"
  [ -z "$said" ] || [[ "$cause" == came\ back* ]] || told+=": $said"
  failed_tries[$k]+="$(printf '      try %d  %-12s %8s s  %s' "${tries[$k]}" "$machine" "$seconds" "$told")"$'\n'
  [ "$told_already" = 1 ] ||
    echo "farm: part $k/$parts try ${tries[$k]} of $retries on $machine failed after $seconds s: $told" \
      "$([ "${tries[$k]}" -lt "$retries" ] && echo "(tried again)" || echo "(no tries left)")" >&2
  printf '%s\t%s\t%s\n' "$k" "${tries[$k]}" "$cause" >>"$work/tries"
}

# Rounds of jobs until every part is whole or has had its tries. A job tries its part up to the
# tries it has left, one after the other (PART_JOB); a try counts as done only when its file checks
# whole here too, after it came back. A job that ends otherwise (ssh could not reach its machine,
# a signal from outside) is one more failed try, and its part goes into the next round.
render_parts() {
  local k seq h t e sig command code cause line try begin end first
  while [ ${#todo[@]} -gt 0 ]; do
    run_round
    local again=()
    declare -A exitval=() said=()
    if [ -f "$work/joblog.last" ]; then
      while IFS=$'\t' read -r seq h begin t _ _ e sig command; do
        is_count "$seq" || continue
        [[ "$command" =~ --samples-of\ ([0-9]+)/ ]] || continue
        k="${BASH_REMATCH[1]}"
        host[$k]="$h"
        [ "$h" != : ] || host[$k]="here"
        runtime[$k]="${t//[[:space:]]/}"
        exitval[$k]="exit $e"
        [ "$sig" = 0 ] || exitval[$k]="killed by signal $sig"
        said[$k]="$(round_error_line "$k")"
        [ "$e" != 255 ] || [ "$h" = : ] || unreachable+=("$h")
      done <"$work/joblog.last"
      rm -f -- "$work/joblog.last"
    fi
    for k in "${todo[@]}"; do
      # The tries the job made, in order; each failed one also goes into the job log.
      local ok_try=0 made=0
      while IFS=$'\t' read -r _ try cause begin end first; do
        made=$((made + 1))
        local seconds
        seconds="$(awk -v a="$begin" -v b="$end" 'BEGIN { printf "%.3f", b - a }')"
        if [ "$cause" = ok ]; then
          ok_try=1
          tries[$k]=$((tries[$k] + 1))
          runtime[$k]="$seconds"
          continue
        fi
        failed_try "$k" "$cause" "$first" "${host[$k]:--}" "$seconds" 1
      done < <(grep -a -E "^$k"$'\t' "$work/tries.round" || true)
      cause=""
      if [ "$ok_try" = 0 ]; then
        # The job ended without a try that made the part: counted already when its tries ran out,
        # one more try when it ended otherwise.
        if [ "$made" = 0 ] || [ "${exitval[$k]:-none}" != "exit 1" ]; then
          failed_try "$k" "${exitval[$k]:-not started}" "${said[$k]:-}" "${host[$k]:--}" "${runtime[$k]:--}" 0
        fi
        again+=("$k")
        continue
      fi
      if [ ! -e "$work/part-$k.sum" ]; then
        cause="exit 0 without its part file"
      elif [ -n "$sshloginfile" ]; then
        # Checked where it was made; over ssh again here, after its way back.
        code=0
        check_part "$k" || code=$?
        if [ "$code" = 3 ]; then
          cause="came back with ${check_said#*: }"
        elif [ "$code" != 0 ]; then
          cause="came back bad: $check_said"
          rm -f -- "$work/part-$k.sum"
        fi
      fi
      if [ -n "$cause" ]; then
        # The try that made the part counts as failed after all.
        tries[$k]=$((tries[$k] - 1))
        failed_try "$k" "$cause" "" "${host[$k]:--}" "${runtime[$k]:--}" 0
        again+=("$k")
      else
        printf '%s\t%s\tok\n' "$k" "${tries[$k]}" >>"$work/tries"
      fi
    done
    todo=()
    for k in "${again[@]+"${again[@]}"}"; do [ "${tries[$k]}" -lt "$retries" ] && todo+=("$k") || gave_up+=("$k"); done
  done
  todo=("${gave_up[@]+"${gave_up[@]}"}")
}

print_summary() {
  local k line
  present=() missing=()
  for k in $(seq 1 "$parts"); do
    if [ "${tries[$k]}" -eq 0 ]; then
      line="${state[$k]}"
    elif [ -n "${last_failure[$k]:-}" ] && [[ " ${todo[*]} " == *" $k "* ]]; then
      line="FAILED after ${tries[$k]} tr$([ "${tries[$k]}" -eq 1 ] && echo y || echo ies): ${last_failure[$k]}; samples $(part_samples "$k") missing"
    else
      line="ok, ${state[$k]}"
      if [ "${tries[$k]}" -gt 1 ]; then line+=", ${tries[$k]} tries, first ${first_failure[$k]}"; fi
    fi
    if [[ " ${todo[*]} " == *" $k "* ]]; then missing+=("$k"); else present+=("$work/part-$k.sum"); fi
    printf '  part %d/%d  %-12s %8s s  %s\n' "$k" "$parts" "${host[$k]:--}" "${runtime[$k]:--}" "$line"
    printf '%s' "${failed_tries[$k]:-}"
  done
}

merge_parts() {
  if [ ${#missing[@]} -gt 0 ]; then
    echo "farm: ${#missing[@]} of $parts parts failed after $retries tr$([ "$retries" -eq 1 ] && echo y || echo ies) each" >&2
    [ ${#present[@]} -gt 0 ] || fail "no part came back: nothing to merge"
    [ "$allow_missing" = 1 ] || fail "nothing merged: --allow-missing merges the parts that came back"
  fi
  if [ "$slurm" = 1 ]; then
    slurm_merge_result
  else
    local merge_start
    merge_start="$(now)"
    "$preview" --merge "${present[@]}" --shader "$work/shader.glsl" -o "$output" || fail "the merge failed"
    echo "farm: merged in $(seconds_since "$merge_start") s; total $(seconds_since "$start") s"
  fi
  if [ ${#missing[@]} -gt 0 ]; then
    echo "farm: the image lacks the samples of ${#missing[@]} part$([ ${#missing[@]} -eq 1 ] || echo s) (exit code $EXIT_PARTIAL)" >&2
    exit "$EXIT_PARTIAL"
  fi
}

now() { date +%s.%N; }

# "a 16-sample image", "an 8-sample image"
sample_image() {
  case "$1" in 8 | 11 | 18 | 8[0-9]) echo "an $1-sample image" ;; *) echo "a $1-sample image" ;; esac
}
seconds_since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }

parse_arguments "$@"
check_arguments
work=""
trap 'stop_jobs 15' TERM
trap 'stop_jobs 2' INT
trap 'stop_jobs 1' HUP
trap '[ -n "$keep" ] || [ -z "$work" ] || rm -rf -- "$work"' EXIT
prepare_folder
declare -A last_failure=() failed_tries=()
unreachable=() gave_up=()
survey_parts

continued=0
for k in "${todo[@]+"${todo[@]}"}"; do [[ "${state[$k]}" != resumed* ]] || continued=$((continued + 1)); done
echo "farm: $parts part$([ "$parts" -eq 1 ] || echo s) of $(sample_image "$samples"), shader $shader, in $work;" \
  "${#todo[@]} to render$([ "$continued" -eq 0 ] || echo " ($continued of them continued from their samples)")"
held_at_start=0
for k in $(seq 1 "$parts"); do held_at_start=$((held_at_start + ${held[$k]:-0})); done
start="$(now)"
if [ "$slurm" = 1 ]; then slurm_render_parts; else render_parts; fi
echo "farm: parts rendered in $(seconds_since "$start") s"
print_summary
merge_parts
