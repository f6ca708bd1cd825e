#!/usr/bin/env bash
# Checks each program's manual page against what the program itself says with --help:
# every option the page names exists in the help, and every option of the help is in the
# page. Options are the words that start with - or -- (after troff's \- is read as -).
#
#   verifier_les_pages_de_manuel.sh <page.1> <programme> [<page.1> <programme>]...
set -euo pipefail
if [ $# -eq 0 ] || [ $(($# % 2)) -ne 0 ]; then
  echo "usage : verifier_les_pages_de_manuel.sh <page.1> <programme>..." >&2
  exit 2
fi
options() {  # the options named in standard input, one a line, sorted
  sed 's/\\-/-/g' | grep -oE '(^|[][ "(,|])--?[A-Za-z][A-Za-z0-9-]*' |
    sed -E 's/^[^-]+//' | sort -u
}
echecs=0
while [ $# -gt 0 ]; do
  page="$1" programme="$2"
  shift 2
  nom="$(basename "$programme")"
  avant=$echecs
  if ! aide="$("$programme" --help)"; then
    echo "ÉCHEC : $nom --help ne réussit pas" >&2
    echecs=$((echecs + 1))
    continue
  fi
  documentees="$(options < "$page")"
  existantes="$(options <<< "$aide")"
  if [ -z "$documentees" ]; then
    echo "ÉCHEC : $page ne nomme aucune option" >&2
    echecs=$((echecs + 1))
  fi
  for option in $documentees; do
    if ! grep -qxF -- "$option" <<< "$existantes"; then
      echo "ÉCHEC : $page documente $option, que $nom --help ne connaît pas" >&2
      echecs=$((echecs + 1))
    fi
  done
  for option in $existantes; do
    if ! grep -qxF -- "$option" <<< "$documentees"; then
      echo "ÉCHEC : $nom --help donne $option, que $page ne documente pas" >&2
      echecs=$((echecs + 1))
    fi
  done
  if [ "$echecs" -eq "$avant" ]; then
    echo "$nom : $(wc -w <<< "$documentees") option(s), les mêmes dans $page et dans --help"
  fi
done
[ "$echecs" -eq 0 ]
