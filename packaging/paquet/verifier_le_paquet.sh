#!/usr/bin/env bash
# Checks the Debian packages made by scripts/paquet.sh (mirune, one package per file
# manager whose module the build made, each with its -dbgsym):
# - lintian: no error, no warning on any;
# - a version that grows with the commits, the same for all;
# - exactly the expected files, every entry owned by root:root, writable by root alone,
#   programs 0755 and everything else 0644, no set-id bit; a manual page for every
#   program in /usr/bin; every program stripped, its symbols in its package's -dbgsym;
# - every program built hardened as Debian's packages are: read-only relocations bound at
#   once, executables position-independent, every compiled unit with the strong stack
#   protector and optimised (which _FORTIFY_SOURCE needs), protected libc calls in use;
# - each file manager's package depends on mirune of its exact version and on the file
#   manager's own package; mirune-nautilus takes its module over from an older mirune;
# - the maintainer scripts and the conffile;
# - no private key anywhere in it (data or control, PEM or DER);
# - both bundles are the release variant, and their signatures verify against the root
#   compiled into the package's own mirune-codesign (the same library code and roots as its
#   extension); the same bundles signed again by another authority are refused.
#
#   verifier_le_paquet.sh <dossier de construction>
set -euo pipefail
# Under pipefail, "| grep -q" fails when grep stops reading at the first match and the
# command before it dies of SIGPIPE: every pipe into grep here reads its input to the end.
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
# The file managers whose module the build made: Nautilus, Nemo and Caja always (their
# headers are among the project's dependencies), Dolphin where KF5's KIO was found.
gestionnaires=(nautilus nemo caja)
if grep -q '^MIRUNE_GREFFONS_DOLPHIN:' "$1/CMakeCache.txt"; then
  gestionnaires+=(dolphin)
fi
declare -A paquets_de symboles_de
for gestionnaire in "${gestionnaires[@]}"; do
  paquets_de[$gestionnaire]="$(unique "$1" "mirune-${gestionnaire}_*.deb")"
  symboles_de[$gestionnaire]="$(unique "$1" "mirune-$gestionnaire-dbgsym_*.deb")"
done
tous=("$paquet" "$symboles" "${paquets_de[@]}" "${symboles_de[@]}")
autres=("$1"/mirune*.deb)
[ ${#autres[@]} -eq ${#tous[@]} ] || echec "paquets en trop : ${autres[*]}"

echo "lintian :"
if ! lintian --fail-on error,warning --tag-display-limit 0 "${tous[@]}"; then
  echec "lintian trouve des erreurs ou des avertissements"
fi
version="$(dpkg-deb -f "$paquet" Version)"
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+(\+git[0-9]+\.g[0-9a-f]+)?$ ]] ||
  echec "version « $version » : ni une version ni version+git<commits>.g<commit>"
for autre in "${tous[@]}"; do
  [ "$(dpkg-deb -f "$autre" Version)" = "$version" ] ||
    echec "$(basename "$autre") n'a pas la version de mirune"
done

# Each file manager's package: its module, mirune's documentation, the right dependencies.
multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
modules_nautilus="./usr/lib/$multiarch/nautilus/extensions-4/libmirune-nautilus.so"
modules_nemo="./usr/lib/$multiarch/nemo/extensions-3.0/libmirune-nemo.so"
modules_caja="./usr/lib/$multiarch/caja/extensions-2.0/libmirune-caja.so"
modules_dolphin="./usr/lib/$multiarch/mirune/libmirune-dolphin.so
./usr/lib/$multiarch/qt5/plugins/kf5/kfileitemaction/mirune-dolphin-menu.so
./usr/lib/$multiarch/qt5/plugins/kf5/overlayicon/mirune-dolphin-pastilles.so"
for gestionnaire in "${gestionnaires[@]}"; do
  deb="${paquets_de[$gestionnaire]}"
  modules="modules_$gestionnaire"
  dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort > "$t/fichiers"
  { echo "${!modules}"; echo "./usr/share/doc/mirune-$gestionnaire"; } | sort > "$t/attendus"
  diff -u "$t/attendus" "$t/fichiers" > "$t/ecarts" || echec "fichiers de mirune-$gestionnaire :
$(cat "$t/ecarts")"
  dpkg-deb -c "$deb" | grep " ./usr/share/doc/mirune-$gestionnaire -> mirune$" >/dev/null ||
    echec "mirune-$gestionnaire : sa documentation n'est pas celle de mirune"
  [ "$(dpkg-deb -f "$deb" Package)" = "mirune-$gestionnaire" ] ||
    echec "$(basename "$deb") ne s'appelle pas mirune-$gestionnaire"
  dependances="$(dpkg-deb -f "$deb" Depends | tr -d ' ' | tr ',' '\n')"
  for dependance in "mirune(=$version)" "$gestionnaire"; do
    grep -qxF "$dependance" <<<"$dependances" ||
      echec "mirune-$gestionnaire ne dépend pas de $dependance : $(dpkg-deb -f "$deb" Depends)"
  done
done
for champ in Replaces Breaks; do
  [ "$(dpkg-deb -f "${paquets_de[nautilus]}" "$champ")" = "mirune (<< $version)" ] ||
    echec "mirune-nautilus : $champ n'est pas « mirune (<< $version) »"
done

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
  echo ./usr/share/applications/mirune.desktop
  echo ./usr/share/doc/mirune/README.md
} | sort > "$t/attendus"

dpkg-deb -c "$paquet" > "$t/liste"
awk '$1 !~ /^d/ {print $6}' "$t/liste" | sort > "$t/fichiers"
diff -u "$t/attendus" "$t/fichiers" > "$t/ecarts" || echec "fichiers du paquet :
$(cat "$t/ecarts")"
for deb in "$paquet" "${paquets_de[@]}"; do
  dpkg-deb -c "$deb"
done > "$t/liste"
while read -r mode proprietaire _ _ _ chemin _; do
  [ "$proprietaire" = root/root ] || echec "$chemin : à $proprietaire, pas à root/root"
  case "$mode:$chemin" in
    d*) attendu=drwxr-xr-x ;;
    *:./usr/share/doc/mirune-*) attendu=lrwxrwxrwx ;;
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
zcat "$t/racine/usr/share/doc/mirune/changelog.gz" | sed -n 1p | grep -F "mirune ($version)" >/dev/null ||
  echec "le changelog ne commence pas par la version du paquet"

# Stripped programs, each with its symbols in its package's -dbgsym, under its build id;
# each hardened.
protegees=0
verifier_les_programmes() {  # <paquet.deb> <paquet-dbgsym.deb>
  rm -rf "$t/programmes" "$t/symboles"
  mkdir "$t/programmes" "$t/symboles"
  dpkg-deb -x "$1" "$t/programmes"
  dpkg-deb -x "$2" "$t/symboles"
  local fichier nom identifiant debogage
  while IFS= read -r -d '' fichier; do
    [ "$(head -c 4 "$fichier" | od -An -tx1 | tr -d ' ')" = 7f454c46 ] || continue
    nom="${fichier#"$t"/programmes}"
    if readelf -S "$fichier" | grep -E ' \.(debug_info|symtab) ' >/dev/null; then
      echec "$nom n'est pas dépouillé"
    fi
    identifiant="$(readelf --notes "$fichier" | sed -n 's/^ *Build ID: \([0-9a-f]*\)$/\1/p')"
    debogage="$t/symboles/usr/lib/debug/.build-id/${identifiant:0:2}/${identifiant:2}.debug"
    if [ -z "$identifiant" ] || ! readelf -S "$debogage" 2>/dev/null | grep ' \.debug_info ' >/dev/null; then
      echec "pas de symboles de $nom dans $(basename "$2")"
      continue
    fi
    readelf -lW "$fichier" | grep ' GNU_RELRO ' >/dev/null || echec "$nom : pas de relocations en lecture seule (relro)"
    readelf -dW "$fichier" | grep -E '\(BIND_NOW\)|\(FLAGS_1\).* NOW' >/dev/null ||
      echec "$nom : relocations non liées au chargement (-z now)"
    if readelf -lW "$fichier" | grep ' INTERP ' >/dev/null; then
      readelf -dW "$fichier" | grep -E '\(FLAGS_1\).* PIE' >/dev/null || echec "$nom : exécutable non PIE"
    fi
    # Each unit compiled by GCC, as its debug information records the options.
    readelf --debug-dump=info "$debogage" 2>/dev/null |
      sed -n 's/.*DW_AT_producer.*: \(GNU C.*\)$/\1/p' | sort -u > "$t/producteurs"
    [ -s "$t/producteurs" ] || echec "$nom : aucune unité compilée dans ses symboles"
    awk '!/-fstack-protector-strong/ || !/ -O2/' "$t/producteurs" > "$t/faibles"
    [ ! -s "$t/faibles" ] || echec "$nom : des unités compilées sans -fstack-protector-strong ou sans -O2 :
$(head -3 "$t/faibles")"
    if readelf --dyn-syms -W "$fichier" | grep -E ' __[a-z_]+_chk(@|$)' >/dev/null; then
      protegees=$((protegees + 1))
    fi
  done < <(find "$t/programmes" -type f -print0)
}
verifier_les_programmes "$paquet" "$symboles"
for gestionnaire in "${gestionnaires[@]}"; do
  verifier_les_programmes "${paquets_de[$gestionnaire]}" "${symboles_de[$gestionnaire]}"
done
# _FORTIFY_SOURCE leaves no mark on a unit; the checked libc calls it puts in place do.
[ "$protegees" -gt 0 ] || echec "aucun appel protégé de la libc (_FORTIFY_SOURCE) dans les programmes"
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
# A later and an earlier version are the same package with another version; the older
# package of one piece, mirune with the Nautilus module in it, is mirune and
# mirune-nautilus made into one.
if [ "$(id -u)" -eq 0 ]; then
  rm -rf "$t/unique"
  dpkg-deb -R "$paquet" "$t/unique"
  dpkg-deb -x "${paquets_de[nautilus]}" "$t/unique"
  rm "$t/unique/usr/share/doc/mirune-nautilus"
  sed -i "s/^Version: .*/Version: 0.8/; /^Recommends:/d" "$t/unique/DEBIAN/control"
  (cd "$t/unique" && find usr etc -type f -print0 | sort -z | xargs -0 md5sum > DEBIAN/md5sums)
  dpkg-deb --root-owner-group -b "$t/unique" "$t/unique.deb" >/dev/null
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
  etat() {  # [paquet]
    dpkg-query --admindir="$systeme/var/lib/dpkg" -W -f='${Version} ${db:Status-Abbrev}' \
      "${1:-mirune}" 2>/dev/null || true
  }
  lien="$systeme/etc/systemd/user/default.target.wants/mirune.service"

  # From the package of one piece to mirune and one package per file manager, in the order
  # that needs mirune-nautilus to take its module over from the older mirune (apt may
  # choose it: it deconfigures what a package being unpacked breaks).
  attendu "installation du paquet d'un seul tenant" -i "$t/unique.deb"
  attendu "installation des paquets séparés" --auto-deconfigure -i "${paquets_de[@]}" "$paquet"
  for gestionnaire in "${gestionnaires[@]}"; do
    [ "$(etat "mirune-$gestionnaire")" = "$version ii " ] ||
      echec "mirune-$gestionnaire après l'installation : $(etat "mirune-$gestionnaire")"
    modules="modules_$gestionnaire"
    while IFS= read -r module; do
      [ -f "$systeme/$module" ] || echec "${module#.} manque après l'installation"
      proprietaire="$(dpkg-query --admindir="$systeme/var/lib/dpkg" -S "${module#.}" 2>/dev/null |
                     cut -d: -f1)"
      [ "$proprietaire" = "mirune-$gestionnaire" ] ||
        echec "${module#.} est à « $proprietaire », pas à mirune-$gestionnaire"
    done <<<"${!modules}"
  done
  [ "$(etat)" = "$version ii " ] || echec "mirune après l'installation : $(etat)"
  # Each file manager's package goes with its module, mirune staying (the versions of
  # mirune below are the same package with another version: they would break
  # mirune-nautilus, which depends on this one).
  for gestionnaire in "${gestionnaires[@]}"; do
    attendu "purge de mirune-$gestionnaire" --purge "mirune-$gestionnaire"
    modules="modules_$gestionnaire"
    while IFS= read -r module; do
      [ ! -e "$systeme/$module" ] || echec "${module#.} reste après la purge de mirune-$gestionnaire"
    done <<<"${!modules}"
  done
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
echo "paquets conformes : ${tous[*]}"
