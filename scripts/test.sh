#!/usr/bin/env bash
# Checks that the Windows side of the platform layer compiles; builds the test suites with
# AddressSanitizer and UndefinedBehaviorSanitizer and runs them all (the werror preset: that
# build with any warning in src/ or apps/ failing it); then builds the Qt-free engine suites
# with ThreadSanitizer and runs those.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

bash scripts/check-windows-platform.sh

jobs=$(nproc 2>/dev/null || echo 2)

cmake --preset werror
cmake --build --preset werror -j "$jobs"
ctest --preset werror -j "$jobs"

cmake --preset tsan
cmake --build --preset tsan -j "$jobs"
# The tsan test preset leaves out the deferred stop-signal test, which runs in the suite above:
# under ThreadSanitizer a stop signal now and then never reaches its handler (the kernel has
# delivered it, nothing is pending, the helper keeps polling), so there it tells nothing.
ctest --preset tsan -j "$jobs"

# The benchmark programs are not run here, but they must keep building.
cmake --preset bench
cmake --build --preset bench -j "$jobs"
