#!/usr/bin/env bash
# For the upgrade's test: two successive versions of the package, N and N+1, each build
# with its own throwaway authority. N is the package already made in <construction>;
# N+1 is made there again with a later version (and so replaces it there).
#
#   versions_successives.sh <construction> <sortie>
#
# <sortie> receives jetable-1.deb and jetable-2.deb.
set -euo pipefail
construction="$1"
sortie="$2"
scripts="$(cd "$(dirname "$0")/../../scripts" && pwd)"
rm -rf "$sortie"
mkdir -p "$sortie"
premier=("$construction"/mirune_*.deb)
if [ ${#premier[@]} -ne 1 ] || [ ! -f "${premier[0]}" ]; then
  echo "pas un seul paquet mirune_*.deb dans $construction" >&2
  exit 1
fi
cp "${premier[0]}" "$sortie/jetable-1.deb"
version="$(dpkg-deb -f "${premier[0]}" Version)"
"$scripts/paquet.sh" --construction "$construction" --version "$version+1" | tail -1 |
  xargs -I{} cp {} "$sortie/jetable-2.deb"
[ "$(dpkg-deb -f "$sortie/jetable-2.deb" Version)" = "$version+1" ]
