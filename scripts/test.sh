#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test under a virtual X server.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_missing
configure_and_build

cd "$BUILD_DIR"
# -noreset: the server would otherwise reset whenever its last client leaves, and refuse the
# connections that arrive meanwhile (tests open and close their own connections).
xvfb-run -a -s "-screen 0 2048x1152x24 -noreset" ctest --output-on-failure "$@"
