#!/bin/sh
# Runs the driver of a headless Nautilus session with the module loaded:
#
#   session.sh <module folder> <throwaway home> <driver> [arguments...]
#
# Nautilus loads modules from one fixed folder only: as root, a private mount namespace puts
# <module folder> there for this session alone; as a normal user, a library preloaded into
# Nautilus (MIRUNE_PRELOAD_NAUTILUS) has it read <module folder> instead. The home and XDG folders are set before the private D-Bus
# session starts, so that the services it starts (Tracker, dconf, the accessibility bus)
# use the throwaway ones. Exit status 77: Nautilus cannot run here, with the reason and what
# to do in one line "impossible : …" on standard output.
set -eu
modules=$1 maison=$2
shift 2
dossier=$(pkg-config --variable=extensiondir libnautilus-extension-4 2>/dev/null ||
          echo /usr/lib/x86_64-linux-gnu/nautilus/extensions-4)
if [ "$(id -u)" -ne 0 ]; then
  # A user cannot mount over that folder, and in a user namespace, where it could, the
  # system's files would show as nobody's, which the extension rightly refuses in the
  # application's mappings: Nautilus alone reads the folder as <module folder> through a
  # preloaded library (pilote.py sets it for Nautilus only).
  if [ ! -d "$dossier" ] || [ ! -f "${MIRUNE_PRELOAD_NAUTILUS:-}" ]; then
    echo "impossible : ni le dossier des modules de Nautilus (« $dossier ») ni la" \
      "bibliothèque qui en tient lieu (MIRUNE_PRELOAD_NAUTILUS) ; installez Nautilus" \
      "(scripts/dependances.sh) et construisez la cible mirune-modules-ailleurs-preload"
    exit 77
  fi
  export MIRUNE_DOSSIER_NAUTILUS="$dossier" MIRUNE_MODULES_NAUTILUS="$modules"
elif [ -z "${MIRUNE_SESSION_ISOLEE:-}" ]; then
  export MIRUNE_SESSION_ISOLEE=1
  isoler="unshare --mount --propagation private"
  if ! $isoler true 2>/dev/null; then
    # On standard output, with the driver's lines, so that the reason reaches the terminal.
    echo "impossible : aucun espace de noms de montage privé pour mettre le module dans" \
      "le dossier de Nautilus ($isoler refusé, dans un conteneur sans CAP_SYS_ADMIN ?) ;" \
      "lancez-la en utilisateur ordinaire, qui n'en a pas besoin"
    exit 77
  fi
  exec $isoler -- "$0" "$modules" "$maison" "$@"
fi
if [ "$(id -u)" -eq 0 ] && { [ ! -d "$dossier" ] || ! mount --bind "$modules" "$dossier"; }; then
  echo "impossible : le module ne peut être mis dans « $dossier », le dossier des modules" \
    "de Nautilus (absent, ou montage refusé) ; installez Nautilus (scripts/dependances.sh)," \
    "ou lancez-la en utilisateur ordinaire, qui n'a pas besoin de monter"
  exit 77
fi
mkdir -p "$maison/.local/share" "$maison/.config" "$maison/.cache" "$maison/run"
chmod 700 "$maison/run"
export HOME="$maison" XDG_DATA_HOME="$maison/.local/share" XDG_CONFIG_HOME="$maison/.config" \
  XDG_CACHE_HOME="$maison/.cache" XDG_RUNTIME_DIR="$maison/run" \
  GDK_BACKEND=x11 GSK_RENDERER=cairo GTK_A11Y=atspi NO_AT_BRIDGE=0 LANG=C.UTF-8
unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY
exec dbus-run-session -- "$@"
