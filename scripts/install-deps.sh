#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Confabo 121 need.
# The Debian package needs dpkg-dev (dpkg-shlibdeps) and file (CPack finds the programs with it);
# lintian, desktop-file-utils and shared-mime-info check the package and the installed files.
# miniupnpd-nftables (the router), nftables and iproute2 (the namespaces) make the router-lab test.
# xvfb, xauth and xdotool let the keyboard tests (tst_chatkeys, tst_readerkeys) press real keys in a
# private X server.
# The chat window's desktop notifications use QtDBus, which qt6-base-dev already brings (Qt6DBus, with
# libqt6dbus6 at run time); dbus-daemon lets the notification test run a private session bus.
# socat and openssl: bench_filetransferspeed compares a file between two windows with socat copying
# it over TLS (a self-signed certificate that openssl makes).
# tor (and its tor-gencert) lets a host be reached through Tor and a caller dial a .onion: the
# program starts its own tor as a child; the tor-lab test builds a private Tor network from it. The
# system's own tor service is never used: it is stopped and disabled right after installing.
# Idempotent: when everything is already there it only checks and returns.
set -euo pipefail

packages=(
  cmake g++ make ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-multimedia-dev libqt6opengl6-dev
  qt6-qpa-plugins qt6-image-formats-plugins
  libgl-dev libxkbcommon-dev
  libsodium-dev
  libbenchmark-dev clang libclang-rt-14-dev
  xvfb xauth xdotool poppler-utils unrtf dbus-daemon
  dpkg-dev file lintian desktop-file-utils shared-mime-info
  miniupnpd-nftables nftables iproute2
  ccache
  socat openssl
  tor
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get -o DPkg::Lock::Timeout=600 update
  $sudo apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${missing[@]}"
fi

# Debian's tor package starts a system-wide tor where services may start. Nothing here uses it, and a
# build or test machine must never be left talking to the public Tor network: stop and disable it
# when it was just installed or is found running (as Debian's user debian-tor).
just_installed_tor=0
for p in "${missing[@]}"; do [ "$p" = tor ] && just_installed_tor=1; done
if [ "$just_installed_tor" = 1 ] || pgrep -u debian-tor -x tor >/dev/null 2>&1; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  if [ -d /run/systemd/system ]; then
    $sudo systemctl disable --now tor.service >/dev/null 2>&1 || true
  else
    $sudo service tor stop >/dev/null 2>&1 || true
    $sudo update-rc.d tor disable >/dev/null 2>&1 || true
  fi
fi
