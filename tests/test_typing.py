"""The stub that ships with the compiled module, and the marker of the
package tree it lands in (the host's, here the stand-ins'), checked by mypy
against the installed packages."""
import importlib.util
import os
import re
import shutil
import subprocess
import sys

import pytest

import zarvin
import zarvin.command.connection.telnet.switch.fibre as fibre
from zarvin.command.connection.telnet.switch.fibre import FibreSwitch
from zarvin.command.connection.telnet.switch.switch import SwitchBase
from zarvin.config.enum import CommandType

from scenarios import FIBRE

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCE_STUB = os.path.join(ROOT, "src", "zarvin", "command", "connection", "telnet", "switch",
                           "fibre.pyi")
USES_STUB = os.path.join(ROOT, "tests", "mypy_inputs", "uses_stub.py")
# The installed zarvin tree, four folders above the module: the driver's
# wheel ships no zarvin/__init__.py, so the tree may be a namespace package,
# which has no __file__.
PACKAGE_DIR = os.path.abspath(os.path.join(os.path.dirname(fibre.__file__), *[os.pardir] * 4))

needs_mypy = pytest.mark.skipif(
    importlib.util.find_spec("mypy") is None,
    reason="mypy is not installed in this environment (tests/requirements.txt installs it)")


@pytest.fixture(scope="session")
def mypy_cache(tmp_path_factory):
    return str(tmp_path_factory.mktemp("mypy-cache"))


def run_mypy_module(module, args, cwd, env=None):
    child_env = dict(os.environ)
    child_env.pop("MYPYPATH", None)
    child_env.update(env or {})
    return subprocess.run([sys.executable, "-m", module, *args], capture_output=True, text=True,
                          timeout=900, cwd=str(cwd), env=child_env)


def test_the_installed_package_carries_the_stub_and_the_marker():
    assert list(zarvin.__path__) == [PACKAGE_DIR]
    assert "site-packages" in PACKAGE_DIR.split(os.sep), PACKAGE_DIR
    # The tree's marker, which the stand-ins ship as a typed host does.
    assert os.path.isfile(os.path.join(PACKAGE_DIR, "py.typed"))
    stub = os.path.join(os.path.dirname(fibre.__file__), "fibre.pyi")
    with open(stub) as installed, open(SOURCE_STUB) as source:
        assert installed.read() == source.read()


def test_runtime_agrees_with_what_the_stub_states():
    # What stubtest does not compare: the base, the class attribute's type
    # and the instance attribute.
    assert FibreSwitch.__bases__ == (SwitchBase,)
    assert isinstance(FibreSwitch.command_type, CommandType)
    assert "command_type" in vars(FibreSwitch)
    assert "wait_str" not in vars(FibreSwitch)
    assert isinstance(FibreSwitch("192.0.2.1", "admin", "pw").wait_str, str)
    assert fibre.__test__ == {}


@needs_mypy
def test_stubtest_passes(tmp_path):
    proc = run_mypy_module("mypy.stubtest", [FIBRE], tmp_path)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    assert "Success: no issues found in 1 module" in proc.stdout


@needs_mypy
def test_stubtest_compares_the_constructor_signature(tmp_path):
    # A copy of the package whose stub lost a parameter, put ahead of the
    # installed one: stubtest must hold it against the runtime signature.
    stubs = tmp_path / "stubs"
    shutil.copytree(PACKAGE_DIR, str(stubs / "zarvin"),
                    ignore=shutil.ignore_patterns("*.so", "*.pyd", "__pycache__"))
    stub = stubs / "zarvin" / "command" / "connection" / "telnet" / "switch" / "fibre.pyi"
    text = stub.read_text()
    assert "password: str, " in text
    stub.write_text(text.replace("password: str, ", ""))
    proc = run_mypy_module("mypy.stubtest", ["--concise", FIBRE], tmp_path,
                           env={"MYPYPATH": str(stubs)})
    assert proc.returncode == 1, proc.stdout + proc.stderr
    # Older releases say "argument" where newer ones say "parameter".
    assert re.search(r'^%s\.FibreSwitch\.__init__ is inconsistent, stub does not have '
                     r'(argument|parameter) "password"$' % re.escape(FIBRE), proc.stdout,
                     re.MULTILINE), proc.stdout


@needs_mypy
def test_typed_example_passes_strict(tmp_path, mypy_cache):
    proc = run_mypy_module("mypy", ["--strict", "--cache-dir", mypy_cache,
                                    os.path.join(ROOT, "examples", "typed_usage.py")], tmp_path)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    assert "Success: no issues found in 1 source file" in proc.stdout


@needs_mypy
def test_mypy_reads_the_types_from_the_stub(tmp_path, mypy_cache):
    proc = run_mypy_module("mypy", ["--strict", "--cache-dir", mypy_cache,
                                    "--no-error-summary", "--hide-error-context", USES_STUB],
                           tmp_path)
    # Newer releases leave "builtins." out of the names they print.
    lines = [line.split(": ", 1)[1].replace("builtins.", "")
             for line in proc.stdout.splitlines() if ": " in line]
    assert proc.returncode == 1, proc.stdout + proc.stderr
    assert 'note: Revealed type is "str"' in lines
    assert 'note: Revealed type is "zarvin.config.enum.CommandType"' in lines
    assert 'note: Revealed type is "dict[str, Any]"' in lines
    assert any(line.startswith('error: Argument 1 to "FibreSwitch" has incompatible type "int"; '
                               'expected "str"') for line in lines), lines
    assert any(line.startswith('error: Missing positional argument "password"') for line in lines), \
        lines
    assert any(line.startswith('error: Cannot assign to class variable "command_type" via '
                               'instance') for line in lines), lines


def test_typed_example_runs():
    proc = subprocess.run([sys.executable, os.path.join(ROOT, "examples", "typed_usage.py")],
                          capture_output=True, text=True, timeout=300)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.splitlines() == [
        "command type: CommandType.FIBRE_SWITCH",
        "192.0.2.10  waits for '.*#.*'",
        "192.0.2.11  waits for '.*#.*'",
    ]
