#!/usr/bin/env bash
# Shared by run.sh and test.sh: install what is missing, then configure and build.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"

# Debian packages the build, the program and the tests need.
PACKAGES=(
  build-essential cmake pkg-config clang-format clang-tidy
  libx11-dev libgl-dev libgl1-mesa-dri libglx-mesa0
  libegl-dev libegl-mesa0 libopengl-dev
  libgtest-dev libpng-dev
  # F12 writes PNG through stb_image_write, a header compiled into the program
  libstb-dev
  xvfb xauth x11-utils xdotool
  # farm.sh: the parts of an image as GNU parallel jobs, locally or on other machines (rsync moves files)
  parallel rsync
  # the farm's tests start their own daemons: sshd for machines over ssh, a one-node Slurm cluster
  # (munged, slurmctld, slurmd); ss (iproute2) finds them free ports
  openssh-server slurm-wlm munge iproute2
  # the Windows executable: cross build, and its run under Wine (with the X libraries Wine loads)
  mingw-w64 wine wine64 fonts-wine imagemagick
  libxrender1 libxrandr2 libxi6 libxcursor1 libxcomposite1 libxinerama1 libxxf86vm1 libxfixes3
)

install_missing() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
}

configure_and_build() {
  cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release "$@"
  cmake --build "$BUILD_DIR" -j"$(nproc)"
}
