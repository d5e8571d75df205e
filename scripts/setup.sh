#!/usr/bin/env bash
# Installs everything a fresh Debian 12 machine needs to build and test Tockwell:
# the Debian packages (only when one is missing) and the npm packages of package.json.
# Safe to run again: it does nothing that is already done.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake pkg-config clang libclang-rt-14-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev libsqlite3-dev nlohmann-json3-dev libbrotli-dev
  # idle time: X's screen saver extension and the Wayland idle protocols
  libxss-dev libwayland-dev libwayland-bin wayland-protocols plasma-wayland-protocols
  libgtest-dev googletest libdbusmenu-glib-dev
  chromium xvfb xauth openbox webkit2gtk-driver
  python3-selenium python3-pytest python3-gi python3-pil python3-websocket gir1.2-glib-2.0
  xdotool wmctrl x11-utils imagemagick dbus dbus-x11 desktop-file-utils fonts-dejavu-core at-spi2-core
  # the faces the page names (the package recommends them) and the package checks
  fonts-inter fonts-dancingscript lintian appstream man-db
  libglib2.0-bin
  # Real desktops in the tests: a Wayland compositor with its screenshot and key
  # tools and a bar, an X11 panel with a status tray, an XEmbed system tray, and a
  # faked wall clock.
  sway swaybg grim wtype waybar xfce4-panel trayer faketime
  # Two monitors that come and go on X11: Xvfb has one output, so Xorg with
  # the dummy driver, whose outputs xrandr switches on and off.
  xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils
  # The Windows build (scripts/build-windows.sh), its installer (NSIS) and its
  # tests under wine. Its WebView2 SDK comes through the .NET SDK's dotnet,
  # which Debian does not carry.
  g++-mingw-w64-x86-64-posix wine wine64 icoutils zip nsis
)
# Node.js may come with the machine rather than from Debian; take Debian's only when none is there.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get update
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
else
  echo "setup: Debian packages already installed"
fi

if [ -f package.json ]; then
  # Never let a package fetch a browser of its own: the tests use Debian's chromium.
  export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 PUPPETEER_SKIP_DOWNLOAD=1
  if [ -f package-lock.json ]; then
    if [ -d node_modules ] && [ node_modules/.package-lock.json -nt package-lock.json ] 2>/dev/null; then
      echo "setup: node_modules up to date"
    else
      echo "setup: npm ci"
      npm ci --no-audit --no-fund
    fi
  else
    echo "setup: npm install"
    npm install --no-audit --no-fund
  fi
fi
