#!/usr/bin/env bash
# Builds Tessaroy with its tests and runs every test.
# TESSAROY_SANITIZE=1 builds into build-asan/ with AddressSanitizer and UBSan instead;
# TESSAROY_SANITIZE=thread builds the tests labelled "threads" into build-tsan/ with
# ThreadSanitizer and runs only those;
# TESSAROY_WERROR=1 makes every compiler warning an error (CI sets it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
werror=-DTESSAROY_WERROR=$([ "${TESSAROY_WERROR:-0}" = 1 ] && echo ON || echo OFF)
labels=()
if [ "${TESSAROY_SANITIZE:-0}" = thread ]; then
    export BUILD_DIR=${BUILD_DIR:-$root/build-tsan}
    # The build runs programs of its own (the pictures), under the same sanitizer.
    export TSAN_OPTIONS="suppressions=$root/cmake/tsan.supp:ignore_noninstrumented_modules=1:halt_on_error=1"
    bash "$root/scripts/install-deps.sh"
    cmake -S "$root" -B "$BUILD_DIR" -G Ninja -DTESSAROY_SANITIZE=thread -DTESSAROY_BUILD_BENCH=OFF "$werror"
    mapfile -t targets < <(ctest --test-dir "$BUILD_DIR" -L threads -N | sed -n 's/^ *Test *#[0-9]*: //p')
    cmake --build "$BUILD_DIR" -j"$(nproc)" --target "${targets[@]}"
    labels=(-L threads)
elif [ "${TESSAROY_SANITIZE:-0}" = 1 ]; then
    export BUILD_DIR=${BUILD_DIR:-$root/build-asan}
    bash "$root/scripts/build.sh" -DTESSAROY_SANITIZE=ON -DTESSAROY_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug "$werror"
else
    export BUILD_DIR=${BUILD_DIR:-$root/build}
    bash "$root/scripts/build.sh" "$werror"
fi
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$(nproc)" "${labels[@]}"
