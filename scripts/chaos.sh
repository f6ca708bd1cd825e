#!/usr/bin/env bash
# The long chaos run: the real application and the real extension under the terminal
# Finder, disturbed at random for 20 minutes by default (hosts/terminal/chaos/chaos.h).
#   scripts/chaos.sh [--preset default|asan|tsan] [--duree <secondes>] [--graine <n>] [--elements <n>]
# Builds what it needs under the preset (default when none is given), then runs; the exit
# status is the run's: 0 when it found nothing wrong.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=default
arguments=(--duree 1200)
while [ $# -gt 0 ]; do
  case "$1" in
    --preset) preset="$2"; shift 2 ;;
    *) arguments+=("$1"); shift ;;
  esac
done
scripts/dependances.sh
# A build folder already configured keeps its settings (MIRUNE_WERROR among them).
if [ ! -f "build/$preset/CMakeCache.txt" ]; then cmake --preset "$preset" >/dev/null; fi
cmake --build --preset "$preset" -j3 --target chaos-finder
lanceur=()
if [ "$preset" = tsan ]; then lanceur=(setarch "$(uname -m)" -R); fi
exec "${lanceur[@]}" "build/$preset/hosts/terminal/chaos/chaos-finder" "${arguments[@]}"
