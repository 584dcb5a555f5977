#!/usr/bin/env bash
# The Windows build, made on this Debian 12 machine (as root): cross-builds
# the Qt-free core, the headless ajustecupons.exe and the tests that need no
# Qt with MinGW-w64, then runs the tests under Wine with ctest.
#   bash tools/windows.sh
# Everything it fetches or builds stays in build-windows/, and a second run
# reuses it: SQLite's source and compiled library, GoogleTest, the Wine
# prefix and the Ninja tree.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD
out=$root/build-windows
mkdir -p "$out"
host=x86_64-w64-mingw32

step() {
  local name=$1 start=$SECONDS
  shift
  "$@"
  echo "windows.sh: $name: $((SECONDS - start)) s"
}

# A deb-src entry beside each of the machine's own Debian entries, so that
# apt-get source reaches the same archive the binaries come from.
add_source_entries() {
  local codename list=/etc/apt/sources.list.d/ajustecupons-src.sources
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  if grep -rqsE '^[[:space:]]*(deb-src|Types:.*deb-src)' \
       /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; then
    return
  fi
  # One-line entries ("deb [options] URI suite components...").
  find /etc/apt -maxdepth 2 \( -path /etc/apt/sources.list -o -path '/etc/apt/sources.list.d/*.list' \) \
      -exec cat {} + |
    awk -v c="$codename" '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ "^" c "(-|$)") {
        sub(/^deb/, "deb-src"); print; break } }' > "${list%.sources}.list"
  # deb822 stanzas: the same stanza with Types: deb-src.
  find /etc/apt/sources.list.d -maxdepth 1 -name '*.sources' -exec cat {} + |
    awk -v c="$codename" 'BEGIN { RS = ""; ORS = "\n\n" }
      { if ($0 !~ ("\nSuites:[^\n]*[ \t]" c "([- \t\n]|$)") && $0 !~ ("^Suites:[^\n]*[ \t]" c "([- \t\n]|$)")) next
        if ($0 !~ /(^|\n)Types:[^\n]*[ \t]deb([ \t\n]|$)/) next
        sub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print }' \
    | grep -v '^#' > "$list" || true
  [ -s "${list%.sources}.list" ] || rm -f "${list%.sources}.list"
}

install_packages() {
  export DEBIAN_FRONTEND=noninteractive
  add_source_entries
  apt-get update
  apt-get install -y --no-install-recommends \
    g++-mingw-w64-x86-64-posix mingw-w64-tools binutils-mingw-w64-x86-64 \
    wine wine64 ninja-build cmake tcl dpkg-dev xz-utils googletest firebird-dev
}

# SQLite's single-file form, made from Debian's own source of the library
# the Linux build links (tclsh runs its generators).
sqlite_source() {
  local folder=$out/sqlite
  [ -f "$folder/sqlite3.c" ] && [ -f "$folder/sqlite3.h" ] && return
  rm -rf "$folder.work" && mkdir -p "$folder.work" && cd "$folder.work"
  apt-get source sqlite3
  cd sqlite3-*/
  ./configure --disable-tcl --disable-readline >/dev/null
  make -j2 sqlite3.c >/dev/null
  mkdir -p "$folder" && cp sqlite3.c sqlite3.h "$folder/"
  cd "$root" && rm -rf "$folder.work"
}

# SQLite as a static library for Windows; -O1 compiles in half the time of
# -O2 and the tests do not notice.
sqlite_library() {
  local prefix=$out/prefix
  [ -f "$prefix/lib/libsqlite3.a" ] && return
  mkdir -p "$prefix/include" "$prefix/lib"
  $host-gcc-posix -O1 -DSQLITE_THREADSAFE=1 -c "$out/sqlite/sqlite3.c" -o "$out/sqlite/sqlite3.o"
  $host-ar rcs "$prefix/lib/libsqlite3.a" "$out/sqlite/sqlite3.o"
  cp "$out/sqlite/sqlite3.h" "$prefix/include/"
}

# GoogleTest from Debian's sources, installed beside SQLite.
googletest() {
  [ -f "$out/prefix/lib/cmake/GTest/GTestConfig.cmake" ] && return
  cmake -S /usr/src/googletest -B "$out/googletest" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O1" -DBUILD_GMOCK=OFF \
    -DCMAKE_INSTALL_PREFIX="$out/prefix" >/dev/null
  cmake --build "$out/googletest" -j1 --target install >/dev/null
}

# Both at once, each on one core.
libraries() {
  sqlite_library &
  local sqlite=$!
  googletest
  wait "$sqlite"
}

# The program, the core and their tests. Firebird's client is loaded at run
# time (only its headers are needed); ODBC is Windows' own odbc32.
build() {
  cmake -S "$root" -B "$out/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_PREFIX_PATH="$out/prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" \
    -DAJUSTECUPONS_WITH_WINDOW=OFF -DAJUSTECUPONS_WITH_IMPORT=OFF >/dev/null
  under_wine "the build (it lists each test program's tests under Wine)" \
    cmake --build "$out/build" -j2
}

# A Wine of the build's own, its server and services kept up while the
# build and the tests run: each program then starts in a fraction of a
# second, and no service started by a test holds ctest's output open.
export WINEPREFIX=$out/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# A new prefix is made first: the server cannot start before its folder
# exists, and one that a program starts ends when no program runs; the
# next program starts it anew with its own output (the first test: ctest
# then waits for that output until the last test has ended).
wine_prefix() {
  if [ ! -d "$WINEPREFIX" ]; then
    /usr/lib/wine/wine64 wineboot --init </dev/null >/dev/null 2>&1
    wineserver -w </dev/null >/dev/null 2>&1 || true
  fi
  wineserver -p </dev/null >/dev/null 2>&1 || true  # or already up
  /usr/lib/wine/wine64 wineboot --init </dev/null >/dev/null 2>&1
}

# Runs a command whose programs run under Wine. Now and then Wine's server
# drops a program it is starting ("wine client error:0: recvmsg: Connection
# reset by peer"), which is Wine's failure, not the program's: then, and
# only then, the server is started afresh and the command runs once more.
# Any other failure stands.
under_wine() {
  local what=$1 log=$out/last-command.log
  shift
  "$@" 2>&1 | tee "$log" && return 0
  grep -q 'wine client error' "$log" || return 1
  echo "windows.sh: Wine's server dropped a program during $what; once more with a new server"
  wineserver -k 2>/dev/null || true
  wine_prefix
  "$@"
}

# A test that fails under Wine runs once more, alone, under a new server:
# now and then Wine drops a program a test starts, or fails to start one
# (std::system's shell among them: -1, the shell never ran), which is
# Wine's failure, not the program's. A test that fails again fails the
# build; one that passes the second time is named, so a test that only
# fails now and then still shows.
run_tests() {
  ctest --test-dir "$out/build" --output-on-failure -j2 --timeout 300 && return 0
  local failed=$out/build/Testing/Temporary/LastTestsFailed.log
  [ -s "$failed" ] || return 1
  echo "windows.sh: failed under Wine, run once more alone:"
  sed 's/^[0-9]*:/  /' "$failed"
  wineserver -k 2>/dev/null || true
  wine_prefix
  ctest --test-dir "$out/build" --output-on-failure --rerun-failed --timeout 300 || return 1
  echo "windows.sh: each passed the second time"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  trap 'wineserver -k 2>/dev/null || true' EXIT
  step "packages" install_packages
  step "sqlite3.c" sqlite_source
  step "SQLite and GoogleTest" libraries
  step "Wine" wine_prefix
  step "build" build
  step "tests under Wine" run_tests
fi
