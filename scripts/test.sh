#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the plain build, the same
# tests under AddressSanitizer + UndefinedBehaviorSanitizer, and a short fuzzing run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
# Tests never touch the user's own system root.
export VELTO_ROOT="$(mktemp -d /tmp/velto-test-root.XXXXXX)"
trap 'rm -rf "$VELTO_ROOT"' EXIT

echo "== build (default) $(date +%T)"
cmake --preset default
cmake --build --preset default -j "$jobs"
echo "== tests (default) $(date +%T)"
ctest --preset default -j "$jobs"

echo "== build (asan) $(date +%T)"
cmake --preset asan
cmake --build --preset asan -j "$jobs"
echo "== tests (asan) $(date +%T)"
ctest --preset asan -j "$jobs"

echo "== fuzz $(date +%T)"
cmake --preset fuzz
cmake --build --preset fuzz -j "$jobs"
for f in build-fuzz/fuzz/fuzz_*; do
  [ -x "$f" ] || continue
  echo "-- $f"
  "$f" -max_total_time=20 -rss_limit_mb=2048 >/dev/null 2>"$f.log" || { tail -50 "$f.log"; exit 1; }
  tail -1 "$f.log"
done
echo "== all tests passed $(date +%T)"
