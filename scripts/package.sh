#!/usr/bin/env bash
# Makes the Debian package from an existing build (scripts/build.sh) and checks it: its control
# data, its contents, the desktop entries it carries, and lintian (no errors allowed).
#   scripts/package.sh [build folder]      the package lands in <build folder>/package/
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
out="$build/package"
rm -rf "$out"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out"
deb=$(ls "$out"/confabo121_*.deb)

echo "== $deb"
dpkg-deb -I "$deb"
contents=$(dpkg-deb -c "$deb" | awk '{ print $NF }')
echo "$contents"

fail() { echo "package check failed: $*" >&2; exit 1; }
for path in \
    ./opt/confabo121/bin/confabo ./opt/confabo121/bin/cfreader ./opt/confabo121/bin/127982071.dat \
    ./usr/share/applications/confabo.desktop ./usr/share/applications/cfreader.desktop \
    ./usr/share/icons/hicolor/32x32/apps/confabo.png ./usr/share/icons/hicolor/32x32/apps/cfreader.png \
    ./usr/share/icons/hicolor/32x32/mimetypes/application-x-confabo-log.png \
    ./usr/share/mime/packages/confabo121.xml \
    ./usr/share/doc/confabo121/copyright ./usr/share/doc/confabo121/changelog.gz; do
  grep -qxF "$path" <<<"$contents" || fail "$path is missing"
done
# Nothing lands outside the programs' folder and /usr/share.
if grep -vE '^\./(opt/(confabo121/.*)?|usr/(share/.*)?)?$' <<<"$contents"; then
  fail "files outside /opt/confabo121 and /usr/share"
fi
for field in Maintainer Section Description; do
  [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "no $field"
done
# The dependencies come from the programs themselves.
dpkg-deb -f "$deb" Depends | grep -q 'libqt6widgets6' || fail "Depends does not name the Qt libraries"

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
for program in confabo cfreader; do
  entry="$unpacked/usr/share/applications/$program.desktop"
  grep -qE "^Exec=/opt/confabo121/bin/$program( %f)?\$" "$entry" || fail "$program.desktop does not start /opt/confabo121/bin/$program"
  if command -v desktop-file-validate >/dev/null 2>&1; then
    desktop-file-validate "$entry"
  fi
done
for program in confabo cfreader; do
  # Stripped and relocated, the programs still find every library they need.
  if ldd "$unpacked/opt/confabo121/bin/$program" | grep -q 'not found'; then
    fail "$program misses a library"
  fi
done
grep -qx 'MimeType=application/x-confabo-log;' "$unpacked/usr/share/applications/cfreader.desktop" \
  || fail "cfreader.desktop does not open logs"

echo "== lintian"
lintian --fail-on error --info "$deb"
echo "package ok: $deb"
