#!/usr/bin/env bash
# Sets up, builds and runs every test: the macOS programs compiled and linked
# for both Mac architectures, the release build, the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, under ThreadSanitizer (the
# fan daemon's threads, in its tests' own processes), and with the stand-in
# native backend, so it builds and serves on every run. Where the machine has
# the processors for it, all of them at once, each with its share; on a small
# machine one after another.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cpus=$(getconf _NPROCESSORS_ONLN)  # nproc is not on a Mac
presets=(default sanitize tsan none)
# Below this, builds side by side only fight over the processors and memory.
parallel_from=6
if ((cpus < parallel_from)); then
  parallel=0
  jobs=$cpus
else
  parallel=1
  # The presets' builds each take a share. The macOS check builds the whole
  # tree for two architectures and runs no tests, so it takes a share for
  # each: it is the longest step, and the presets' test runs leave the
  # processors it overlaps them with.
  jobs=$(( cpus / ${#presets[@]} ))
  ((jobs >= 2)) || jobs=2
fi
darwin_jobs=$jobs
((parallel == 0)) || darwin_jobs=$(( jobs * 2 ))
# Most of a test's time is spent waiting (on a lease, a child, a real
# server), not computing, so the tests run two to a share.
test_jobs=$jobs
((parallel == 0)) || test_jobs=$(( jobs * 2 ))

# Every preset's tests get a temporary folder of their own, one of this run's;
# a test that leaves anything in it fails the preset, so two runs on one
# machine, or two presets of one run, never collide.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

run_preset() {
  local preset=$1 tmp=$scratch/tmp-$1
  mkdir -p "$tmp"
  cmake --preset "$preset" &&
    cmake --build --preset "$preset" -j "$jobs" &&
    TMPDIR=$tmp TEST_TMPDIR=$tmp ctest --preset "$preset" -j "$test_jobs" || return 1
  # ThreadSanitizer's runtime makes and at once removes tsan.rodata.<pid> in
  # the temporary folder as each process starts; a child a test kills in that
  # moment leaves it behind. That is the runtime's, not a test's.
  local left
  left=$(ls -A "$tmp" | grep -v '^tsan\.rodata\.[0-9]*$' || true)
  if [[ -n $left ]]; then
    echo "tests of the $preset preset left files in their temporary folder:" >&2
    echo "$left" >&2
    return 1
  fi
}

started=$(date +%s)
if ((parallel == 0)); then
  PENDRA_JOBS=$jobs bash scripts/check-darwin.sh
  for preset in "${presets[@]}"; do run_preset "$preset"; done
else
  echo "test.sh: $cpus processors: the macOS check and the presets ${presets[*]} at once, $jobs jobs each"
  steps=(darwin "${presets[@]}")
  pids=()
  for step in "${steps[@]}"; do
    if [[ $step == darwin ]]; then
      PENDRA_JOBS=$darwin_jobs bash scripts/check-darwin.sh >"$scratch/$step.log" 2>&1 &
    else
      run_preset "$step" >"$scratch/$step.log" 2>&1 &
    fi
    pids+=($!)
  done
  # Each step's output whole, in a fixed order, as it ends.
  failed=()
  for i in "${!steps[@]}"; do
    step=${steps[$i]}
    status=0
    wait "${pids[$i]}" || status=$?
    echo "=== test.sh: $step ($(( $(date +%s) - started )) s since the start) ==="
    cat "$scratch/$step.log"
    ((status == 0)) || failed+=("$step")
  done
  if ((${#failed[@]})); then
    echo "test.sh: failed: ${failed[*]}" >&2
    exit 1
  fi
fi
bash scripts/check-launchd.sh
# On a Mac, what only a Mac can confirm: one line per guess of the backend,
# and the Mac's description for the report.
if [[ $(uname -s) == Darwin ]]; then
  echo "=== test.sh: what this Mac bears out (send it along with a report) ==="
  env -u PENDRA_MACHINE build/pendra-selfcheck --describe build/this-mac.json
fi
echo "test.sh: every step passed in $(( $(date +%s) - started )) s"
