#!/usr/bin/env bash
# Runs the demo: a terminal file manager driving the extension against the reference
# desktop application. Not built yet.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "La démonstration n'est pas encore construite : il manque le processus de l'extension," >&2
echo "le Finder en terminal, l'application de référence et l'empaquetage." >&2
exit 1
