"""The driver's wheel beside a host package that owns the zarvin tree and the
two siblings (tests/host_package/): installed before or after it, neither
writes over the other's files, the driver lands in the host's folder and
builds its class on the host's SwitchBase and CommandType, and uninstalling
either leaves the other whole. pip check finds nothing broken at any step.
Type checkers read the driver's stub under the host's own py.typed: the
driver ships no marker of its own, which would be a file of the host's.
"""
import glob
import importlib.util
import os
import subprocess
import sys

import pytest

from scenarios import FIBRE, SWITCH
from toolchain import once_per_version, pure_wheel, run_tool

TESTS_DIR = os.path.dirname(os.path.abspath(__file__))
HOST = "zarvin-host-fixture"
DRIVER = "zarvin-fibre"
OWNER = "zarvin-host-fixture"

pytestmark = [
    pytest.mark.toolchain,
    pytest.mark.build_machine("python -m build, CMake, a C++ compiler and a virtual environment"),
    # The wheel is the regular build's (tests/toolchain.py: distributions).
    once_per_version,
]


@pytest.fixture(scope="session")
def host_wheel(tmp_path_factory):
    return str(pure_wheel(os.path.join(TESTS_DIR, "host_package"), tmp_path_factory.mktemp("host")))


class Environment:
    """A fresh virtual environment, what pip installs into it and takes out."""

    def __init__(self, path):
        run_tool([sys.executable, "-m", "venv", str(path)])
        self.path = path
        self.python = str(path / "bin" / "python")
        [self.site] = glob.glob(str(path / "lib" / "python*" / "site-packages"))

    def pip(self, *args):
        return run_tool([self.python, "-m", "pip", "--disable-pip-version-check", *args])

    def install(self, wheel):
        self.pip("install", "-q", "--no-deps", "--no-index", str(wheel))

    def uninstall(self, name):
        self.pip("uninstall", "-y", "-q", name)

    def check(self):
        # Exit status 0 and pip's own words: nothing installed is broken.
        assert "No broken requirements found." in self.pip("check").stdout

    def owned(self, name):
        """The files the distribution `name` installed, from its RECORD,
        relative to site-packages, without its own .dist-info and the
        bytecode pip compiles beside them."""
        folder = name.replace("-", "_") + "-"
        [info] = [d for d in os.listdir(self.site) if d.startswith(folder)
                  and d.endswith(".dist-info")]
        with open(os.path.join(self.site, info, "RECORD")) as f:
            paths = [line.split(",")[0] for line in f if line.strip()]
        return {p for p in paths if not p.startswith(info + "/") and "__pycache__" not in p}

    def missing(self, paths):
        return sorted(p for p in paths if not os.path.isfile(os.path.join(self.site, p)))


def both_installed(env, fresh):
    """What the environment with the host and the driver gives, checked."""
    host, driver = env.owned(HOST), env.owned(DRIVER)
    # The driver ships its module and stub and nothing of the host's tree.
    assert sorted(os.path.basename(p).split(".")[-1] for p in driver) == ["pyi", "so"], driver
    assert not host & driver
    assert env.missing(host | driver) == []
    env.check()
    seen = fresh("host_package.driver_beside_siblings", setup=(), python=env.python,
                 cwd=str(env.path)).value
    assert seen == dict(seen, base_is_the_siblings=True, command_type_is_the_siblings=True,
                        command_type="host:fibre_switch", switch_owner=OWNER, enum_owner=OWNER,
                        same_folder=True, wait_str=".*#.*",
                        host_seen={"ip": "192.0.2.10", "username": "admin",
                                   "kwargs": {"model": "PPS"}})
    assert seen["fibre_file"].startswith(env.site)
    return host, driver


@pytest.mark.parametrize("order", [(HOST, DRIVER), (DRIVER, HOST)], ids=["host-first",
                                                                          "driver-first"])
@pytest.mark.parametrize("removed", [HOST, DRIVER], ids=["host-removed", "driver-removed"])
def test_host_and_driver_side_by_side(tmp_path, fresh, distributions, host_wheel, standins_wheel,
                                      order, removed):
    wheels = {HOST: host_wheel, DRIVER: distributions["wheel"]}
    env = Environment(tmp_path / "venv")
    for name in order:
        env.install(wheels[name])
    host, driver = both_installed(env, fresh)

    env.uninstall(removed)
    env.check()
    kept = driver if removed == HOST else host
    assert env.missing(kept) == []
    if removed == DRIVER:
        alone = fresh("host_package.host_alone", setup=(), python=env.python,
                      cwd=str(env.path)).value
        assert alone == {"switch_owner": OWNER, "enum_owner": OWNER, "missing": FIBRE,
                         "fibre_type": "host:fibre_switch",
                         "host_seen": {"ip": "192.0.2.10", "username": "admin",
                                       "kwargs": {"model": "PPS"}}}
        return
    # The driver alone: its import names the sibling it lacks, not a
    # missing zarvin, and the tree left is a namespace package.
    alone = fresh("host_package.driver_without_siblings", setup=(), python=env.python,
                  cwd=str(env.path)).value
    assert alone == {"missing": SWITCH, "namespace": True}
    # Whole: the stand-ins installed after it, it constructs on them.
    env.install(standins_wheel)
    env.check()
    seen = fresh("host_package.driver_beside_siblings", setup=(), python=env.python,
                 cwd=str(env.path)).value
    assert seen == dict(seen, base_is_the_siblings=True, command_type_is_the_siblings=True,
                        command_type="fibre_switch", switch_owner=None, same_folder=True,
                        host_seen=None)
    # And the host again, after the stand-ins are gone: the driver is
    # built on the host's base once more.
    env.uninstall("zarvin-fibre-standins")
    env.install(host_wheel)
    both_installed(env, fresh)


BESIDE_HOST = os.path.join(TESTS_DIR, "mypy_inputs", "beside_host.py")
TYPED = ['note: Revealed type is "str"', 'note: Revealed type is "dict[str, Any]"',
         'note: Revealed type is "zarvin.config.enum.CommandType"',
         'error: Argument 1 to "FibreSwitch" has incompatible type "int"; expected "str"']
UNTYPED = ['error: Skipping analyzing "zarvin.command.connection.telnet.switch.fibre": module '
           'is installed, but missing library stubs or py.typed marker'] + \
          ['note: Revealed type is "Any"'] * 3


def mypy_lines(env, *args):
    """What mypy, run here against the environment's packages, says of
    BESIDE_HOST: each line without its file and line, and without the
    error codes and "builtins." that only some releases print."""
    proc = subprocess.run([sys.executable, "-m", "mypy", "--python-executable", env.python,
                           "--no-incremental", "--no-error-summary", "--hide-error-context",
                           "--hide-error-codes", *args, BESIDE_HOST], capture_output=True,
                          text=True, timeout=900, cwd=str(env.path))
    assert proc.returncode == 1, proc.stdout + proc.stderr
    return [line.split(": ", 1)[1].replace("builtins.", "").split("  [")[0]
            for line in proc.stdout.splitlines() if ": " in line and "note: See " not in line]


def mypy_version():
    from mypy.version import __version__
    return tuple(int(part) for part in __version__.split("+")[0].split(".")[:2])


@pytest.mark.skipif(importlib.util.find_spec("mypy") is None,
                    reason="mypy is not installed in this environment "
                    "(tests/requirements.txt installs it)")
@pytest.mark.parametrize("typed_host", [True, False], ids=["typed-host", "untyped-host"])
def test_mypy_reads_the_stub_under_the_hosts_marker(tmp_path, distributions, host_wheel,
                                                    typed_host):
    env = Environment(tmp_path / "venv")
    env.install(distributions["wheel"])
    env.install(host_wheel)
    if not typed_host:
        # The same host without its marker: an untyped host.
        os.remove(os.path.join(env.site, "zarvin", "py.typed"))
    assert mypy_lines(env) == (TYPED if typed_host else UNTYPED)
    if not typed_host and mypy_version() >= (1, 14):
        # What the README offers where the host has no marker (mypy 1.14
        # and later): the stub is read, with the host's base under it.
        assert mypy_lines(env, "--follow-untyped-imports") == TYPED
