#!/usr/bin/env bash
# Installs every Debian package that Tessaroy's build, tests, benchmarks and programs need.
# Safe to run again: packages already present are left alone. Needs root (or sudo).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  clang-14 libclang-rt-14-dev clang-format
  libgtest-dev libgmock-dev googletest
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev qt6-qpa-plugins libgl-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev pulseaudio pulseaudio-utils
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly gstreamer1.0-libav
  ffmpeg mediainfo vcdimager xvfb xauth dbus dbus-x11 at-spi2-core python3-pyatspi
  mpv
  fp-utils-3.2.2 fpc-source-3.2.2 libchm-bin
  xdg-utils xchm desktop-file-utils util-linux procps acl
  qt6-wayland weston xwayland sway openbox xdotool imagemagick x11-utils
  python3-gi gir1.2-glib-2.0 libglib2.0-bin gvfs
  librsvg2-bin appstream man-db file lintian dpkg-dev jq
  debhelper mandoc autopkgtest fonts-dejavu-core shared-mime-info ccache
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: everything is installed"
  exit 0
fi

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update
"${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
