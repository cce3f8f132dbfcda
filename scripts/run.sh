#!/usr/bin/env bash
# Builds the release programs and starts Halvo Demo. Arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset release
cmake --build --preset release -j "$jobs"

if [ -x build/release/bin/halvo ]; then
  exec build/release/bin/halvo "$@"
fi
exec build/release/bin/halvo-console "$@"
