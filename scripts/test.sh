#!/bin/sh
# Builds the program and runs the whole test suite twice: in the normal build
# (./build) and in a build with AddressSanitizer and UndefinedBehaviorSanitizer
# (./build-asan). Then fuzzes the trailer reader for a minute in a clang build
# with libFuzzer (./build-fuzz). Fails when any of the three fails; a stage
# that fails does not keep the later ones from running.
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc)
status=0
# The tests leave the caller's home alone: they run with an empty home of
# their own, which must still be empty at the end.
suite_home=$(mktemp -d)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
HOME=$suite_home ctest --test-dir build --output-on-failure -j "$jobs" || status=1

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DINSTALLER_SANITIZE=ON
cmake --build build-asan -j "$jobs"
# The sanitizers write their reports here (see tests/CMakeLists.txt); programs
# that run as nobody write here too.
rm -rf build-asan/sanitizer-reports
mkdir -m 1777 build-asan/sanitizer-reports
HOME=$suite_home ctest --test-dir build-asan --output-on-failure -j "$jobs" || status=1
if [ -n "$(ls -A "$suite_home")" ]; then
    echo "the tests wrote into HOME:"
    ls -lA "$suite_home"
    status=1
fi
rm -rf "$suite_home"
for report in build-asan/sanitizer-reports/*; do
    [ -e "$report" ] || continue
    echo "sanitizer report $report:"
    cat "$report"
    status=1
done

cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_COMPILER=clang++ -DINSTALLER_FUZZ=ON
cmake --build build-fuzz -j "$jobs" --target fuzz_trailer
# New inputs go to the first corpus directory; the committed seeds stay as
# they are. A crashing input is kept under build-fuzz/artifacts/.
mkdir -p build-fuzz/corpus build-fuzz/artifacts
echo "fuzzing the trailer reader for 60 seconds"
build-fuzz/tests/fuzz_trailer -max_total_time=60 -max_len=8200 -timeout=10 \
    -print_final_stats=1 -artifact_prefix=build-fuzz/artifacts/ \
    build-fuzz/corpus tests/fuzz_trailer_seeds || status=1

if [ "$status" -ne 0 ]; then
    echo "FAILED: see above" >&2
fi
exit "$status"
