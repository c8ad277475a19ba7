#!/usr/bin/env bash
# Sets up, builds and runs every test: the release build, then the same
# tests under AddressSanitizer and UndefinedBehaviorSanitizer, then under
# ThreadSanitizer (the fan daemon's threads, in its tests' own processes),
# then with the stand-in native backend, so it builds and serves on every run.
# First the macOS programs, compiled and linked for both Mac architectures.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cpus=$(getconf _NPROCESSORS_ONLN)  # nproc is not on a Mac
jobs=$(( cpus < 8 ? cpus : 8 ))
PENDRA_JOBS=$jobs bash scripts/check-darwin.sh
bash scripts/check-launchd.sh
# The tests' temporary folder is one of this run's own; a test that leaves
# anything in it fails the run, so two runs on one machine never collide.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for preset in default sanitize tsan none; do
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  TMPDIR=$scratch TEST_TMPDIR=$scratch ctest --preset "$preset" -j "$jobs"
  if [[ -n $(ls -A "$scratch") ]]; then
    echo "tests of the $preset preset left files in their temporary folder:" >&2
    ls -A "$scratch" >&2
    exit 1
  fi
done
# On a Mac, what only a Mac can confirm: one line per guess of the backend.
if [[ $(uname -s) == Darwin ]]; then
  echo "== what this Mac bears out (send it along with a report):"
  env -u PENDRA_MACHINE build/pendra-selfcheck
fi
