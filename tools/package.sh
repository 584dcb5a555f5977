#!/usr/bin/env bash
# Makes the Debian packages ajustecupons and ajustecupons-gendb from ./build
# (built first by tools/build.sh when there is none) and checks them with
# lintian: an error or a warning fails; notes for information are shown.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f build/CPackConfig.cmake ] || bash tools/build.sh
cd build
rm -f ./*.deb
cpack -G DEB
for deb in ./*.deb; do
  echo "== $deb"
  dpkg-deb --field "$deb" Package Version Depends
  dpkg-deb --contents "$deb"
done
echo "== lintian"
lintian --fail-on error,warning --display-info --pedantic ./*.deb
echo "lintian: no errors, no warnings"
