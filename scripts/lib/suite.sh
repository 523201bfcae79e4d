# One suite on one of the machine's interpreters, in one build: its virtual
# environment, the package installed there, the test-only native modules
# built beside it, and pytest's command line. scripts/test-all runs every
# suite this way and scripts/quick-test one, so that a quick run tests what
# the full run tests, in the same venv and with the same modules.
#
# Sourced after scripts/lib/lock.sh, from the checkout's top folder.
#
# shellcheck shell=bash

# suite_paths VERSION BUILD: sets suite_venv, suite_tests (the test-only
# modules' build folder) and suite_option (the CMake define of the build,
# empty for the regular one). BUILD is regular or public.
suite_paths() {
    case $2 in
        regular) suite_venv=.venv/test-$1 suite_tests=build/tests-$1 suite_option="" ;;
        public) suite_venv=.venv/test-public-$1 suite_tests=build/tests-public-$1
                suite_option=FIBRE_PUBLIC_API_ONLY=ON ;;
        *) echo "suite_paths: no build $2 (regular or public)" >&2; return 2 ;;
    esac
}

# suite_prepare PYTHON: makes or updates $suite_venv with PYTHON, installs
# the test tools and the package there in the build of suite_paths, and
# builds the test-only modules into $suite_tests. Holds the venv's lock
# until the calling shell ends: scripts/reliability reuses the venv and its
# modules, and makes them when they are not there.
suite_prepare() {
    local py=$1 top
    top=$(pwd)
    hold_lock "$suite_venv.lock"
    [ -x "$suite_venv/bin/python" ] || "$py" -m venv "$suite_venv"
    "$suite_venv/bin/python" -m pip install -q --disable-pip-version-check --upgrade pip
    "$suite_venv/bin/python" -m pip install -q --disable-pip-version-check -r tests/requirements.txt
    # Not through pip's wheel cache: both builds of one interpreter would
    # share an entry there, and one could install the other's wheel. From a
    # copy, which the other suites' work in .venv/ and build/ cannot change
    # under the build's walk.
    # The copy goes once it is installed, or with the shell that fails on
    # the way (a global: the trap runs after this function has returned).
    suite_src=$("$suite_venv/bin/python" scripts/lib/project_copy.py)
    trap 'rm -rf "$suite_src"' EXIT
    "$suite_venv/bin/python" -m pip install -q --disable-pip-version-check --no-cache-dir \
        --force-reinstall --no-deps \
        ${suite_option:+--config-settings=cmake.define.$suite_option} "$suite_src"
    # With the stand-in siblings' own distribution (standins/), which the
    # suite imports where no test puts siblings into sys.modules.
    # The stand-ins after the driver, in a pip of their own: an earlier driver
    # owned their files, and its uninstall, when pip takes it after them, would
    # take those files away.
    "$suite_venv/bin/python" -m pip install -q --disable-pip-version-check --no-cache-dir \
        --force-reinstall --no-deps "$suite_src/standins"
    rm -rf "$suite_src"
    trap - EXIT
    # The test-only native modules, built from the same sources with the
    # same option, never installed.
    "$suite_venv/bin/cmake" -S . -B "$suite_tests" -G Ninja \
        -DCMAKE_MAKE_PROGRAM="$top/$suite_venv/bin/ninja" \
        -DPython_EXECUTABLE="$top/$suite_venv/bin/python" ${suite_option:+-D$suite_option} \
        -DFIBRE_TEST_MODULES=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
    "$suite_venv/bin/cmake" --build "$suite_tests" >/dev/null
}

# suite_pytest BUILD [pytest arguments...]: the suite in $suite_venv, from
# build/ (never from inside the tree, whose src/ would shadow the installed
# package), with the test-only modules of $suite_tests.
suite_pytest() {
    local build=$1 top
    shift
    top=$(pwd)
    (cd build && FIBRE_TEST_MODULES_DIR="$top/$suite_tests" FIBRE_BUILD=$build \
        "$top/$suite_venv/bin/python" -m pytest -p no:cacheprovider -q "$top/tests" "$@")
}
