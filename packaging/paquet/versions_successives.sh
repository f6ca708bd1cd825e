#!/usr/bin/env bash
# For the upgrade's test: two successive versions of the package, N and N+1, twice:
# - jetable-1.deb and jetable-2.deb, each build with its own throwaway authority: N is the
#   package already made in <construction>, N+1 made there again with a later version;
# - certificat-1.deb and certificat-2.deb, both signed by one release certificate (made
#   here, its private keys destroyed once both are signed).
# The builds are made again in <construction>, which keeps the last.
#
#   versions_successives.sh <construction> <sortie>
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
# N+1: as the next commit would number it (one commit more), or N with "+1" after it.
if [[ "$version" =~ ^(.*\+git)([0-9]+)(\.g[0-9a-f]+)$ ]]; then
  suivante="${BASH_REMATCH[1]}$((BASH_REMATCH[2] + 1))${BASH_REMATCH[3]}"
else
  suivante="$version+1"
fi
"$scripts/paquet.sh" --construction "$construction" --version "$suivante" | tail -1 |
  xargs -I{} cp {} "$sortie/jetable-2.deb"
[ "$(dpkg-deb -f "$sortie/jetable-2.deb" Version)" = "$suivante" ]

cles="$(mktemp -d)"
trap 'find "$cles" -type f -exec shred -u {} + 2>/dev/null || true; rm -rf "$cles"' EXIT
chmod 700 "$cles"
"$scripts/autorite-jetable.sh" "$cles"
for rang in 1 2; do
  numero="$version"
  [ "$rang" = 1 ] || numero="$suivante"
  "$scripts/paquet.sh" --construction "$construction" --version "$numero" \
    --certificat "$cles/feuille.pem" --cle "$cles/feuille.key" \
    --chaine "$cles/intermediaire.pem" --racines "$cles/racine.pem" | tail -1 |
    xargs -I{} cp {} "$sortie/certificat-$rang.deb"
done
