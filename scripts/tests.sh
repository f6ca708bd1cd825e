#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs every test under one preset
# (default, asan or tsan; default when none is given).
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
scripts/dependances.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
# ThreadSanitizer's runtime (clang 14) cannot map its shadow memory under the high
# address-space randomisation of recent kernels: run without randomisation.
lanceur=()
if [ "$preset" = tsan ]; then lanceur=(setarch "$(uname -m)" -R); fi
statut=0
"${lanceur[@]}" ctest --preset "$preset" || statut=$?
scripts/sauts.sh "build/$preset"
exit "$statut"
