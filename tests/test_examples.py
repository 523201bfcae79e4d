"""The examples that scripts/example runs ([examples] of
scripts/lib/versions.ini), run on every interpreter of the suite: each must
finish cleanly, and what construct.py prints about wrong calls is the
module's own traceback entry and message."""
import os
import subprocess
import sys

import pytest

import versions
from scenarios import UNHASHABLE_LIST_KEY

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
