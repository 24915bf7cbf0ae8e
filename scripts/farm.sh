#!/usr/bin/env bash
# Renders an image in parts as GNU parallel jobs, here or on other machines, and merges the parts.
#
# Part k of m draws the samples i with i mod m = k - 1 (preview --samples-of k/m) and saves their
# exact sum (--save-sum); preview --merge adds the sums and finishes the picture, byte for byte the
# picture one preview run over all the samples gives.
#
#   scripts/farm.sh --parts 8 -j 2 -o image.png --keep parts/   # here, two at a time; run again to continue
#   scripts/farm.sh --parts 32 --sshloginfile hosts -o image.png # on the machines in hosts
#   scripts/farm.sh --parts 64 --slurm -o image.png              # as a Slurm job array
#
# Every machine in the sshloginfile needs the same build at the same path (or the one --preview
# names) and rsync; the shader travels with each job, the part comes back; ":" is this machine. GNU
# parallel reaches the machines through scripts/farm_ssh.sh, which adds the farm's books to each
# ssh call (the time limits are in the command it is given). With --slurm the parts
# run as a Slurm job array and the merge as a job after it (scripts/farm_slurm.sh); the folder, the
# output and the build on a file system every node sees. Run with --help for the options.
#
# This script reads the arguments, launches the jobs and takes the signals; farm_ledger (tools/farm,
# found as below) keeps the books in the folder, one step at a time: which parts an earlier run
# left whole, partial or refused (survey), each round's parts (todo), the jobs' output and the
# overall progress (progress), the tries and their causes (round), the summary and the merge of the
# parts that came back (summary, merge); its usage text too (farm_ledger usage).
set -euo pipefail

# This script's folder, through any symlinks to it: the source tree's scripts/, or PREFIX/bin of an
# installation (PREFIX/bin/preview beside it, farm_ledger and the scripts it uses in
# PREFIX/libexec/intro, the shader in PREFIX/share/intro).
HERE="$(dirname -- "$(readlink -f -- "${BASH_SOURCE[0]}")")"
TOP="$(cd -- "$HERE/.." && pwd)"
# The programs the farm runs and sends, and its default shader, all from one place: an explicit
# BUILD_DIR (its bin/, and the shader it was built with), else the installation, else the source
# tree's build/.
if [ -e "$TOP/libexec/intro/farm_ledger" ]; then
  HELPERS="$TOP/libexec/intro" LEDGER="$TOP/libexec/intro/farm_ledger" DEFAULT_PREVIEW="$HERE/preview"
  DEFAULT_SHADER="$TOP/share/intro/intro.glsl"
else
  HELPERS="$HERE" LEDGER="$TOP/build/bin/farm_ledger" DEFAULT_PREVIEW="$TOP/build/bin/preview"
  DEFAULT_SHADER="$TOP/shader/intro.glsl"
fi
if [ -n "${BUILD_DIR:-}" ]; then
  if [ -d "$BUILD_DIR" ]; then BUILD_DIR="$(cd -- "$BUILD_DIR" && pwd)"; fi
  case "$BUILD_DIR" in /*) ;; *) BUILD_DIR="$PWD/$BUILD_DIR" ;; esac
  LEDGER="$BUILD_DIR/bin/farm_ledger" DEFAULT_PREVIEW="$BUILD_DIR/bin/preview"
  [ ! -e "$BUILD_DIR/shader.glsl" ] || DEFAULT_SHADER="$BUILD_DIR/shader.glsl"
fi

# Exit codes: 0 the whole image; 1 a failure; 2 a usage error; 3 an image merged with
# --allow-missing from fewer samples than asked for.

# The usage and the options come from farm_ledger, the short form when it is not built yet.
usage() {
  "$LEDGER" usage 2>/dev/null || echo "usage: scripts/farm.sh --parts M [options] (build first for the options)"
}

fail() { echo "farm: $*" >&2; exit 1; }
# One line: the fault, and where the usage is.
usage_error() { echo "farm: $* (see scripts/farm.sh --help)" >&2; exit 2; }
is_count() { [[ "$1" =~ ^[0-9]{1,6}$ ]]; }

parse_arguments() {
  parts="" jobs="" sshloginfile="" samples=256 rect=() scale=() shader="$DEFAULT_SHADER" output="farm.png"
  retries=3 allow_missing=() preview="$DEFAULT_PREVIEW" keep="" slurm="" slurm_wait=1 slurm_sbatch_options=()
  while [ $# -gt 0 ]; do
    local option="$1"
    shift
    case "$option" in
      --parts | -j | --sshloginfile | --samples | --shader | -o | --retries | --preview | --keep | --scale)
        [ $# -ge 1 ] && [ -n "$1" ] || usage_error "$option needs a value"
        case "$option" in
          --scale) scale=(--scale "$1") ;;
          --parts) parts="$1" ;; -j) jobs="$1" ;; --sshloginfile) sshloginfile="$1" ;; --samples) samples="$1" ;;
          --shader) shader="$1" ;; -o) output="$1" ;; --retries) retries="$1" ;; --preview) preview="$1" ;;
          --keep) keep="$1" ;;
        esac
        shift
        ;;
      --rect)
        [ $# -ge 4 ] || usage_error "--rect needs 4 values"
        rect=(--rect "$1" "$2" "$3" "$4")
        shift 4
        ;;
      --allow-missing) allow_missing=(--allow-missing) ;;
      --slurm) slurm=--slurm ;;
      --no-wait) slurm_wait=0 ;;
      --partition | --time)
        [ $# -ge 1 ] && [ -n "$1" ] || usage_error "$option needs a value"
        slurm_sbatch_options+=("$option" "$1")
        shift
        ;;
      -h | --help) usage; exit 0 ;;
      *) usage_error "unknown argument \"$option\"" ;;
    esac
  done
}

# The farm's own options here; the image's (samples, rectangle, scale, shader, output) by preview itself.
check_arguments() {
  [ -n "$parts" ] || usage_error "--parts is needed"
  is_count "$parts" && [ "$parts" -ge 1 ] && [ "$parts" -le 256 ] || usage_error "--parts must be a whole number from 1 to 256"
  is_count "$retries" && [ "$retries" -ge 1 ] || usage_error "--retries must be a whole number of at least 1"
  if [ -n "$jobs" ]; then
    is_count "$jobs" && [ "$jobs" -ge 1 ] || usage_error "-j must be a whole number of at least 1"
  fi
  if [ -n "$slurm" ]; then
    [ -z "$sshloginfile" ] && [ -z "$jobs" ] || usage_error "--slurm goes with neither -j nor --sshloginfile"
  elif [ "$slurm_wait" = 0 ] || [ ${#slurm_sbatch_options[@]} -gt 0 ]; then
    usage_error "--no-wait, --partition and --time go with --slurm"
  fi
  [ "$output" != /dev/stdout ] || output=-
  if [ "$output" = - ]; then
    [ -z "$slurm" ] || usage_error "-o -: with --slurm the merge job writes the image on a node; give -o a file there"
    [ ! -t 1 ] || fail "-o -: standard output is a terminal; redirect it to a file or a pipe"
  fi
  [ -x "$preview" ] || fail "no preview program at $preview: build first (see README.md)"
  [ -x "$LEDGER" ] || fail "no farm_ledger at $LEDGER: build it (cmake --build BUILD --target farm_ledger, README.md)"
  local said code=0 program
  said="$("$preview" --check-only --samples "$samples" "${rect[@]}" "${scale[@]}" --shader "$shader" -o "$output" 2>&1)" || code=$?
  if [ "$code" -ne 0 ]; then
    said="$(printf '%s\n' "$said" | grep -m1 '^preview: ' | sed -e 's/^preview: //' -e 's/ (see preview --help)$//')"
    [ "$code" -eq 2 ] && usage_error "$said"
    fail "$said"
  fi
  [ "$parts" -le "$samples" ] || usage_error "--parts $parts is more than the $samples samples"
  if [ -n "$sshloginfile" ]; then
    [ -r "$sshloginfile" ] || fail "cannot read the sshloginfile $sshloginfile"
    # Every line in a form the farm can give its time limits to, or refused with the way to write it.
    "$LEDGER" check-hosts "$sshloginfile" || exit 1
    [[ "$HELPERS" != *"'"* ]] || fail "the farm cannot run from a folder whose path holds a quote ($HELPERS)"
  fi
  if [ -n "$slurm" ]; then
    # shellcheck source=farm_slurm.sh
    source "$HELPERS/farm_slurm.sh"
    for program in sbatch squeue scancel; do
      command -v "$program" >/dev/null || fail "--slurm: no $program here (Debian package slurm-client)"
    done
  else
    command -v parallel >/dev/null || fail "GNU parallel is not installed (Debian package parallel; scripts/test.sh installs it)"
  fi
  # Paths are taken as given from where the script was started (GNU parallel runs in the folder).
  case "$output" in /* | -) ;; *) output="$PWD/$output" ;; esac
  case "$preview" in /*) ;; *) preview="$PWD/$preview" ;; esac
  case "$shader" in /*) ;; *) shader="$PWD/$shader" ;; esac
  case "$sshloginfile" in "" | /*) ;; *) sshloginfile="$PWD/$sshloginfile" ;; esac
  # Slurm's parts stay beside the output, on the file system the nodes share, for a later run.
  [ -z "$slurm" ] || [ -n "$keep" ] || keep="$output.parts"
}

# The folder the jobs run in here: the shader as sent, the parts, the job log, the ledger. A --keep
# folder may hold other files, but none of the names the farm writes unless the farm made it.
prepare_folder() {
  if [ -n "$keep" ]; then
    local said
    said="$(mkdir -p -- "$keep" 2>&1)" || fail "--keep $keep: cannot make the folder: ${said##*: }"
    work="$(cd -- "$keep" && pwd)"
    # Refuses also while Slurm jobs of an earlier run, which would write the same files, are queued.
    "$LEDGER" prepare "$work" --parts "$parts" --name "$keep" ${slurm:+"$slurm"} ${sshloginfile:+--ssh} || exit 1
  else
    work="$(mktemp -d "${TMPDIR:-/tmp}/farm.XXXXXX")"
  fi
  cp -- "$shader" "$work/shader.glsl"
  [ -z "$slurm" ] || mkdir -p -- "$work/slurm"
  [ -z "$sshloginfile" ] || mkdir -p -- "$work/ssh"
  # The jobs here, and farm_ssh.sh, keep their books in the folder.
  export FARM_WORK="$work"
}

parallel_pid="" progress_pid="" slurm_ids="" slurm_wait_pid="" merge_pid=""

# The files of a round that a later run does not read (it starts its rounds afresh): removed when a
# run is stopped, as a run's end leaves none of them. The parts, the ledger, the job log, the tries
# and the Slurm jobs' books stay for the next run to continue from.
remove_round_files() {
  local name
  for name in progress.fifo joblog.round joblog.last stderr.round attempts.round sshlogins.round \
    sshlogins.round.new machines.down machines.down.new; do
    rm -f -- "${work:?}/$name"
  done
  rm -rf -- "${work:?}/ssh"
}

# SIGTERM, SIGINT and SIGHUP end every job first (GNU parallel's own termination sequence, here
# and on the remote machines; scancel for Slurm's), then the jobs' folders on the machines and the
# farm's own go. During the merge the signal goes to it: the image is then written whole and the
# farm ends as the merge does, or it is not written and the farm ends by the signal.
stop_jobs() {
  trap '' TERM INT HUP
  if [ -n "$merge_pid" ]; then
    kill -TERM "$merge_pid" 2>/dev/null || true
    wait "$merge_pid" 2>/dev/null || true
    # The merge's last act is its exit code in the folder (also when it ended before the signal).
    local code
    code="$(cat -- "$work/merged" 2>/dev/null)" || true
    if [ "$code" = 0 ] || [ "$code" = 3 ]; then exit "$code"; fi
    exit $((128 + $1))
  fi
  local stopped=""
  if [ -n "$parallel_pid" ] && kill -0 "$parallel_pid" 2>/dev/null; then
    echo "farm: stopping the jobs" >&2
    stopped="$parallel_pid"
    kill -TERM "$parallel_pid" 2>/dev/null || true
    wait "$parallel_pid" 2>/dev/null || true
  fi
  # The progress step ends as the jobs' output does, once it has taken in their last tries (before
  # GNU parallel started, it waits for that output to open: then it is ended).
  if [ -n "$progress_pid" ]; then
    [ -n "$stopped" ] || kill -TERM "$progress_pid" 2>/dev/null || true
    wait "$progress_pid" 2>/dev/null || true
  fi
  if [ -n "$slurm_ids" ]; then
    kill "$slurm_wait_pid" 2>/dev/null || true
    scancel ${slurm_ids//,/ } 2>/dev/null || true
    echo "farm: interrupted: jobs $slurm_ids cancelled (the parts done so far stay in $work)" >&2
  fi
  [ -z "$work" ] || [ ! -e "$work/ledger" ] || "$LEDGER" keep-log "$work" || true
  [ -z "$stopped" ] || [ -z "$sshloginfile" ] || remove_remote_folders "$stopped"
  [ -z "$work" ] || [ -z "$keep" ] || remove_round_files
  exit $((128 + $1))
}

# The folders GNU parallel made for the stopped jobs on the machines (.parallel/tmp/HOST-PID-SEQ in
# the remote home, HOST this machine's name, PID GNU parallel's), which their own clean-up, stopped
# with them, did not remove: removed on every machine of the round at once, with the same ssh.
remove_remote_folders() {
  local folders
  folders=".parallel/tmp/$(hostname)-$1-"
  (cd -- "$work" && timeout 30 parallel --nonall -j0 --sshloginfile "$work/sshlogins.round" \
    --ssh "$ssh_wrapper ${PARALLEL_SSH:-ssh} $ssh_limits" \
    "rm -rf $folders*; rmdir .parallel/tmp .parallel 2>/dev/null; true") >/dev/null 2>&1 || true
}

# GNU parallel's ssh (and rsync's, for the shader and the part) goes through farm_ssh.sh, which keeps
# the books of each try on a machine. The limits every call gets: a time limit on the connection and
# the greeting (FARM_SSH_TIMEOUT, default 5 s a call; the first failed call of a try ends the try, so
# a machine that accepts and then says nothing fails it in about 5 s) and keep-alive messages once
# logged in (a machine silent for 30 s during a job fails the try); BatchMode refuses a question (a
# password, an unknown host key) rather than waiting for an answer. Options given first win in ssh,
# so the user's own stay: they come after the user's command (PARALLEL_SSH, else ssh), and for a
# line of the sshloginfile with its own "ssh -p PORT host", after its options (farm_ledger todo).
ssh_wrapper="bash '$HELPERS/farm_ssh.sh'"
ssh_limits="-o ConnectTimeout=${FARM_SSH_TIMEOUT:-5} -o ServerAliveInterval=10 -o ServerAliveCountMax=3 -o BatchMode=yes"

# A job: one try of part k where it runs, checked there (preview --check-sum). It ends with one line,
# its cause ("ok", "exit 5", "came back bad: ...") with its start and end (epoch seconds) and the
# first of its preview's "preview: ..." lines (the preview writes every line on standard error: those
# are its faults, the rest its progress, which goes on to the farm's progress filter): added to the folder's attempts.round here (":" or
# -j, where the job runs in the farm's folder), or written on standard output as "farm-try\t..." on
# a machine over ssh, where farm_ssh.sh adds it. It exits 0 when the try made the part, else 1, and
# GNU parallel tries again (--retries, the tries the part has left), on another machine if there is
# one. Arguments: k, the preview and the options of the part but --save-sum. One line, as GNU
# parallel's job log keeps the command.
# shellcheck disable=SC2016
PART_JOB='k="$1" preview="$2"; shift 2; here=0; if [ "${PARALLEL_SSHLOGIN:-:}" = : ]; then here=1; cd -- "$FARM_WORK" || exit 1; fi; start="$EPOCHREALTIME"; code=0; { err="$("$preview" "$@" --save-sum "part-$k.sum" 2> >(sed -u -n -e "/^preview: /{p;b}" -e "w /dev/fd/3") 1>&3 3>&-)" || code=$?; } 3>&1; cause=""; if [ "$code" -gt 128 ]; then cause="killed by signal $((code - 128))"; elif [ "$code" != 0 ]; then cause="exit $code"; elif [ ! -e "part-$k.sum" ]; then cause="exit 0 without its part file"; else checked=0; said="$("$preview" --check-sum "part-$k.sum" "$@" 2>&1)" || checked=$?; said="$(printf "%s\n" "$said" | tail -n 1)"; said="${said#preview: }"; if [ "$checked" = 3 ]; then cause="came back with ${said#*: }"; elif [ "$checked" != 0 ]; then cause="came back bad: $said"; rm -f -- "part-$k.sum"; fi; fi; first="$(printf "%s\n" "$err" | tr "\r" "\n" | sed -n "/[^[:space:]]/{p;q}")"; line="$(printf "%s\t%s\t%s\t%s" "${cause:-ok}" "$start" "$EPOCHREALTIME" "$first")"; if [ "$here" = 1 ]; then printf "try\t%s\t:\t-\t%s\n" "$PARALLEL_SEQ" "$line" >>attempts.round; else printf "farm-try\t%s\n" "$line"; fi; [ -z "$err" ] || printf "%s\n" "$err" >&2; [ -z "$cause" ]'

# Rounds of GNU parallel jobs over the parts the ledger has left to do, each job retried by GNU
# parallel at once (on another machine when there is one) up to the tries its part has left, until
# every part is whole or out of tries; a part that comes back bad from a machine goes into the next
# round. The jobs' output goes through the ledger's progress filter, which also reads the tries'
# books as they are written (tells each failed try at once, leaves a machine that failed out of the
# sshloginfile for a while, GNU parallel reading it again); their error output goes to the round's
# file, told by the ledger's round step.
render_parts() {
  local todo=() left=() k n
  while true; do
    todo=() left=()
    while read -r k n; do todo+=("$k") left+=("$n"); done < <("$LEDGER" todo "$work")
    [ ${#todo[@]} -gt 0 ] || return 0
    # -q quotes every word of the command for the shell that runs it (here or on the remote
    # machine), so no path or value is ever read as shell syntax.
    local options=(-q --joblog "$work/joblog.round" --line-buffer --tagstring "part {1}/$parts" --retries "{2}")
    if [ -n "$sshloginfile" ]; then
      options+=(--sshloginfile "$work/sshlogins.round" --ssh "$ssh_wrapper ${PARALLEL_SSH:-ssh} $ssh_limits")
      [ -z "$jobs" ] || options+=(-j "$jobs")
      # Each job on a remote machine in a folder of its own, removed afterwards; the shader goes
      # there, the part comes back here. (":" runs in the farm's folder: nothing to send.)
      if grep -qv -e '^[[:space:]]*$' -e '^[[:space:]]*#' -e '^\([0-9]*/\)\?:[[:space:]]*$' "$work/sshlogins.round"; then
        options+=(--workdir ... --transferfile shader.glsl --return "part-{1}.sum" --cleanup)
      fi
    else
      options+=(-j "${jobs:-$(nproc)}")
    fi
    rm -f -- "$work/progress.fifo"
    mkfifo -- "$work/progress.fifo"
    "$LEDGER" progress "$work" <"$work/progress.fifo" &
    progress_pid=$!
    (cd -- "$work" && exec parallel "${options[@]}" bash -c "$PART_JOB" farm-part "{1}" \
      "$preview" --samples "$samples" --samples-of "{1}/$parts" "${rect[@]}" "${scale[@]}" --shader shader.glsl \
      ::: "${todo[@]}" :::+ "${left[@]}" 2>"$work/stderr.round" >"$work/progress.fifo") &
    parallel_pid=$!
    wait "$parallel_pid" || true
    parallel_pid=""
    wait "$progress_pid" || true
    progress_pid=""
    rm -f -- "$work/progress.fifo"
    "$LEDGER" round "$work" || exit 1
  done
}

parse_arguments "$@"
check_arguments
# -o -: the image goes to standard output (fd 3 from here on), the farm's lines to standard error.
if [ "$output" = - ]; then exec 3>&1 1>&2; fi
work=""
trap 'stop_jobs 15' TERM
trap 'stop_jobs 2' INT
trap 'stop_jobs 1' HUP
trap '[ -n "$keep" ] || [ -z "$work" ] || rm -rf -- "$work"' EXIT
prepare_folder
ssh_options=()
[ -z "$sshloginfile" ] || ssh_options=(--sshloginfile "$sshloginfile" --ssh-wrapper "$ssh_wrapper" --ssh-limits "$ssh_limits")
"$LEDGER" survey "$work" --parts "$parts" --samples "$samples" --retries "$retries" --preview "$preview" \
  ${rect[@]+"${rect[@]}"} ${scale[@]+"${scale[@]}"} ${ssh_options[@]+"${ssh_options[@]}"} --shader "$shader" || exit 1
if [ -n "$slurm" ]; then slurm_render_parts; else render_parts; fi
"$LEDGER" summary "$work" "${allow_missing[@]+"${allow_missing[@]}"}" || exit 1
# In the background, so that a signal reaches stop_jobs (and through it the merge) at once.
if [ "$output" = - ]; then
  "$LEDGER" merge "$work" --output - >&3 &
else
  "$LEDGER" merge "$work" --output "$output" ${slurm:+"$slurm"} &
fi
merge_pid=$!
code=0
wait "$merge_pid" || code=$?
# The merge is over: a signal from here on changes nothing.
trap '' TERM INT HUP
exit "$code"
