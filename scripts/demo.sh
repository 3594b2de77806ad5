#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job against the device-server simulator.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset default
cmake --build --preset default -j "$(nproc)"
echo "The demo is not wired up yet."
