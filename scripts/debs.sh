#!/usr/bin/env bash
# Builds the Debian packages (quarvel, libquarvel-dev) in build-deb/ with CPack and checks
# them with lintian. Install them afterwards with: apt-get install ./build-deb/*.deb
# usage: scripts/debs.sh   (QUARVEL_DEB_JOBS sets the build's parallel jobs)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh deb
cmake -S . -B build-deb -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DQUARVEL_WERROR=ON -DQUARVEL_TESTS=OFF
cmake --build build-deb ${QUARVEL_DEB_JOBS:+-j "$QUARVEL_DEB_JOBS"}
rm -f build-deb/*.deb
(cd build-deb && cpack -G DEB)
# Errors fail the build; warnings are shown (docs/installing.md says which remain and why).
lintian --fail-on error build-deb/*.deb
ls -l build-deb/*.deb
