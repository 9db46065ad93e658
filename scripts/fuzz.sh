#!/usr/bin/env bash
# Builds the INI reader's fuzz target with clang's libFuzzer and runs it.
# Usage: scripts/fuzz.sh [seconds]   (default 60)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
out=${FUZZ_BUILD_DIR:-$root/build-fuzz}
mkdir -p "$out/corpus"
cp -n "$root"/fuzz/corpus/* "$out/corpus/" 2>/dev/null || true
clang++-14 -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$root" "$root/fuzz/profile_fuzz.cpp" "$root/platform/inifile.cpp" "$root/platform/profile.cpp" "$root/platform/posixfile.cpp" \
    -o "$out/profile_fuzz"
"$out/profile_fuzz" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 "$out/corpus"
