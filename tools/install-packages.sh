#!/usr/bin/env bash
# Installs what building, the demo and the tests need on Debian 12 (as root).
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends \
  build-essential cmake pkg-config \
  libsqlite3-dev sqlite3 \
  qt6-base-dev libgl-dev \
  libgtest-dev googletest \
  firebird-dev libfbclient2 firebird3.0-server-core firebird3.0-utils firebird3.0-server \
  unixodbc-dev odbc-postgresql libsqliteodbc postgresql libpq-dev \
  pxlib-dev \
  gettext po4a qt6-translations-l10n \
  locales \
  lintian debootstrap \
  clang libclang-rt-14-dev llvm-14
# The conversion tests also run under a comma-decimal locale.
if ! locale -a 2>/dev/null | grep -qi '^pt_BR.utf8$'; then
  sed -i 's/^# *pt_BR.UTF-8 UTF-8/pt_BR.UTF-8 UTF-8/' /etc/locale.gen
  grep -q '^pt_BR.UTF-8 UTF-8' /etc/locale.gen || echo 'pt_BR.UTF-8 UTF-8' >> /etc/locale.gen
  locale-gen
fi
