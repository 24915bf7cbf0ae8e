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
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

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

until grep -q 'dbg_init done!' "$work/out.txt"; do sleep 0.5; done
settle_draw
echo "reload 0: VmRSS $(rss) kB (start-up, the embedded program drawing)"
start=$(date +%s.%N)
for k in $(seq 1 "$reloads"); do
  variant=$([ $((k % 2)) -eq 1 ] && echo b || echo a)
  cp "$work/$variant.glsl" "$work/shader.tmp"
  mv "$work/shader.tmp" "$work/shader.glsl"
  until [ "$(loaded)" -ge "$k" ]; do
    kill -0 "$pid" 2>/dev/null || { echo "intro ended" >&2; cat "$work/out.txt" >&2; exit 1; }
    sleep 0.2
  done
  settle_draw
  printf 'reload %d: %.1f s, VmRSS %s kB\n' "$k" "$(echo "$(date +%s.%N) - $start" | bc)" "$(rss)"
done
