"""The examples that scripts/example runs ([examples] of
scripts/lib/versions.ini), run on every interpreter of the suite: each must
finish cleanly, and what construct.py prints about wrong calls is the
module's own traceback entry and message. And scripts/example itself, once
per run: it runs them on the interpreter that PYTHON= names, even where an
earlier run made .venv/example with another."""
import os
import subprocess
import sys

import pytest

import versions
from project_copy import copy_project
from scenarios import UNHASHABLE_LIST_KEY
from toolchain import once_per_run

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EXAMPLES = os.path.join(ROOT, "examples")

WRONG_CALLS = r"""
$ FibreSwitch('192.0.2.10', 'admin')
  File "src\\zarvin\\command\\connection\\telnet\\switch\\fibre.py", line 18, in zarvin.command.connection.telnet.switch.fibre.FibreSwitch.__init__
TypeError: __init__() takes exactly 4 positional arguments (3 given)

$ FibreSwitch('192.0.2.10', 'admin', 'secret', ip='192.0.2.99')
  File "src\\zarvin\\command\\connection\\telnet\\switch\\fibre.py", line 18, in zarvin.command.connection.telnet.switch.fibre.FibreSwitch.__init__
TypeError: __init__() got multiple values for keyword argument 'ip'

$ FibreSwitch('192.0.2.10', 'admin', 'secret', model=['PPS'])
  File "src\\zarvin\\command\\connection\\telnet\\switch\\fibre.py", line 24, in zarvin.command.connection.telnet.switch.fibre.FibreSwitch.__init__
TypeError: {unhashable}
""".format(unhashable=UNHASHABLE_LIST_KEY)


def listed_examples():
    return versions.read().examples


def run_example(script):
    proc = subprocess.run([sys.executable, script], cwd=EXAMPLES, capture_output=True,
                          text=True, timeout=600)
    assert proc.returncode == 0, proc.stderr
    assert proc.stderr == ""
    return proc.stdout


def test_scripts_example_runs_every_example():
    assert sorted(listed_examples()) == sorted(
        name for name in os.listdir(EXAMPLES) if name.endswith(".py"))


@pytest.mark.parametrize("script", listed_examples())
def test_example_runs(script):
    out = run_example(script)
    assert out.strip()
    if script == "construct.py":
        assert WRONG_CALLS in out
        assert "wait_str:     '.*#.*'" in out
    if script == "show_class.py":
        assert "command_type: CommandType.FIBRE_SWITCH\n" in out
        assert "metaclass:    <class 'type'>\n" in out


def interpreter_of(python):
    """What scripts/example prints of an interpreter: its real path and
    version."""
    proc = subprocess.run([python, "-c", "import os, sys; print(os.path.realpath(sys.executable), "
                           "sys.version.split()[0])"], capture_output=True, text=True, timeout=60)
    assert proc.returncode == 0, proc.stderr
    return proc.stdout.strip()


@pytest.mark.toolchain
@pytest.mark.build_machine("bash, pip, CMake and a C++ compiler")
@once_per_run
def test_scripts_example_runs_on_the_interpreter_python_names(tmp_path):
    this = "%d.%d" % sys.version_info[:2]
    asked = versions.find_python(this)
    others = [v for v in versions.read().pyenv if v != this and versions.find_python(v)]
    if not asked or not others:
        pytest.skip("needs CPython %s and one more of [pyenv] found here" % this)
    source = copy_project(tmp_path / "source")
    # .venv/example as an earlier run with another interpreter left it.
    earlier = versions.find_python(others[-1])
    subprocess.run([earlier, "-m", "venv", str(source / ".venv" / "example")], check=True,
                   timeout=300)
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "PYTHONHOME")}
    env["PYTHON"] = asked
    proc = subprocess.run([str(source / "scripts" / "example")], cwd=str(source), env=env,
                          capture_output=True, text=True, timeout=1800)
    assert proc.returncode == 0, proc.stdout[-3000:] + proc.stderr[-3000:]
    assert proc.stdout.splitlines()[0] == "CPython %s (.venv/example)" % interpreter_of(asked)
    assert interpreter_of(str(source / ".venv" / "example" / "bin" / "python")).split()[1] == \
        interpreter_of(asked).split()[1]
    # Every example ran, from the venv's install of the driver and the stand-ins.
    for script in listed_examples():
        assert "$ python examples/%s\n" % script in proc.stdout
    assert WRONG_CALLS in proc.stdout
