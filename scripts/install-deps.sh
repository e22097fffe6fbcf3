#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Vorlane needs.
# Works as root and through sudo; safe to run again.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  nlohmann-json3-dev libfmt-dev libsqlite3-dev sqlite3
  libsodium-dev libcurl4-openssl-dev libcpp-httplib-dev libssl-dev
  libbrotli-dev zlib1g-dev unicode-data libbz2-dev
  libargon2-dev libxlsxwriter-dev libreoffice-calc-nogui
  libgtk-3-dev libwebkit2gtk-4.1-dev
  xvfb xauth webkit2gtk-driver imagemagick xdotool xdg-utils
  libxml2-dev apache2 apache2-utils lighttpd lighttpd-mod-webdav
  fonts-noto-cjk fonts-noto-color-emoji
  poppler-utils xclip strace
  libzip-dev libexpat1-dev libfreexl-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# The build fetches the built-in securities list with npm; a Node.js that already brings
# its own npm (as some installs do) must not be replaced by Debian's.
command -v npm >/dev/null 2>&1 || missing+=(npm)
if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
