#!/usr/bin/env bash
# Installs the Debian packages the library, its tests and its tools need (run as root).
set -euo pipefail
PACKAGES=(build-essential cmake pkg-config libopencv-dev opencv-data libgtest-dev libgmock-dev
          # the landmark teacher of the training tools and the benchmark's comparison (not the library)
          libdlib-dev
          libjpeg-dev zlib1g-dev
          libbenchmark-dev python3-skimage python3-numpy
          # the Python package, its tests and the tool's tests
          python3-opencv python3-pytest python3-distributed
          # the test that installs the Python package into a virtual environment
          python3-venv python3-pip
          # the browser test of the HTML report's filters
          chromium)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q "${missing[@]}"
fi
