"""What introspection, help, pickling and copying make of the compiled class.

A plain Python class with the same constructor is the oracle for what
inspect should report.
"""
import copy
import inspect
import os
import pickle
import pydoc
import subprocess
import sys

import pytest

from zarvin.command.connection.telnet.switch.fibre import FibreSwitch
from zarvin.command.connection.telnet.switch.switch import SwitchBase

EXAMPLES = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "examples")
CLASS_SIGNATURE = "(ip, username, password, **kwargs)"
INIT_SIGNATURE = "(self, ip, username, password, **kwargs)"


class PlainFibreSwitch(SwitchBase):
    def __init__(self, ip, username, password, **kwargs):
        super().__init__(ip, username, password, **kwargs)


@pytest.mark.parametrize("target, plain, text", [
    (lambda: FibreSwitch, lambda: PlainFibreSwitch, CLASS_SIGNATURE),
    (lambda: FibreSwitch.__init__, lambda: PlainFibreSwitch.__init__, INIT_SIGNATURE),
    (lambda: FibreSwitch("192.0.2.1", "admin", "pw").__init__,
     lambda: PlainFibreSwitch("192.0.2.1", "admin", "pw").__init__, CLASS_SIGNATURE),
], ids=["class", "function", "bound-method"])
def test_signature_matches_a_plain_class(target, plain, text):
    signature = inspect.signature(target())
    assert str(signature) == text
    assert signature == inspect.signature(plain())
    assert [p.kind for p in signature.parameters.values()] == [
        p.kind for p in inspect.signature(plain()).parameters.values()]


def test_full_arg_spec_matches_a_plain_function():
    assert inspect.getfullargspec(FibreSwitch.__init__) == inspect.getfullargspec(
        PlainFibreSwitch.__init__)


def test_signature_binds_like_the_constructor():
    bound = inspect.signature(FibreSwitch).bind("192.0.2.1", "admin", password="pw", model="PPS")
    assert bound.arguments == {"ip": "192.0.2.1", "username": "admin", "password": "pw",
                               "kwargs": {"model": "PPS"}}
    with pytest.raises(TypeError):
        inspect.signature(FibreSwitch).bind("192.0.2.1", "admin")


def test_inspect_finds_the_module():
    import zarvin.command.connection.telnet.switch.fibre as fibre
    assert inspect.getmodule(FibreSwitch.__init__) is fibre
    assert inspect.isroutine(FibreSwitch.__init__)
    assert not inspect.isfunction(FibreSwitch.__init__)


def test_help_shows_the_signatures(capsys):
    help(FibreSwitch)
    out = capsys.readouterr().out
    assert "Help on class FibreSwitch in module zarvin.command.connection.telnet.switch.fibre" \
        in out
    assert "class FibreSwitch(zarvin.command.connection.telnet.switch.switch.SwitchBase)" in out
    assert " |  FibreSwitch%s\n" % CLASS_SIGNATURE in out
    assert " |  __init__%s\n" % INIT_SIGNATURE in out
    assert "command_type = <CommandType.FIBRE_SWITCH" in out


def test_render_doc_of_the_function():
    f = FibreSwitch.__init__
    text = pydoc.render_doc(f, renderer=pydoc.plaintext)
    # What kind of object it is, pydoc words itself: the type's name before
    # 3.14, "method descriptor __init__" from 3.14 on.
    assert "Python Library Documentation: %s in module %s\n" % (
        pydoc.describe(f), "zarvin.command.connection.telnet.switch.fibre") in text
    assert "\n__init__%s\n" % INIT_SIGNATURE in text


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
@pytest.mark.parametrize("dumps, loads", [(pickle.dumps, pickle.loads),
                                          (pickle._dumps, pickle._loads)],
                         ids=["c", "python"])
def test_pickle_round_trips_to_the_same_object(dumps, loads, protocol):
    f = FibreSwitch.__init__
    data = dumps(f, protocol)
    assert loads(data) is f
    assert b"fibre" in data


def test_copies_are_the_same_object():
    f = FibreSwitch.__init__
    assert copy.copy(f) is f
    assert copy.deepcopy(f) is f
    assert copy.deepcopy({"init": f})["init"] is f


@pytest.mark.parametrize("attribute, value", [
    ("__module__", "nowhere.at.all"),
    ("__qualname__", "FibreSwitch.missing"),
], ids=["module", "qualname"])
def test_pickle_follows_module_and_qualname(fresh, attribute, value):
    # The error is pickle's, in its own words for the version: a plain
    # function given the same names must fail the same way.
    result = fresh("introspection.pickle_after_a_change", attribute, value)
    assert result.value["plain"] is not None
    assert result.value["compiled"] == result.value["plain"]


def test_introspection_example_runs():
    proc = subprocess.run([sys.executable, os.path.join(EXAMPLES, "introspection.py")],
                          capture_output=True, text=True, timeout=300, cwd=EXAMPLES)
    assert proc.returncode == 0, proc.stderr
    assert "signature of FibreSwitch:          %s\n" % CLASS_SIGNATURE in proc.stdout
    assert "signature of FibreSwitch.__init__: %s\n" % INIT_SIGNATURE in proc.stdout
    assert " |  __init__%s\n" % INIT_SIGNATURE in proc.stdout
    assert "pickles as the same object: True" in proc.stdout
