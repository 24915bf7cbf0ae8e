#!/usr/bin/env bash
# Measures the resident size of build/bin/intro over many reloads of the real shader, alternating
# two variants (the shader as it is, and the same with the scene's colour channels swapped, so each
# save is a different program that is built and drawn). Needs an X display (e.g. under xvfb-run)
# and a build. Prints one line per reload: its number, the seconds since the first save and VmRSS.
#
#   xvfb-run -a -s "-screen 0 2048x1152x24" scripts/reload_memory.sh [reloads, default 50]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
exe="$root/build/bin/intro"
shader="$root/shader/intro.glsl"
reloads="${1:-50}"
[ -x "$exe" ] || { echo "reload_memory.sh: $exe is missing; build first." >&2; exit 1; }
[ -n "${DISPLAY:-}" ] || { echo "reload_memory.sh: no X display (DISPLAY is not set)." >&2; exit 1; }

work="$(mktemp -d /tmp/reload_memory_XXXXXX)"
pid=""
# On every way out: the program stopped and waited for, the folder removed, and the script's own
# exit code kept (0 after a good run). Under set -e a failing command here would end the trap
# early, with the program's status (143 after the kill) and the folder left behind.
cleanup() {
  local code=$?
  set +e
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  fi
  rm -rf -- "$work"
  exit "$code"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

mkdir "$work/run"
cp "$shader" "$work/a.glsl"
sed 's/^        scenePass();$/        { scenePass(); fragColor.rgb = fragColor.bgr; }/' "$shader" >"$work/b.glsl"
cmp -s "$work/a.glsl" "$work/b.glsl" && { echo "reload_memory.sh: the scene call was not found." >&2; exit 1; }
cp "$work/a.glsl" "$work/shader.glsl"

(cd "$work/run" && exec "$exe") >"$work/out.txt" 2>&1 &
pid=$!

rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status"; }
loaded() { grep -c '^Loaded shader from' "$work/out.txt" || true; }
# The strip after a load draws with the new program (llvmpipe compiles it there): wait for the
# console or the clock to move on.
settle_draw() { sleep "${SETTLE_SECONDS:-4}"; }

# While waiting on the program: if it has ended, the run ends (exit 1) with what it printed.
running() { kill -0 "$pid" 2>/dev/null || { echo "reload_memory.sh: intro ended" >&2; cat "$work/out.txt" >&2; exit 1; }; }

until grep -q 'dbg_init done!' "$work/out.txt"; do
  running
  sleep 0.5
done
settle_draw
echo "reload 0: VmRSS $(rss) kB (start-up, the embedded program drawing)"
start=$(date +%s.%N)
for k in $(seq 1 "$reloads"); do
  variant=$([ $((k % 2)) -eq 1 ] && echo b || echo a)
  cp "$work/$variant.glsl" "$work/shader.tmp"
  mv "$work/shader.tmp" "$work/shader.glsl"
  until [ "$(loaded)" -ge "$k" ]; do
    running
    sleep 0.2
  done
  settle_draw
  printf 'reload %d: %.1f s, VmRSS %s kB\n' "$k" "$(echo "$(date +%s.%N) - $start" | bc)" "$(rss)"
done
