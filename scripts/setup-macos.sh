#!/usr/bin/env bash
# What the build and the tests need on a Mac: the compiler of the Command
# Line Tools, the rest from Homebrew. Called by scripts/setup.sh, with its
# part (build: only what the collector's build needs); safe to run again.
set -euo pipefail
part=${1:-all}
if ! xcrun --find clang++ >/dev/null 2>&1; then
  echo "setup-macos.sh: the Command Line Tools are missing; run: xcode-select --install" >&2
  exit 1
fi
if ! command -v brew >/dev/null; then
  echo "setup-macos.sh: Homebrew is missing; see https://brew.sh" >&2
  exit 1
fi
formulae=(cmake ninja pkg-config nlohmann-json boost)
if [[ $part != build ]]; then
  formulae+=(googletest google-benchmark node)
fi
missing=()
for f in "${formulae[@]}"; do
  brew list --formula "$f" >/dev/null 2>&1 || missing+=("$f")
done
if ((${#missing[@]})); then
  brew install "${missing[@]}"
fi
