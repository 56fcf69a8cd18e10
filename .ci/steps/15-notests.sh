#!/usr/bin/env bash
# Building without the test framework: the "tools" workflow builds the
# library and the programs alone, and a default configuration on a machine
# without GoogleTest (hidden here from find_package) still configures,
# says in one line how to get the tests, and builds no test program.
set -euo pipefail
cd "$(dirname "$0")/../.."

rm -rf build/tools build/nogtest
cmake --workflow --preset tools >/dev/null
for program in Pitchnudge smfdump smfbuild; do
    [ -x "build/tools/tool/$program" ] || { echo "the tools preset built no $program"; exit 1; }
done
if [ -d build/tools/tests ]; then
    echo "the tools preset configured the tests"
    exit 1
fi
echo "cmake --workflow --preset tools: library and programs built, no tests"

cmake -S . -B build/nogtest -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >build/nogtest.log
grep -q 'GoogleTest not found, so the tests are not built: install libgtest-dev' build/nogtest.log ||
    { cat build/nogtest.log; echo "no hint how to get the tests"; exit 1; }
if cmake --build build/nogtest --target help | grep -q '_test$'; then
    echo "test programs configured without GoogleTest"
    exit 1
fi
echo "without GoogleTest: configured, with the hint, and no test programs"
rm -rf build/nogtest build/nogtest.log
