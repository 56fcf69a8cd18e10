#!/usr/bin/env bash
# Fuzzing: the libFuzzer harnesses built with clang in build/fuzz and run
# side by side for 35 seconds each, from fuzz/seeds, the stored failures
# and the corpus when SMFKIT_CORPUS is set. Any fault fails the step.
# Without clang (or without its libFuzzer runtime) the step is skipped.
set -euo pipefail

if ! command -v clang++ >/dev/null; then
  echo "clang++ not found: fuzzing skipped"
  exit 0
fi
probe="$(mktemp -d)"
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' >"$probe/p.cpp"
if ! clang++ -fsanitize=fuzzer,address,undefined "$probe/p.cpp" -o "$probe/p" 2>/dev/null; then
  rm -rf "$probe"
  echo "clang++ cannot link libFuzzer here: fuzzing skipped"
  exit 0
fi
rm -rf "$probe"

rm -rf build/fuzz
# Warnings are the gcc steps' business; this step is about faults.
CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSMFKIT_BUILD_FUZZ=ON \
  -DSMFKIT_BUILD_TESTS=OFF -DSMFKIT_BUILD_BENCH=OFF -DSMFKIT_WERROR=OFF >/dev/null
cmake --build build/fuzz -j"$(nproc)" --target fuzz_read fuzz_merge fuzz_convert fuzz_commandline fuzz_smfdump fuzz_smfbuild
bash fuzz/run.sh build/fuzz 35 1
