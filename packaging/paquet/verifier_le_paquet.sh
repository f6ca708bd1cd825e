#!/usr/bin/env bash
# Checks a Debian package made by scripts/paquet.sh:
# - exactly the expected files, every entry owned by root:root, writable by root alone,
#   programs 0755 and everything else 0644, no set-id bit;
# - the maintainer scripts;
# - no private key anywhere in it (data or control, PEM or DER);
# - both bundles are the release variant, and their signatures verify against the root
#   compiled into the package's own mirune-codesign (the same library code and roots as its
#   extension); the same bundles signed again by another authority are refused.
#
#   verifier_le_paquet.sh <paquet.deb>
set -euo pipefail
paquet="$(realpath "$1")"
scripts="$(cd "$(dirname "$0")/../../scripts" && pwd)"
t="$(mktemp -d)"
trap 'rm -rf "$t"' EXIT
echecs=0
echec() { echo "ÉCHEC : $*" >&2; echecs=$((echecs + 1)); }

application=./usr/lib/mirune/Mirune.app/Contents
extension=$application/PlugIns/MiruneFinder.appex/Contents
{
  echo ./etc/xdg/autostart/mirune.desktop
  echo ./usr/bin/finder-terminal
  echo ./usr/bin/mirune-codesign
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

# Installed and removed by dpkg in a throwaway root (its maintainer scripts acting on that
# root, DPKG_ROOT): the service enabled for every user, then nothing left but dpkg's own
# records. The root holds what the system would: the hicolor theme, systemd's user folder.
if [ "$(id -u)" -eq 0 ]; then
  systeme="$t/systeme"
  mkdir -p "$systeme/var/lib/dpkg/info" "$systeme/var/lib/dpkg/updates" "$systeme/var/log" \
           "$systeme/usr/share/icons/hicolor" "$systeme/etc/systemd/user"
  touch "$systeme/var/lib/dpkg/status"
  printf '[Icon Theme]\nName=Hicolor\nDirectories=\n' > "$systeme/usr/share/icons/hicolor/index.theme"
  inventaire() { (cd "$systeme" && find . ! -path './var/lib/dpkg/*' ! -path './var/log/*' | sort); }
  inventaire > "$t/avant"
  dpkg_() { dpkg --root="$systeme" --force-depends --force-script-chrootless "$@" >"$t/dpkg" 2>&1 ||
              echec "dpkg $* :
$(cat "$t/dpkg")"; }
  dpkg_ -i "$paquet"
  [ "$(readlink "$systeme/etc/systemd/user/default.target.wants/mirune.service")" = \
    /usr/lib/systemd/user/mirune.service ] || echec "le service n'est pas activé à l'installation"
  [ -f "$systeme/usr/share/icons/hicolor/icon-theme.cache" ] ||
    echec "le cache des icônes n'est pas mis à jour à l'installation"
  dpkg_ --purge mirune
  inventaire > "$t/apres"
  diff -u "$t/avant" "$t/apres" > "$t/ecarts" || echec "reste après la désinstallation :
$(cat "$t/ecarts")"
else
  echo "sans root : l'installation par dpkg n'est pas essayée"
fi

if [ "$echecs" -ne 0 ]; then
  echo "$echecs écart(s) dans $paquet" >&2
  exit 1
fi
echo "paquet conforme : $paquet"
