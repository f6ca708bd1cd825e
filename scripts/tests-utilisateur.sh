#!/usr/bin/env bash
# Runs the tests of a preset already built (default when none is given) as a throwaway
# normal user, made for the run and removed after it: root may enter any folder, read
# any file and mount anything, a user may not, and most people run the project as a user.
# Run as root (CI runs as root); the checkout must be readable by every user, or made so
# with --ouvrir.
set -euo pipefail
cd "$(dirname "$0")/.."
ouvrir=non
if [ "${1:-}" = --ouvrir ]; then ouvrir=oui; shift; fi
preset="${1:-default}"
construction="build/$preset"
if [ "$(id -u)" -ne 0 ]; then
  echo "tests-utilisateur : à lancer en root (il crée l'utilisateur de l'essai)" >&2
  exit 2
fi
if [ ! -f "$construction/CTestTestfile.cmake" ]; then
  echo "tests-utilisateur : « $construction » n'est pas construit (scripts/tests.sh $preset)" >&2
  exit 2
fi
utilisateur="mirune-essai-$$"
useradd --create-home --shell /bin/bash --user-group "$utilisateur"
essais="$construction/Testing"
mkdir -p "$essais"
nettoyer() {
  # Whatever the user's processes left, then the user and its home.
  pkill -KILL -u "$utilisateur" 2>/dev/null || true
  userdel --remove "$utilisateur" 2>/dev/null || true
  chown -R root:root "$essais"
}
trap nettoyer EXIT
# CI checks out wherever it likes (under /root, say): with --ouvrir, the checkout is made
# readable and its folders above it passable for the run's user, as a CI machine allows.
if [ "$ouvrir" = oui ] && ! runuser -u "$utilisateur" -- test -r "$construction/CTestTestfile.cmake"; then
  dossier="$PWD"
  while [ "$dossier" != / ]; do
    dossier=$(dirname "$dossier")
    chmod o+x "$dossier"
  done
  chmod -R o+rX "$PWD"
fi
if ! runuser -u "$utilisateur" -- test -r "$construction/CTestTestfile.cmake"; then
  echo "tests-utilisateur : « $PWD » n'est pas lisible par un autre utilisateur : copiez le" \
    "dépôt ailleurs (hors de /root) ou donnez-lui les droits de lecture (chmod -R o+rX)" >&2
  exit 2
fi
# CTest writes its logs into the build folder: that part only is the user's for the run.
chown -R "$utilisateur:" "$essais"
maison=$(getent passwd "$utilisateur" | cut -d: -f6)
lanceur=()
if [ "$preset" = tsan ]; then lanceur=(setarch "$(uname -m)" -R); fi
echo "tests du préréglage $preset en tant que « $utilisateur » (uid $(id -u "$utilisateur"))"
# The Debian package is built (a build of its own beside this one) and checked by root's run;
# the benchmarks' short runs touch no file, mode or container of the user's: root's run has them.
statut=0
runuser -u "$utilisateur" -- env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$maison" \
  USER="$utilisateur" LOGNAME="$utilisateur" LANG=C.UTF-8 TMPDIR=/tmp \
  "${lanceur[@]}" ctest --preset "$preset" --exclude-regex '^paquet_|_benchmark$' || statut=$?
scripts/sauts.sh "$construction"
exit "$statut"
