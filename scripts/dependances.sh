#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with, when they are missing.
set -euo pipefail
paquets=(
  cmake ninja-build pkg-config g++ clang libclang-rt-14-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libsimdjson-dev libicu-dev libplist-dev libspng-dev libsystemd-dev libssl-dev openssl
  # The Nautilus host: its module's headers, and Nautilus itself under Xvfb for its
  # end-to-end test (a private D-Bus session, the accessibility tree, screenshots).
  libnautilus-extension-dev nautilus xvfb dbus dbus-x11 at-spi2-core python3-pyatspi
  imagemagick x11-utils xdotool
  # The Nemo (Cinnamon) and Caja (MATE) hosts: their modules' headers, and each file manager
  # itself for its end-to-end test, run the same way as Nautilus. Caja's packages leave its
  # extensions folder to the extensions: the smallest one (caja-wallpaper) makes it, so that
  # the test can put the module there.
  libnemo-extension-dev nemo libcaja-extension-dev caja caja-wallpaper
  # The Dolphin (KDE) host: KIO's plugin interfaces (KF5, built with Qt 5 and KDE's CMake
  # modules), and Dolphin itself for its end-to-end test with the icon theme it draws from.
  libkf5kio-dev extra-cmake-modules qtbase5-dev dolphin breeze-icon-theme
  # The Debian package: its dependencies found by dpkg-shlibdeps, its menu entries and the
  # whole package checked (lintian).
  dpkg-dev desktop-file-utils lintian
  # The peer check's attack tests: a FUSE file system of the user that lies about owners
  # and bytes (libfuse, and fusermount3 to mount it as a normal user).
  libfuse3-dev fuse3
  # The application's Syncthing source: its HTTP client and XML reader, and Syncthing
  # itself with the namespace tools for the end-to-end test of two real instances.
  libcurl4-openssl-dev libpugixml-dev syncthing iproute2 util-linux
)
manquants=()
for p in "${paquets[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || manquants+=("$p")
done
[ ${#manquants[@]} -eq 0 ] && exit 0
echo "installation : ${manquants[*]}"
sudo_=""
[ "$(id -u)" -eq 0 ] || sudo_="sudo"
export DEBIAN_FRONTEND=noninteractive
# Another install may hold dpkg's lock (several checkouts of the project on one machine):
# wait for it rather than fail.
attente=(-o DPkg::Lock::Timeout=900)
$sudo_ apt-get "${attente[@]}" update -qq
$sudo_ apt-get "${attente[@]}" install -y -qq --no-install-recommends "${manquants[@]}"
