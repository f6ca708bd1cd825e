#!/bin/sh
# Runs the driver of a headless file manager session with the module loaded:
#
#   session.sh <module folder> <throwaway home> <driver> [arguments...]
#
# The file manager is named by MIRUNE_EXTENSIONS, the pkg-config module of its extension API
# (libnautilus-extension-4 when unset): it loads modules from that module's `extensiondir`
# only. A private mount namespace puts <module folder> there for this session alone (as
# root, or else in a user namespace that maps the caller to itself); where the folder does
# not exist (no module installed yet), a copy of its parent with it is put in the parent's
# place, in this namespace only. The home and XDG folders are set before the private D-Bus session
# starts, so that the services it starts (Tracker, dconf, the accessibility bus) use the
# throwaway ones. Exit status 77: the file manager cannot run here.
set -eu
modules=$1 maison=$2
shift 2
extensions=${MIRUNE_EXTENSIONS:-libnautilus-extension-4}
if [ "$extensions" = QT_PLUGIN_PATH ]; then
  # A Qt file manager (Dolphin) finds plugins in every folder of QT_PLUGIN_PATH: no mount.
  export QT_PLUGIN_PATH="$modules" MIRUNE_SESSION_ISOLEE=1 QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
  dossier=$modules
else
  dossier=$(pkg-config --variable=extensiondir "$extensions" 2>/dev/null ||
            echo /usr/lib/x86_64-linux-gnu/nautilus/extensions-4)
fi
if [ -z "${MIRUNE_SESSION_ISOLEE:-}" ]; then
  export MIRUNE_SESSION_ISOLEE=1
  isoler="unshare --mount --propagation private"
  [ "$(id -u)" -eq 0 ] || isoler="unshare --user --map-current-user --mount --propagation private"
  if ! $isoler true 2>/dev/null; then
    echo "session.sh : aucun espace de noms de montage privé ($isoler)" >&2
    exit 77
  fi
  exec $isoler -- "$0" "$modules" "$maison" "$@"
fi
if [ ! -d "$dossier" ]; then
  # No module installed yet: a copy of its parent, with the folder, takes the parent's place.
  # (Nothing broader: a mount over the folder of the system's libraries would give the
  # libraries mapped by the application other devices, and the extension would rightly
  # refuse it.)
  parent=$(dirname "$dossier")
  copie="$maison/.parent-des-modules"
  if [ ! -d "$parent" ] || ! mkdir -p "$copie" || ! cp -a "$parent/." "$copie/" ||
     ! mkdir -p "$copie/$(basename "$dossier")" || ! mount --bind "$copie" "$parent"; then
    echo "session.sh : aucun dossier « $parent » où placer « $dossier » (scripts/dependances.sh" \
         "installe un paquet qui le crée)" >&2
    exit 77
  fi
fi
if [ "$dossier" != "$modules" ] && ! mount --bind "$modules" "$dossier"; then
  echo "session.sh : impossible de placer le module dans « $dossier »" >&2
  exit 77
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
