#!/usr/bin/env bash
# Makes docs/nautilus-syncthing.png again: Nautilus showing the states of two real
# Syncthing instances on loopback only, as the end-to-end test nautilus_syncthing_bout_en_bout
# plays it (hosts/nautilus/bout_en_bout/nautilus_syncthing_test.cc), in a private network
# namespace. As root, from a default build:
#
#   cmake --build --preset default --target mirune_nautilus_syncthing_tests
#   scripts/capture-nautilus-syncthing.sh
set -euo pipefail
racine="$(cd "$(dirname "$0")/.." && pwd)"
test="$racine/build/default/hosts/nautilus/bout_en_bout/mirune_nautilus_syncthing_tests"
if [ ! -x "$test" ]; then
  echo "$test manque : cmake --build --preset default --target mirune_nautilus_syncthing_tests" >&2
  exit 1
fi
image="$racine/docs/nautilus-syncthing.png"
MIRUNE_CAPTURE_SYNCTHING="$image" "$racine/app/bout_en_bout_syncthing/reseau_isole.sh" "$test" \
  --gtest_brief=1
# The window only: the black of the empty screen around it cut away.
convert "$image" -bordercolor black -border 1 -trim +repage "$image"
