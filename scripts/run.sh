#!/usr/bin/env bash
# Installs what is missing, builds the window program alone (not the tests, tools or the Windows
# executable), and starts it from build/bin/. Arguments go to the program (--final-only, --help).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_missing
cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release
cmake --build "$BUILD_DIR" -j"$(nproc)" --target intro

if [ -z "${DISPLAY:-}" ]; then
  echo "run.sh: no X display (DISPLAY is not set); the intro needs one to open its window." >&2
  exit 1
fi
echo "run.sh: saving $BUILD_DIR/shader.glsl rebuilds the shader while the intro runs; it is a link to" \
  "the tracked shader/intro.glsl, so saves land there."
cd "$BUILD_DIR/bin"
exec ./intro "$@"
