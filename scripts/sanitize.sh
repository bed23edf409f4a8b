#!/usr/bin/env bash
# Sanitizer builds: the library with -O1 and line tables (reports name file and line), the test
# programs without optimisation (a third of the build time); any report fails the run.
#   bash scripts/sanitize.sh address   the test suite with AddressSanitizer and
#                                      UndefinedBehaviorSanitizer (leaks included): the library
#                                      and its test programs (with the training tools' tests)
#                                      only, without the command-line tool and the tests
#                                      labelled "outside" (Python, the tool, the install)
#   bash scripts/sanitize.sh thread    the thread stress tests (label "tsan") with ThreadSanitizer
# BUILD and JOBS as in scripts/test.sh; further arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
MODE=${1:-address}
shift || true
JOBS=${JOBS:-2}
FLAGS="-O1 -g1 -DNDEBUG"
case $MODE in
  address)
    BUILD=${BUILD:-build-asan}; OPTION=VELA_SANITIZE; TARGETS=(vela vela_tests vela_c_smoke)
    EXTRA=(-DVELA_BUILD_TRAINING=ON)
    TESTS=(-LE outside)
    export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
    export LSAN_OPTIONS=${LSAN_OPTIONS:-use_tls=0:suppressions=$PWD/tests/reliability/lsan.supp} ;;
  thread)
    BUILD=${BUILD:-build-tsan}; OPTION=VELA_TSAN; TARGETS=(vela_stress_tests); TESTS=(-L tsan); EXTRA=()
    export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/reliability/tsan.supp} ;;
  *) echo "usage: $0 address|thread [ctest options]" >&2; exit 2 ;;
esac
start=$(date +%s)
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -D$OPTION=ON -DVELA_BUILD_TOOLS=OFF ${EXTRA[@]+"${EXTRA[@]}"} \
  -DVELA_TEST_OPTIONS=-O0 \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$FLAGS" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$FLAGS" >/dev/null
cmake --build "$BUILD" -j"$JOBS" --target "${TARGETS[@]}"
built=$(date +%s)
ctest --test-dir "$BUILD" --output-on-failure -j"$JOBS" "${TESTS[@]}" "$@"
echo "$MODE sanitizer stage: build $((built - start)) s, tests $(($(date +%s) - built)) s"
