#!/usr/bin/env bash
# Builds everything with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer into build-sanitize/ and runs every test there.
# Any finding stops the program concerned (-fno-sanitize-recover, exit code
# 86), which fails its test. Leaks inside the third-party libraries listed in
# tools/lsan.supp are not reported; the program's own always are.
# Called by `tools/test.sh --sanitize` (which installs the packages first).
set -euo pipefail
cd "$(dirname "$0")/.."
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DAJUSTECUPONS_SANITIZE=ON "${launcher[@]}"
cmake --build build-sanitize -j"$(nproc)"

# intercept_tls_get_addr=0: the runtime's bookkeeping of the thread-local
# storage of libraries opened with dlopen (Firebird's engine) is read as
# garbage on this glibc now and then, and LeakSanitizer's own tracer then
# crashes at exit ("Tracer caught signal 11") in a test that passed. Which
# binaries it hits changes with their layout (the clone's path, a test
# added).
export ASAN_OPTIONS="exitcode=86:detect_leaks=1:detect_stack_use_after_return=0:intercept_tls_get_addr=0"
export LSAN_OPTIONS="exitcode=86:suppressions=$PWD/tools/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="exitcode=86:print_stacktrace=1:halt_on_error=1"
if [ -x /usr/lib/llvm-14/bin/llvm-symbolizer ]; then
  export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer
fi
cd build-sanitize
ctest --output-on-failure -j"$(nproc)" --timeout 900
