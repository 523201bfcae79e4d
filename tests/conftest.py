import json
import os
import platform
import subprocess
import sys

import pytest

TESTS_DIR = os.path.dirname(os.path.abspath(__file__))
# The scripts' own Python helpers (the lists of versions.ini, the project
# copy) are the tests' too.
sys.path.insert(0, os.path.join(os.path.dirname(TESTS_DIR), "scripts", "lib"))
sys.path.insert(0, TESTS_DIR)

from scenarios import CONSTRUCTION_PATHS, MARK  # noqa: E402
# Fixtures the toolchain tests share.
from toolchain import distributions, standins_wheel  # noqa: E402,F401

RUNNER = os.path.join(TESTS_DIR, "scenarios", "run.py")

# The machine the module is built and tested on: Linux on x86-64, with the
# build tools, valgrind, apt and the debug interpreters. The suite also runs
# in an interpreter of another platform (Windows under Wine, aarch64 under
# emulation); there, a test marked build_machine("what it needs") is skipped
# with that reason, and every other test runs.
ON_BUILD_MACHINE = (sys.platform.startswith("linux")
                    and platform.machine().lower() in ("x86_64", "amd64"))


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "build_machine(reason): needs a tool of the Linux x86-64 build machine "
        "(reason names it); skipped in an interpreter of any other platform")
    config.addinivalue_line(
        "markers", "toolchain: builds or checks the package with outside tools (build, pip, "
        "cibuildwheel, auditwheel, the MinGW-w64 cross compiler) in processes of their own; "
        "scripts/reliability's suites leave these out")


def pytest_collection_modifyitems(config, items):
    if ON_BUILD_MACHINE:
        return
    for item in items:
        marker = item.get_closest_marker("build_machine")
        if marker is not None:
            reason = marker.args[0] if marker.args else "a build-machine tool"
            item.add_marker(pytest.mark.skip(reason="needs the build machine: " + reason))


class FreshResult:
    def __init__(self, proc, value):
        self.proc = proc
        self.value = value
        self.stdout = proc.stdout
        self.stderr = proc.stderr
        self.returncode = proc.returncode


# A child's time limit catches a hang, not slowness: scripts/test-all runs
# some twenty suites side by side, and on a 2-core machine a child that takes
# seconds alone takes minutes there.
def run_fresh(name, *args, setup=CONSTRUCTION_PATHS["fast"], interpreter_args=(), env=None,
              timeout=600, expect_ok=True, python=sys.executable, cwd=None):
    """Runs the scenario `name` ("module.function" of tests/scenarios/) with
    `args` (JSON values) in a fresh interpreter (`python`, this one unless
    given), after the setups named in `setup`; returns a FreshResult whose
    `.value` is what the scenario returned (or last emitted)."""
    call = json.dumps({"name": name, "args": list(args), "setup": list(setup)})
    child_env = dict(os.environ)
    child_env.pop("PYTHONWARNINGS", None)
    if env:
        child_env.update(env)
    for attempt in range(3):
        try:
            proc = subprocess.run([python, *interpreter_args, RUNNER, call], cwd=cwd,
                                  capture_output=True, text=True, timeout=timeout, env=child_env)
            break
        except OSError as exc:
            # Wine's CreateProcess now and then refuses a child under load
            # (WinError 1359, "Internal error") before the child has run a
            # line; the same call then goes through. Nowhere else.
            if sys.platform != "win32" or getattr(exc, "winerror", None) != 1359 or attempt == 2:
                raise
    values = [json.loads(line[len(MARK):]) for line in proc.stdout.splitlines()
              if line.startswith(MARK)]
    if expect_ok and proc.returncode != 0:
        raise AssertionError("scenario %s failed (%d)\n--- stdout\n%s\n--- stderr\n%s"
                             % (name, proc.returncode, proc.stdout, proc.stderr))
    value = values[-1] if values else None
    if expect_ok and not values:
        raise AssertionError("scenario %s emitted no result\n--- stderr\n%s"
                             % (name, proc.stderr))
    return FreshResult(proc, value)


@pytest.fixture
def fresh():
    """Runs a scenario by name in a fresh interpreter (run_fresh)."""
    return run_fresh


@pytest.fixture(params=sorted(CONSTRUCTION_PATHS))
def construction_path(request):
    """The setups of each way construction can go, for fresh(setup=...)."""
    return CONSTRUCTION_PATHS[request.param]


@pytest.fixture(scope="session")
def test_modules_dir():
    """Where the test-only native modules were built; skips when they were not."""
    path = os.environ.get("FIBRE_TEST_MODULES_DIR")
    if not path or not os.path.isdir(path):
        pytest.skip("the test-only native modules are not built (FIBRE_TEST_MODULES_DIR)")
    return path


@pytest.fixture(scope="module")
def probe(test_modules_dir):
    """The test-only module that calls compiled functions by each protocol."""
    from scenarios import call_probe
    return call_probe()
