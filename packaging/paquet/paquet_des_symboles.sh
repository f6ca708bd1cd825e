#!/usr/bin/env bash
# Makes the -dbgsym package of a package whose programs were stripped: the debug symbols
# of each of its programs, found by build id in <symboles>/usr/lib/debug/.build-id (where
# the build put them), in a package beside it, as Debian's dh_strip lays them out.
# Prints its path.
#
#   paquet_des_symboles.sh <paquet.deb> <symboles>
set -euo pipefail
paquet="$(realpath "$1")"
symboles="$2"
t="$(mktemp -d)"
trap 'rm -rf "$t"' EXIT
nom="$(dpkg-deb -f "$paquet" Package)"
version="$(dpkg-deb -f "$paquet" Version)"
architecture="$(dpkg-deb -f "$paquet" Architecture)"
dpkg-deb -x "$paquet" "$t/paquet"
racine="$t/racine"
mkdir -p "$racine/DEBIAN" "$racine/usr/share/doc"
ln -s "$nom" "$racine/usr/share/doc/$nom-dbgsym"

identifiants=()
while IFS= read -r -d '' fichier; do
  [ "$(head -c 4 "$fichier" | od -An -tx1 | tr -d ' ')" = 7f454c46 ] || continue
  identifiant="$(readelf --notes "$fichier" | sed -n 's/^ *Build ID: \([0-9a-f]*\)$/\1/p')"
  chemin="usr/lib/debug/.build-id/${identifiant:0:2}/${identifiant:2}.debug"
  if [ -z "$identifiant" ] || [ ! -f "$symboles/$chemin" ]; then
    echo "paquet_des_symboles : pas de symboles pour ${fichier#"$t"/paquet}" >&2
    exit 1
  fi
  install -D -m 0644 "$symboles/$chemin" "$racine/$chemin"
  identifiants+=("$identifiant")
done < <(find "$t/paquet" -type f -print0)
if [ ${#identifiants[@]} -eq 0 ]; then
  echo "paquet_des_symboles : aucun programme dans $paquet" >&2
  exit 1
fi

cat > "$racine/DEBIAN/control" <<FIN
Package: $nom-dbgsym
Source: $nom
Version: $version
Auto-Built-Package: debug-symbols
Architecture: $architecture
Maintainer: $(dpkg-deb -f "$paquet" Maintainer)
Installed-Size: $(du -sk --exclude=DEBIAN "$racine" | cut -f1)
Depends: $nom (= $version)
Section: debug
Priority: optional
Description: debug symbols for $nom
Build-Ids: $(printf '%s\n' "${identifiants[@]}" | sort | tr '\n' ' ' | sed 's/ $//')
FIN
(cd "$racine" && find usr -type f -print0 | sort -z | xargs -0 md5sum > DEBIAN/md5sums)
find "$racine" -type d -exec chmod 0755 {} +
chmod 0644 "$racine/DEBIAN/control" "$racine/DEBIAN/md5sums"
sortie="$(dirname "$paquet")/${nom}-dbgsym_${version}_${architecture}.deb"
dpkg-deb --root-owner-group -Zxz --build "$racine" "$sortie" >/dev/null
echo "$sortie"
