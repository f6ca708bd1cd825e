#!/usr/bin/env bash
# Runs a program in a private network namespace whose only interface is loopback, up:
# nothing it starts can reach any other address. As root: a network namespace. As a
# normal user: a user namespace that maps the user to root (to own the network
# namespace and bring loopback up), then a nested one that maps root back to the user, so
# that the program runs under the user's own uid, with the user database's home folder.
set -euo pipefail
if [ "$(id -u)" -eq 0 ]; then
  exec unshare --net -- sh -c 'ip link set lo up && exec "$@"' reseau-isole "$@"
fi
uid="$(id -u)"
gid="$(id -g)"
exec unshare --user --map-root-user --net -- sh -c \
  'ip link set lo up && u="$0" && g="$1" && shift &&
   exec unshare --user --map-user="$u" --map-group="$g" -- "$@"' \
  "$uid" "$gid" "$@"
