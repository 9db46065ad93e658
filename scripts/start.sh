#!/usr/bin/env bash
# Builds Tessaroy and starts the joiner.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
bash "$root/scripts/build.sh"
exec "$build/joiner/tessaroy" "$@"
