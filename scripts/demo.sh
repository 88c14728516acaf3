#!/usr/bin/env bash
# Builds and runs the demo; arguments go to quarvel-demo (see --help).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh build
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARVEL_WERROR=ON -DQUARVEL_TESTS=OFF
cmake --build build --target quarvel-demo
if (($# == 0)); then
  set -- --raise "Access violation at address 0000" --raise "Disk not ready" --remark "demo run"
fi
build/apps/demo/quarvel-demo "$@"
