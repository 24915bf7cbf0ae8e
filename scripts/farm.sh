#!/usr/bin/env bash
# Renders an image in parts as GNU parallel jobs, here or on other machines, and merges the parts.
#
# Part k of m draws the samples i with i mod m = k - 1 (preview --samples-of k/m) and saves their
# exact sum (--save-sum); preview --merge adds the sums and finishes the picture, byte for byte the
# picture one preview run over all the samples gives.
#
#   scripts/farm.sh --parts 8 -j 2 -o image.png                       # here, two jobs at a time
#   scripts/farm.sh --parts 32 --sshloginfile hosts -o image.png       # on the machines in hosts
#   scripts/farm.sh --parts 64 --slurm -o image.png                    # as a Slurm job array
#
# Every machine in the sshloginfile needs the same build at the same path (or the one --preview
# names) and rsync; the shader source travels with each job, the part comes back. Run with --help
# for the options.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"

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
  --allow-missing      merge the parts that came back even if some failed
  --preview path       the preview program, here and on every machine (default build/bin/preview)
  --keep DIR           keep the parts, the job log and the shader sent in DIR, replacing
                       parts an earlier run left there (default: a temporary folder, removed
                       at the end; with --slurm: OUT.parts beside the output, and a
                       run of the same image resumes from the parts there)
  --slurm              submit the parts as a Slurm job array and the merge as a job after it
                       (the parts folder, the output, the preview and the shader on a file
                       system every node sees), wait for them and print the summary
  --partition P, --time T   passed to sbatch (--slurm)
  --no-wait            print the job ids and return, the jobs go on (--slurm)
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

parts="" jobs="" sshloginfile="" samples=256 rect=() shader="$ROOT/shader/intro.glsl" output="farm.png"
retries=3 allow_missing=0 preview="$BUILD_DIR/bin/preview" keep=""
slurm=0 slurm_wait=1 slurm_sbatch_options=()
while [ $# -gt 0 ]; do
  option="$1"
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
      for value in "$1" "$2" "$3" "$4"; do is_count "$value" || usage_error "--rect: not a whole number: \"$value\""; done
      rect=(--rect "$1" "$2" "$3" "$4")
      shift 4
      ;;
    --allow-missing) allow_missing=1 ;;
    # Slurm (scripts/farm_slurm.sh)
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

[ -n "$parts" ] || usage_error "--parts is needed"
is_count "$parts" && [ "$parts" -ge 1 ] && [ "$parts" -le 256 ] || usage_error "--parts must be a whole number from 1 to 256"
is_count "$samples" && [ "$samples" -ge 1 ] && [ "$samples" -le 256 ] || usage_error "--samples must be a whole number from 1 to 256"
[ "$parts" -le "$samples" ] || usage_error "--parts $parts is more than the $samples samples"
is_count "$retries" && [ "$retries" -ge 1 ] || usage_error "--retries must be a whole number of at least 1"
if [ -n "$jobs" ]; then
  is_count "$jobs" && [ "$jobs" -ge 1 ] || usage_error "-j must be a whole number of at least 1"
fi
[ -z "$sshloginfile" ] || [ -r "$sshloginfile" ] || fail "cannot read the sshloginfile $sshloginfile"
if [ "$slurm" = 1 ]; then
  [ -z "$sshloginfile" ] && [ -z "$jobs" ] || usage_error "--slurm goes with neither -j nor --sshloginfile"
elif [ "$slurm_wait" = 0 ] || [ ${#slurm_sbatch_options[@]} -gt 0 ]; then
  usage_error "--no-wait, --partition and --time go with --slurm"
fi
[ -r "$shader" ] && [ -f "$shader" ] || fail "cannot read the shader source $shader"
[ "$slurm" = 1 ] || command -v parallel >/dev/null || fail "GNU parallel is not installed (Debian package parallel; scripts/test.sh installs it)"
[ -x "$preview" ] || fail "no preview program at $preview: build first (see README.md)"
if [ "$slurm" = 1 ]; then
  source "$ROOT/scripts/farm_slurm.sh"
  slurm_check
  # The parts stay beside the output, on the file system the nodes share, for a later run.
  [ -n "$keep" ] || keep="$output.parts"
fi

# The folder the jobs run in here: the shader as sent, the parts, the job log.
if [ -n "$keep" ]; then
  mkdir -p -- "$keep"
  work="$(cd -- "$keep" && pwd)"
else
  work="$(mktemp -d "${TMPDIR:-/tmp}/farm.XXXXXX")"
  trap 'rm -rf -- "$work"' EXIT
fi
if [ "$slurm" = 1 ]; then
  slurm_prepare
else
  rm -f -- "$work"/part-*.sum "$work/joblog"
fi
cp -- "$shader" "$work/shader.glsl"
# Output paths are taken as given from where the script was started.
case "$output" in /*) ;; *) output="$PWD/$output" ;; esac
case "$preview" in /*) ;; *) preview="$PWD/$preview" ;; esac
case "$sshloginfile" in "" | /*) ;; *) sshloginfile="$PWD/$sshloginfile" ;; esac

now() { date +%s.%N; }
seconds_since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }

# The samples of part k, as "1,5,9,...,253 (64 samples)".
part_samples() {
  local k="$1" list count
  count=$(( (samples - k + parts) / parts ))
  if [ "$count" -le 8 ]; then
    list="$(seq -s, "$((k - 1))" "$parts" "$((samples - 1))")"
  else
    list="$((k - 1)),$((k - 1 + parts)),$((k - 1 + 2 * parts)),...,$((k - 1 + (count - 1) * parts))"
  fi
  echo "$list ($count sample$([ "$count" -eq 1 ] || echo s))"
}

# One job per part; -q quotes every word of the command for the shell that runs it (here or on the
# remote machine), so no path or value is ever read as shell syntax.
options=(-q --joblog "$work/joblog" --retries "$retries" --line-buffer --tagstring "part {}/$parts")
if [ -n "$sshloginfile" ]; then
  # Each job in a folder of its own on the remote machine, removed afterwards; the shader goes
  # there, the part comes back here.
  options+=(--sshloginfile "$sshloginfile" --workdir ... --transferfile shader.glsl --return "part-{}.sum" --cleanup)
  [ -z "$jobs" ] || options+=(-j "$jobs")
else
  options+=(-j "${jobs:-$(nproc)}")
fi

echo "farm: $parts part$([ "$parts" -eq 1 ] || echo s) of a $samples-sample image, shader $shader, in $work"
start="$(now)"
status=0
if [ "$slurm" = 1 ]; then
  slurm_render
else
  (cd -- "$work" && parallel "${options[@]}" \
    "$preview" --samples "$samples" --samples-of "{}/$parts" "${rect[@]}" --shader shader.glsl --save-sum "part-{}.sum" \
    ::: $(seq 1 "$parts")) || status=$?
fi
render_seconds="$(seconds_since "$start")"

# The summary from the job log (Seq Host Starttime JobRuntime Send Receive Exitval Signal Command;
# the last line of a part is its last try).
echo "farm: parts rendered in ${render_seconds} s (exit status of $([ "$slurm" = 1 ] && echo "the Slurm jobs" || echo "GNU parallel"): $status)"
declare -A host=() runtime=() exitval=() tries=()
if [ -f "$work/joblog" ]; then
  while IFS=$'\t' read -r seq h _ t _ _ e sig _; do
    is_count "$seq" || continue
    host[$seq]="$h"
    [ "$h" != : ] || host[$seq]="here"
    runtime[$seq]="$t"
    tries[$seq]=$((${tries[$seq]:-0} + 1))
    exitval[$seq]="$e"
    [ "$sig" = 0 ] || exitval[$seq]="signal $sig"
  done <"$work/joblog"
fi
present=() missing=()
for k in $(seq 1 "$parts"); do
  if [ "${exitval[$k]:-}" = 0 ] && [ -s "$work/part-$k.sum" ]; then
    present+=("$work/part-$k.sum")
    state="ok"
  else
    missing+=("$k")
    state="FAILED (exit ${exitval[$k]:-none}); samples $(part_samples "$k") missing"
  fi
  if [ "$slurm" = 1 ]; then
    # The Slurm tasks log every try (GNU parallel's job log holds a part's last try only).
    state="$(printf '%-7s %s' "${tries[$k]:-0} tr$([ "${tries[$k]:-0}" -eq 1 ] && echo y || echo ies)" "$state")"
  fi
  printf '  part %d/%d  %-12s %8s s  %s\n' "$k" "$parts" "${host[$k]:-?}" "${runtime[$k]:-?}" "$state"
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "farm: ${#missing[@]} of $parts parts failed after $retries tr$([ "$retries" -eq 1 ] && echo y || echo ies) each" >&2
  [ ${#present[@]} -gt 0 ] || fail "no part came back: nothing to merge"
  [ "$allow_missing" = 1 ] || fail "nothing merged: --allow-missing merges the parts that came back"
fi

if [ "$slurm" = 1 ]; then
  slurm_merge_result
  exit 0
fi
merge_start="$(now)"
"$preview" --merge "${present[@]}" --shader "$work/shader.glsl" -o "$output" || fail "the merge failed"
echo "farm: merged in $(seconds_since "$merge_start") s; total $(seconds_since "$start") s"
