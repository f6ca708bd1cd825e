#!/usr/bin/env bash
# Prints each test the last CTest run of a build folder skipped, one line each with the
# reason the test gave (what is missing and how to get it):
#
#   scripts/sauts.sh build/<preset>
set -euo pipefail
journal="$1/Testing/Temporary/LastTest.log"
[ -f "$journal" ] || exit 0
awk '/^[0-9]+\/[0-9]+ Testing: / { test = $3 }
     /: Skipped$/ { if ((getline raison) > 0) print "sauté : " test " : " raison }' "$journal"
