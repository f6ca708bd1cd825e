#!/bin/sh
# Runs the driver of a headless file manager session with the module loaded:
#
#   session.sh <module folder> <throwaway home> <driver> [arguments...]
#
# The file manager is named by MIRUNE_EXTENSIONS, the pkg-config module of its extension API
# (libnautilus-extension-4 when unset): it loads modules from that module's `extensiondir`
# only (QT_PLUGIN_PATH names Dolphin, which finds <module folder> through that variable:
# nothing to mount, as root or not). As root, a private mount namespace puts <module folder>
# there for this session alone; where the folder does not exist (no module installed yet),
# a copy of its parent with it is put in the parent's place, in this namespace only. As a
# normal user, a library preloaded into the file manager (MIRUNE_PRELOAD_MODULES,
# modules_ailleurs_preload.cc) has it read <module folder> instead. The home and XDG folders
# are set before the private D-Bus session starts, so that the services it starts (Tracker,
# dconf, the accessibility bus) use the throwaway ones. Exit status 77: the file manager
# cannot run here, with the reason and what to do in one line "impossible : …" on standard
# output.
set -eu
modules=$1 maison=$2
shift 2
extensions=${MIRUNE_EXTENSIONS:-libnautilus-extension-4}
if [ "$extensions" = QT_PLUGIN_PATH ]; then
  # A Qt file manager (Dolphin) finds plugins in every folder of QT_PLUGIN_PATH. Its
  # accessibility bridge stays off without a screen reader unless told otherwise.
  export QT_PLUGIN_PATH="$modules" QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
  dossier=
else
  dossier=$(pkg-config --variable=extensiondir "$extensions" 2>/dev/null ||
            echo /usr/lib/x86_64-linux-gnu/nautilus/extensions-4)
fi
if [ -z "$dossier" ]; then
  :
elif [ "$(id -u)" -ne 0 ]; then
  # A user cannot mount over that folder, and in a user namespace, where it could, the
  # system's files would show as nobody's, which the extension rightly refuses in the
  # application's mappings: the file manager alone reads the folder as <module folder>
  # through a preloaded library (pilote.py sets it for the file manager only).
  if [ ! -f "${MIRUNE_PRELOAD_MODULES:-}" ]; then
    echo "impossible : la bibliothèque qui fait lire au gestionnaire de fichiers ses modules" \
      "ailleurs manque (« ${MIRUNE_PRELOAD_MODULES:-} ») ; construisez la cible" \
      "mirune-modules-ailleurs-preload, ou lancez-la en root"
    exit 77
  fi
  export MIRUNE_DOSSIER_DES_MODULES="$dossier" MIRUNE_MODULES_AILLEURS="$modules"
elif [ -z "${MIRUNE_SESSION_ISOLEE:-}" ]; then
  export MIRUNE_SESSION_ISOLEE=1
  isoler="unshare --mount --propagation private"
  if ! $isoler true 2>/dev/null; then
    # On standard output, with the driver's lines, so that the reason reaches the terminal.
    echo "impossible : aucun espace de noms de montage privé pour mettre le module dans" \
      "le dossier des modules ($isoler refusé, dans un conteneur sans CAP_SYS_ADMIN ?) ;" \
      "lancez-la en utilisateur ordinaire, qui n'en a pas besoin"
    exit 77
  fi
  exec $isoler -- "$0" "$modules" "$maison" "$@"
else
  if [ ! -d "$dossier" ]; then
    # No module installed yet: a copy of its parent, with the folder, takes the parent's
    # place. (Nothing broader: a mount over the folder of the system's libraries would give
    # the libraries mapped by the application other devices, and the extension would
    # rightly refuse it.)
    parent=$(dirname "$dossier")
    copie="$maison/.parent-des-modules"
    if [ ! -d "$parent" ] || ! mkdir -p "$copie" || ! cp -a "$parent/." "$copie/" ||
       ! mkdir -p "$copie/$(basename "$dossier")" || ! mount --bind "$copie" "$parent"; then
      echo "impossible : aucun dossier « $parent » où placer « $dossier » ; installez le" \
        "gestionnaire de fichiers (scripts/dependances.sh)"
      exit 77
    fi
  fi
  if ! mount --bind "$modules" "$dossier"; then
    echo "impossible : le module ne peut être mis dans « $dossier », le dossier des modules" \
      "(montage refusé) ; lancez-la en utilisateur ordinaire, qui n'a pas besoin de monter"
    exit 77
  fi
fi
mkdir -p "$maison/.local/share" "$maison/.config" "$maison/.cache" "$maison/run"
chmod 700 "$maison/run"
export HOME="$maison" XDG_DATA_HOME="$maison/.local/share" XDG_CONFIG_HOME="$maison/.config" \
  XDG_CACHE_HOME="$maison/.cache" XDG_RUNTIME_DIR="$maison/run" \
  GDK_BACKEND=x11 GSK_RENDERER=cairo GTK_A11Y=atspi NO_AT_BRIDGE=0 LANG=C.UTF-8
unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY
# Set at all (even to 0), it keeps the accessibility registry from hearing of Qt programs.
[ "$extensions" != QT_PLUGIN_PATH ] || unset NO_AT_BRIDGE
exec dbus-run-session -- "$@"
