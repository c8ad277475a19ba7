#!/usr/bin/env bash
# Sets up, builds and starts the collector streaming one snapshot a second.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default
cmake --build --preset default
exec build/pendra-sensors --watch 1000
