#!/usr/bin/env bash
# The demo: installs the Debian packages that are missing, builds the default preset, then
# runs mirune-demo, which installs Mirune.app (with its Finder extension inside) for the
# current user, plays the scenario in the terminal with the application, the terminal
# Finder and the extension, and stops and removes everything it started and installed.
# Exit status 0 when every step was seen.
#
# scripts/demo.sh --nautilus|--nemo|--caja|--dolphin [<dossier des captures>]: the same in
# that file manager, headless under Xvfb with the Mirune module, saving a screenshot of each step
# (build/default/demo-<file manager> by default) and printing their paths.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/dependances.sh
cmake --preset default >/dev/null
case "${1:-}" in
  --nautilus | --nemo | --caja | --dolphin)
    gestionnaire=${1#--}
    cmake --build --preset default --target mirune-demo-gestionnaire
    exec build/default/hosts/commun/bout_en_bout/mirune-demo-gestionnaire "$gestionnaire" \
      "${2:-build/default/demo-$gestionnaire}"
    ;;
esac
cmake --build --preset default --target mirune-demo
# The driver handles Ctrl-C itself (it stops what it started, then cleans up).
exec build/default/packaging/mirune-demo "$@"
