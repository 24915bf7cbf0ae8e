#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test under a virtual X server.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_missing
configure_and_build

cd "$BUILD_DIR"
xvfb-run -a -s "-screen 0 2048x1152x24" ctest --output-on-failure "$@"
