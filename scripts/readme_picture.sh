#!/usr/bin/env bash
# Makes docs/still.jpg, the picture at the top of the README: the full frame from the preview tool
# (16 samples, each sub-pixel cell once), scaled to half size. About 5-15 minutes on two cores
# without a GPU. Run it after a build (scripts/run.sh or scripts/test.sh).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$BUILD_DIR/bin/preview" --samples "${SAMPLES:-16}" --shader "$ROOT/shader/intro.glsl" -o "$work/still.png"
mkdir -p "$ROOT/docs"
convert "$work/still.png" -resize 50% -quality 88 "$ROOT/docs/still.jpg"
echo "wrote $ROOT/docs/still.jpg ($(stat -c %s "$ROOT/docs/still.jpg") bytes)"
