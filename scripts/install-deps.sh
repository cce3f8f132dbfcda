#!/usr/bin/env bash
# Installs every Debian package the project needs. Quick when all are present.
set -euo pipefail

PKGS=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-charts-dev libqt6opengl6-dev libgl1-mesa-dev
  libcurl4-openssl-dev libssl-dev
  nlohmann-json3-dev libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libcpp-httplib-dev
  xvfb xauth fonts-dejavu fonts-noto-color-emoji
  # Scripts of the twenty languages beyond Latin, Greek and Cyrillic: Devanagari, Thai,
  # Arabic and Urdu's Nastaliq (noto-core), Chinese, Japanese and Korean (noto-cjk).
  fonts-noto-core fonts-noto-cjk
  # Qt's own texts (standard buttons, "Show Details...") in the chosen language.
  qt6-translations-l10n
  xdotool imagemagick
  # A session bus and the accessibility bus (AT-SPI), for the program test that reads and
  # presses the window as a screen reader does.
  dbus-daemon at-spi2-core
  famfamfam-flag-png
  openssl tzdata locales
  # The Windows compiler, for the syntax check of the platform layer's Windows side.
  g++-mingw-w64-x86-64-posix
)

# A comma-decimal locale, so tests can prove number text ignores the process locale.
ensure_locale() {
  if ! locale -a 2>/dev/null | grep -qi '^nl_NL.utf8$'; then
    $SUDO localedef -i nl_NL -f UTF-8 nl_NL.UTF-8 >/dev/null 2>&1 || true
  fi
}

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  ensure_locale
  exit 0
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
ensure_locale
