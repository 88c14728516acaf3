#!/usr/bin/env bash
# Builds and runs every test. With --sanitize, a separate build under
# AddressSanitizer and UndefinedBehaviorSanitizer. With --tsan, only the thread tests,
# in a build under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARVEL_WERROR=ON -DQUARVEL_TESTS=ON)
if [[ "${1:-}" == "--sanitize" ]]; then
  build=build-sanitize
  flags=(-DCMAKE_BUILD_TYPE=Debug -DQUARVEL_SANITIZE=ON -DQUARVEL_WERROR=ON -DQUARVEL_TESTS=ON)
fi

scripts/deps.sh test
if [[ "${1:-}" == "--tsan" ]]; then
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARVEL_TSAN=ON -DQUARVEL_WERROR=ON \
    -DQUARVEL_TESTS=ON -DQUARVEL_PACKAGE=OFF
  cmake --build build-tsan --target hub_tests
  ctest --test-dir build-tsan --output-on-failure -R '^hub_tests\.HubThreads\.' --repeat until-fail:3
  exit 0
fi
cmake -S . -B "$build" -G Ninja "${flags[@]}"
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"

# The differential fuzzer: the recorder against the reference for a bounded time, built
# with clang and its libFuzzer, over the corpus kept in tests/fuzz/corpus.
if [[ "${1:-}" != "--sanitize" ]]; then
  CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARVEL_TESTS=OFF \
    -DQUARVEL_FUZZ=ON "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all"
  cmake --build build-fuzz --target quarvel-log-fuzz
  mkdir -p build-fuzz/corpus
  build-fuzz/tests/fuzz/quarvel-log-fuzz -max_total_time="${QUARVEL_FUZZ_SECONDS:-60}" -max_len=4096 -timeout=10 \
    -rss_limit_mb=2048 -artifact_prefix=build-fuzz/ build-fuzz/corpus tests/fuzz/corpus
fi
