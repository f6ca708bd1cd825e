#!/usr/bin/env bash
# Builds the Debian packages of Mirune: mirune_<version>_<arch>.deb, the release variant
# ("cloud.mirune.bureau"), and mirune-dbgsym_<version>_<arch>.deb, its programs' debug
# symbols; in a build folder of its own (build/paquet by default).
#
#   scripts/paquet.sh [--construction <dossier>] [--version <version>]
#                     [--certificat <pem> --cle <pem> [--chaine <pem>] --racines <pem>]
#
# The version is the release version, the number of commits and the commit
# (1.0.0+git412.g1a2b3c4d), so that a later commit makes a later package; --version
# gives another (a Debian version without revision).
#
# Without a certificate, a throwaway authority is made for this build: a root and an
# intermediate, and a code-signing leaf under them. Both bundles are signed with the leaf,
# the root is compiled into the extension as its only trust root, and every private key is
# destroyed once the bundles are signed: nothing else can ever be signed for this build.
# Each run makes a new authority (and so rebuilds what trusts it).
# With --certificat, the bundles are signed with that certificate and its key (and the
# intermediates of --chaine), and the roots of --racines are the trusted ones.
#
# Prints the package's path on the last line.
set -euo pipefail
cd "$(dirname "$0")/.."
source_="$PWD"
construction=build/paquet
certificat="" cle="" chaine="" racines="" version=""
while [ $# -gt 0 ]; do
  case "$1" in
    --construction) construction="$2"; shift 2 ;;
    --certificat) certificat="$2"; shift 2 ;;
    --cle) cle="$2"; shift 2 ;;
    --chaine) chaine="$2"; shift 2 ;;
    --racines) racines="$2"; shift 2 ;;
    --version) version="$2"; shift 2 ;;
    -h|--help) sed -n '2,22p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "paquet.sh : argument inconnu « $1 » (--help)" >&2; exit 2 ;;
  esac
done
if [ -n "$certificat" ] && { [ -z "$cle" ] || [ -z "$racines" ]; }; then
  echo "paquet.sh : --certificat demande --cle et --racines" >&2
  exit 2
fi
if [ -z "$certificat" ] && [ -n "$cle$chaine$racines" ]; then
  echo "paquet.sh : --cle, --chaine et --racines vont avec --certificat" >&2
  exit 2
fi
for fichier in "$certificat" "$cle" "$chaine" "$racines"; do
  if [ -n "$fichier" ] && [ ! -f "$fichier" ]; then
    echo "paquet.sh : pas de fichier « $fichier »" >&2
    exit 2
  fi
done

scripts/dependances.sh
mkdir -p "$construction"
construction="$(cd "$construction" && pwd)"

# The private keys live only in this folder, removed on every way out.
cles=""
detruire_les_cles() {
  if [ -n "$cles" ] && [ -d "$cles" ]; then
    find "$cles" -type f -exec shred -u {} + 2>/dev/null || true
    rm -rf "$cles"
  fi
}
trap detruire_les_cles EXIT

if [ -z "$certificat" ]; then
  cles="$(mktemp -d "${TMPDIR:-/tmp}/mirune-autorite-XXXXXX")"
  publics="$construction/autorite"
  rm -rf "$publics"
  mkdir -p "$publics"
  scripts/autorite-jetable.sh "$cles"
  # The certificates are public: kept with the build (the configuration reads them).
  cp "$cles/racine.pem" "$cles/intermediaire.pem" "$cles/feuille.pem" "$publics/"
  certificat="$publics/feuille.pem"
  chaine="$publics/intermediaire.pem"
  racines="$publics/racine.pem"
  cle="$cles/feuille.key"
  # Only the leaf's key is needed from here on.
  shred -u "$cles/racine.key" "$cles/intermediaire.key"
fi

# Optimised as Debian builds its packages (-O2 -g); the programs are stripped when installed
# and their symbols kept for the -dbgsym package.
absolu() { [ -z "$1" ] || echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
cmake -S "$source_" -B "$construction" -G Ninja \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
  -DCMAKE_C_FLAGS_RELEASE="-O2 -g -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -g -DNDEBUG" \
  -DMIRUNE_VERSION_COMPLETE="$version" -DMIRUNE_SYMBOLES_DIR="$construction/symboles" \
  -DMIRUNE_WERROR="${MIRUNE_WERROR:-OFF}" -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
  -DMIRUNE_SIGNATURE_CERTIFICAT="$(absolu "$certificat")" \
  -DMIRUNE_SIGNATURE_CLE="$(absolu "$cle")" \
  -DMIRUNE_SIGNATURE_CHAINE="$(absolu "$chaine")" \
  -DMIRUNE_RACINES_DE_CONFIANCE="$(absolu "$racines")" >/dev/null
cmake --build "$construction" --target paquet-contenu
detruire_les_cles

rm -f "$construction"/mirune_*.deb "$construction"/mirune-dbgsym_*.deb
(cd "$construction" && cpack -G DEB >/dev/null)
paquet="$(ls "$construction"/mirune_*.deb)"
"$source_/packaging/paquet/paquet_des_symboles.sh" "$paquet" "$construction/symboles"
echo "$paquet"
