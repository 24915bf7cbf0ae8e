#!/usr/bin/env bash
# Installs what is missing, builds, and starts the intro from build/bin/.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_missing
configure_and_build

if [ -z "${DISPLAY:-}" ]; then
  echo "run.sh: no X display (DISPLAY is not set); the intro needs one to open its window." >&2
  exit 1
fi
cd "$BUILD_DIR/bin"
exec ./intro
