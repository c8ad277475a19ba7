#!/usr/bin/env bash
# Sets up, builds and starts the collector streaming one snapshot a second.
# Only what the collector needs: the build's part of the set-up and the one
# program (the tests' tools and the other programs come with scripts/test.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh build
# The tests are switched off here only so their absent tools draw no warnings;
# scripts/test.sh configures the same tree with them again.
cmake --preset default -DPENDRA_TESTS=OFF -DPENDRA_BENCH=OFF
cmake --build --preset default --target pendra-sensors
exec build/pendra-sensors --watch 1000
