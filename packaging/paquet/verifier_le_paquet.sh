#!/usr/bin/env bash
# Checks the Debian packages made by scripts/paquet.sh (mirune and mirune-dbgsym):
# - lintian: no error, no warning on either;
# - a version that grows with the commits, the same for both;
# - exactly the expected files, every entry owned by root:root, writable by root alone,
#   programs 0755 and everything else 0644, no set-id bit; a manual page for every
#   program in /usr/bin; every program stripped, its symbols in mirune-dbgsym;
# - the maintainer scripts and the conffile;
# - no private key anywhere in it (data or control, PEM or DER);
# - both bundles are the release variant, and their signatures verify against the root
#   compiled into the package's own mirune-codesign (the same library code and roots as its
#   extension); the same bundles signed again by another authority are refused.
#
#   verifier_le_paquet.sh <dossier de construction>
set -euo pipefail
scripts="$(cd "$(dirname "$0")/../../scripts" && pwd)"
t="$(mktemp -d)"
trap 'rm -rf "$t"' EXIT
echecs=0
echec() { echo "ÉCHEC : $*" >&2; echecs=$((echecs + 1)); }
unique() {  # the one file of that pattern
  local trouves=("$1"/$2)
  if [ ${#trouves[@]} -ne 1 ] || [ ! -f "${trouves[0]}" ]; then
    echo "pas un seul $2 dans $1" >&2
    exit 1
  fi
  realpath "${trouves[0]}"
}
paquet="$(unique "$1" "mirune_*.deb")"
symboles="$(unique "$1" "mirune-dbgsym_*.deb")"

echo "lintian :"
if ! lintian --fail-on error,warning --tag-display-limit 0 "$paquet" "$symboles"; then
  echec "lintian trouve des erreurs ou des avertissements"
fi
version="$(dpkg-deb -f "$paquet" Version)"
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+(\+git[0-9]+\.g[0-9a-f]+)?$ ]] ||
  echec "version « $version » : ni une version ni version+git<commits>.g<commit>"
[ "$(dpkg-deb -f "$symboles" Version)" = "$version" ] ||
  echec "mirune-dbgsym n'a pas la version de mirune"

application=./usr/lib/mirune/Mirune.app/Contents
extension=$application/PlugIns/MiruneFinder.appex/Contents
{
  echo ./etc/xdg/autostart/mirune.desktop
  for programme in finder-terminal mirune-codesign; do
    echo "./usr/bin/$programme"
    echo "./usr/share/man/man1/$programme.1.gz"
  done
  echo ./usr/share/doc/mirune/copyright
  echo ./usr/share/doc/mirune/changelog.gz
  for bundle in "$application" "$extension"; do
    echo "$bundle/Entitlements.plist"
    echo "$bundle/Info.plist"
    echo "$bundle/_CodeSignature/CodeDirectory"
    echo "$bundle/_CodeSignature/CodeSignature"
  done
  echo "$application/MacOS/Mirune"
  echo "$extension/MacOS/MiruneFinder"
  for pastille in a-jour en-cours en-attente a-vous arretee; do
    for taille in 32 64 128 320; do
      echo "$extension/Resources/pastille-$pastille-$taille.png"
    done
    for taille in 32 64 128; do
      echo "./usr/share/icons/hicolor/${taille}x$taille/emblems/emblem-mirune-$pastille.png"
    done
  done
  echo ./usr/lib/systemd/user/mirune.service
  echo "./usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/nautilus/extensions-4/libmirune-nautilus.so"
  echo ./usr/share/applications/mirune.desktop
  echo ./usr/share/doc/mirune/README.md
} | sort > "$t/attendus"

dpkg-deb -c "$paquet" > "$t/liste"
awk '$1 !~ /^d/ {print $6}' "$t/liste" | sort > "$t/fichiers"
diff -u "$t/attendus" "$t/fichiers" > "$t/ecarts" || echec "fichiers du paquet :
$(cat "$t/ecarts")"
while read -r mode proprietaire _ _ _ chemin _; do
  [ "$proprietaire" = root/root ] || echec "$chemin : à $proprietaire, pas à root/root"
  case "$mode:$chemin" in
    d*) attendu=drwxr-xr-x ;;
    *:./usr/bin/* | *:*/MacOS/*) attendu=-rwxr-xr-x ;;
    *) attendu=-rw-r--r-- ;;
  esac
  [ "$mode" = "$attendu" ] || echec "$chemin : mode $mode, $attendu attendu"
done < "$t/liste"

mkdir "$t/racine" "$t/controle"
dpkg-deb -x "$paquet" "$t/racine"
dpkg-deb -e "$paquet" "$t/controle"
for script in postinst prerm postrm; do
  [ -x "$t/controle/$script" ] || echec "pas de script $script"
done
[ "$(cat "$t/controle/conffiles" 2>/dev/null)" = /etc/xdg/autostart/mirune.desktop ] ||
  echec "l'entrée de démarrage n'est pas le seul fichier de configuration"
for programme in "$t"/racine/usr/bin/*; do
  [ -f "$t/racine/usr/share/man/man1/$(basename "$programme").1.gz" ] ||
    echec "pas de page de manuel pour $(basename "$programme")"
done
zcat "$t/racine/usr/share/doc/mirune/changelog.gz" | head -1 | grep -qF "mirune ($version)" ||
  echec "le changelog ne commence pas par la version du paquet"

# Stripped programs, each with its symbols in mirune-dbgsym, under its build id.
mkdir "$t/symboles"
dpkg-deb -x "$symboles" "$t/symboles"
while IFS= read -r -d '' fichier; do
  [ "$(head -c 4 "$fichier" | od -An -tx1 | tr -d ' ')" = 7f454c46 ] || continue
  nom="${fichier#"$t"/racine}"
  if readelf -S "$fichier" | grep -qE ' \.(debug_info|symtab) '; then
    echec "$nom n'est pas dépouillé"
  fi
  identifiant="$(readelf --notes "$fichier" | sed -n 's/^ *Build ID: \([0-9a-f]*\)$/\1/p')"
  debogage="$t/symboles/usr/lib/debug/.build-id/${identifiant:0:2}/${identifiant:2}.debug"
  if [ -z "$identifiant" ] || ! readelf -S "$debogage" 2>/dev/null | grep -q ' \.debug_info '; then
    echec "pas de symboles de $nom dans mirune-dbgsym"
  fi
done < <(find "$t/racine" -type f -print0)
[ "$(dpkg-deb -f "$paquet" Package)" = mirune ] || echec "le paquet ne s'appelle pas mirune"
for entree in usr/share/applications/mirune.desktop etc/xdg/autostart/mirune.desktop; do
  desktop-file-validate "$t/racine/$entree" > "$t/validation" 2>&1 ||
    echec "$entree :
$(cat "$t/validation")"
done

# A private key, in PEM or in DER, in any file.
while IFS= read -r -d '' fichier; do
  if grep -q "PRIVATE KEY" "$fichier" ||
     openssl pkey -in "$fichier" -inform DER -noout 2>/dev/null; then
    echec "clé privée dans ${fichier#"$t"/}"
  fi
done < <(find "$t/racine" "$t/controle" -type f -print0)

codesign="$t/racine/usr/bin/mirune-codesign"
installee="$t/racine/usr/lib/mirune/Mirune.app"
exigence() {
  echo "identifier \"$1\" and anchor apple generic" \
       "and certificate 1[field.1.2.840.113635.100.6.2.6]" \
       "and certificate leaf[field.1.2.840.113635.100.6.1.13]" \
       "and certificate leaf[subject.OU] = \"M1RUNE4F7Q\""
}
verifier() {  # <bundle> <identifiant> [autres arguments de verify]
  "$codesign" verify --requirement "$(exigence "$2")" "${@:3}" "$1" >/dev/null 2>&1
}
verifier "$installee" cloud.mirune.bureau ||
  echec "la signature de Mirune.app ne tient pas avec la racine du paquet"
verifier "$installee/Contents/PlugIns/MiruneFinder.appex" cloud.mirune.bureau.finder ||
  echec "la signature de l'extension ne tient pas avec la racine du paquet"

# Signed again by another authority: sound signatures, refused by the package's trust.
mkdir -m 700 "$t/autre"
"$scripts/autorite-jetable.sh" "$t/autre"
cp -a "$installee" "$t/autre/Mirune.app"
for bundle in "$t/autre/Mirune.app/Contents/PlugIns/MiruneFinder.appex" "$t/autre/Mirune.app"; do
  "$codesign" sign --cert "$t/autre/feuille.pem" --key "$t/autre/feuille.key" \
    --chain "$t/autre/intermediaire.pem" "$bundle" >/dev/null
done
verifier "$t/autre/Mirune.app" cloud.mirune.bureau --trusted-roots "$t/autre/racine.pem" ||
  echec "la signature par une autre autorité ne tient pas, même avec sa racine"
if verifier "$t/autre/Mirune.app" cloud.mirune.bureau; then
  echec "une application signée par une autre autorité est acceptée"
fi

# Installed, upgraded, removed and purged by dpkg in a throwaway root (its maintainer
# scripts acting on that root, DPKG_ROOT). The root holds what the system would: the
# hicolor theme, systemd's user folder, a user's synced folder and group container.
# A later and an earlier version are the same package with another version.
if [ "$(id -u)" -eq 0 ]; then
  autre_version() {  # <version> <sortie.deb>
    rm -rf "$t/refait"
    dpkg-deb -R "$paquet" "$t/refait"
    sed -i "s/^Version: .*/Version: $1/" "$t/refait/DEBIAN/control"
    dpkg-deb --root-owner-group -b "$t/refait" "$2" >/dev/null
  }
  autre_version "$version+1" "$t/suivant.deb"
  autre_version "0.9" "$t/precedent.deb"
  systeme="$t/systeme"
  mkdir -p "$systeme/var/lib/dpkg/info" "$systeme/var/lib/dpkg/updates" "$systeme/var/log" \
           "$systeme/var/lib/systemd" \
           "$systeme/usr/share/icons/hicolor" "$systeme/etc/systemd/user"
  touch "$systeme/var/lib/dpkg/status"
  printf '[Icon Theme]\nName=Hicolor\nDirectories=\n' > "$systeme/usr/share/icons/hicolor/index.theme"
  conteneur="$systeme/home/u/.local/share/group-containers/M1RUNE4F7Q.cloud.mirune.bureau"
  mkdir -p "$systeme/home/u/Mirune" "$conteneur"
  echo '{"v":1,"racines":["/home/u/Mirune"]}' > "$conteneur/racines.json"
  inventaire() { (cd "$systeme" && find . ! -path './var/lib/dpkg/*' ! -path './var/log/*' | sort); }
  inventaire > "$t/avant"
  dpkg_() { dpkg --root="$systeme" --force-depends --force-script-chrootless "$@" >"$t/dpkg" 2>&1; }
  attendu() {  # <ce qui est attendu> <dpkg arguments>...
    local quoi="$1"
    shift
    dpkg_ "$@" || echec "dpkg $* : $quoi
$(cat "$t/dpkg")"
  }
  etat() { dpkg-query --admindir="$systeme/var/lib/dpkg" -W -f='${Version} ${db:Status-Abbrev}' mirune 2>/dev/null || true; }
  lien="$systeme/etc/systemd/user/default.target.wants/mirune.service"

  attendu "installation" -i "$paquet"
  [ "$(readlink "$lien")" = /usr/lib/systemd/user/mirune.service ] ||
    echec "le service n'est pas activé à l'installation"
  [ -f "$systeme/usr/share/icons/hicolor/icon-theme.cache" ] ||
    echec "le cache des icônes n'est pas mis à jour à l'installation"
  attendu "mise à jour" -i "$t/suivant.deb"
  [ "$(etat)" = "$version+1 ii " ] || echec "après la mise à jour : $(etat)"
  [ "$(readlink "$lien")" = /usr/lib/systemd/user/mirune.service ] ||
    echec "le service n'est plus activé après la mise à jour"
  # dpkg skips a refused package and says so, with status 0; apt refuses unless
  # --allow-downgrades.
  dpkg_ --refuse-downgrade -i "$t/precedent.deb" || true
  grep -q "will not downgrade" "$t/dpkg" && [ "$(etat)" = "$version+1 ii " ] ||
    echec "une version antérieure s'installe sans qu'on le demande : $(etat)"
  attendu "retour à la version antérieure demandé" -i "$t/precedent.deb"
  [ "$(etat)" = "0.9 ii " ] || echec "après le retour demandé à la version antérieure : $(etat)"

  # Removal: the package's files go, its configuration stays, the user's files too.
  attendu "désinstallation" --remove mirune
  [ "$(etat)" = "0.9 rc " ] || echec "après la désinstallation : $(etat)"
  [ ! -e "$systeme/usr/lib/mirune" ] || echec "l'application reste après la désinstallation"
  [ -f "$systeme/etc/xdg/autostart/mirune.desktop" ] ||
    echec "la désinstallation enlève le fichier de configuration"
  [ -f "$conteneur/racines.json" ] && [ -d "$systeme/home/u/Mirune" ] ||
    echec "la désinstallation enlève des fichiers de l'utilisateur"
  # Purge: nothing left of what the package made, the user's files untouched.
  attendu "purge" --purge mirune
  inventaire > "$t/apres"
  diff -u "$t/avant" "$t/apres" > "$t/ecarts" || echec "reste après la purge :
$(cat "$t/ecarts")"
else
  echo "sans root : l'installation par dpkg n'est pas essayée"
fi

if [ "$echecs" -ne 0 ]; then
  echo "$echecs écart(s) dans $paquet" >&2
  exit 1
fi
echo "paquets conformes : $paquet $symboles"
