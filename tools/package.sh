#!/usr/bin/env bash
# Makes the Debian packages ajustecupons and ajustecupons-gendb and checks
# them with lintian: an error, a warning or a hardening tag fails; notes for
# information are shown.
#
# The packages are built in ./build-package, apart from the developers'
# ./build: without the tests and the benchmark (a few minutes on two cores,
# not the whole suite's quarter of an hour), and with the flags Debian
# builds its own packages with (dpkg-buildflags, every hardening feature:
# stack protector, fortified functions, read-only relocations bound at
# start-up). ccache is used when the machine has it.
set -euo pipefail
cd "$(dirname "$0")/.."

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
flag() { dpkg-buildflags --get "$1"; }
launcher=()
if command -v ccache > /dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
started=$SECONDS
# CMake reads CPPFLAGS nowhere: the preprocessor's flags go with the
# compilers'.
cmake -S . -B build-package -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
  "-DCMAKE_C_FLAGS=$(flag CFLAGS) $(flag CPPFLAGS)" \
  "-DCMAKE_CXX_FLAGS=$(flag CXXFLAGS) $(flag CPPFLAGS)" \
  "-DCMAKE_EXE_LINKER_FLAGS=$(flag LDFLAGS)" \
  "-DCMAKE_SHARED_LINKER_FLAGS=$(flag LDFLAGS)" \
  "${launcher[@]}"
cmake --build build-package -j"$(nproc)"
echo "== built in $((SECONDS - started)) s"

cd build-package
rm -f ./*.deb
cpack -G DEB
for deb in ./*.deb; do
  echo "== $deb"
  dpkg-deb --field "$deb" Package Version Depends
  dpkg-deb --contents "$deb"
done
echo "== lintian"
lintian --fail-on error,warning --display-info --pedantic ./*.deb | tee lintian.log
if grep -E '^[EWIPX]: .*: hardening-' lintian.log; then
  echo "lintian: the binaries miss a hardening feature (above)" >&2
  exit 1
fi
echo "lintian: no errors, no warnings, no hardening tags"
