#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the workstation need,
# only those that are missing. Works as root and as a user with sudo.
set -euo pipefail
packages=(g++ cmake make pkg-config qt6-base-dev libqt6sql6-sqlite libqt6sql6-psql libqt6sql6-odbc tdsodbc
          libsqlite3-dev sqlite3 libpq-dev unixodbc-dev postgresql fonts-liberation2 fonts-dejavu-core
          qt6-translations-l10n poppler-utils qpdf xvfb xauth
          libqrencode-dev libdeflate-dev libarchive-dev libxlsxwriter-dev libexpat1-dev qt6-charts-dev libqt6opengl6-dev
          zbar-tools openbox xdotool xclip x11-utils python3 desktop-file-utils dpkg-dev faketime
          python3-openpyxl)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
