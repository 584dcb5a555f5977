#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test.
#   bash tools/test.sh [--sanitize]
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-packages.sh
# --sanitize: the same tests built with ASan and UBSan (tools/sanitize.sh).
if [ "${1:-}" = "--sanitize" ]; then exec bash tools/sanitize.sh; fi
bash tools/build.sh
cd build
ctest --output-on-failure -j"$(nproc)" --timeout 600
