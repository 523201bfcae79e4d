"""The module body: the sibling imports and the class statement of FibreSwitch.

Every case runs in a fresh interpreter with stand-in siblings, since the
module builds its class once per process.
"""
import re
import sys

import pytest

from scenarios import EXEC_NAME, FIBRE, TRACEBACK_FILE, call_probe, runtime_probe

# Each case: its id, the setup of scenarios/class_body.py that installs its
# siblings, and what the failed body must report.
FAILURES = [
    ("missing-SwitchBase", "no_switch_base",
     "ImportError", re.escape("cannot import name SwitchBase"), 11, []),
    ("SwitchBase-read-raises-other-error", "switch_base_read_raises",
     "ImportError", re.escape("cannot import name SwitchBase"), 11, []),
    ("switch-module-import-fails", "switch_module_import_fails",
     "ModuleNotFoundError", re.escape("import of %s halted; None in sys.modules"
                                      % "zarvin.command.connection.telnet.switch.switch"),
     11, []),
    ("missing-CommandType", "missing_command_type",
     "ImportError", re.escape("cannot import name CommandType"), 12, ["SwitchBase"]),
    ("missing-FIBRE_SWITCH", "missing_fibre_switch_member",
     "AttributeError", re.escape("CommandType has no FIBRE_SWITCH here"), 16,
     ["SwitchBase", "CommandType"]),
    ("mro_entries-returns-list", "mro_entries_returns_list",
     "TypeError", re.escape("__mro_entries__ must return a tuple"), 15,
     ["SwitchBase", "CommandType"]),
    ("mro_entries-raises", "mro_entries_raises",
     "OverflowError", re.escape("no entries"), 15, ["SwitchBase", "CommandType"]),
    ("metaclass-conflict", "metaclass_conflict", "TypeError", re.escape(
        "metaclass conflict: the metaclass of a derived class must be a (non-strict) subclass "
        "of the metaclasses of all its bases"), 15, ["SwitchBase", "CommandType"]),
    ("prepare-raises", "prepare_raises",
     "RuntimeError", re.escape("no namespace for FibreSwitch"), 15,
     ["SwitchBase", "CommandType"]),
    ("prepare-returns-None", "prepare_returns_none",
     "TypeError", re.escape("'NoneType' object does not support item assignment"), 15,
     ["SwitchBase", "CommandType"]),
    ("non-dict-namespace-and-replaced-base", "non_dict_namespace_and_replaced_base",
     "SystemError", ".*bad argument to internal function", 15,
     ["SwitchBase", "CommandType"]),
    # A lookup error other than AttributeError is the lookup's failure, not
    # the attribute's absence: the base's __mro_entries__, the metaclass's
    # __prepare__.
    # An instance without __mro_entries__, looked up the generic way: its
    # absence is no error, and the class statement calls the instance's
    # class, as Python's does.
    ("plain-instance-base", "plain_instance_base",
     "TypeError", re.escape("PlainInstanceBase() takes no arguments"), 15,
     ["SwitchBase", "CommandType"]),
    ("base-lookup-raises-LookupError", "base_lookup_raises_lookup_error",
     "LookupError", re.escape("no __mro_entries__ here"), 15, ["SwitchBase", "CommandType"]),
    ("metaclass-lookup-raises-LookupError", "metaclass_lookup_raises_lookup_error",
     "LookupError", re.escape("no __prepare__ here"), 15, ["SwitchBase", "CommandType"]),
    ("metaclass-raises", "metaclass_raises", "ValueError",
     re.escape("refused ['__init__', '__module__', '__qualname__', 'command_type']"), 15,
     ["SwitchBase", "CommandType"]),
]


def check_failing_body(result, error_type, message, line, stored):
    error = result.value["error"]
    assert error is not None, "the body did not fail: %r" % (result.value,)
    assert error["type"] == error_type
    assert re.fullmatch(message, error["message"]), error["message"]
    assert error["entries"] == [[TRACEBACK_FILE, line, EXEC_NAME]]
    # What the body stored before the failure stays; FibreSwitch never arrives.
    assert result.value["stored"] == stored


@pytest.mark.parametrize("setup, error_type, message, line, stored",
                         [case[1:] for case in FAILURES], ids=[case[0] for case in FAILURES])
def test_failing_body_reports_its_line(fresh, setup, error_type, message, line, stored):
    check_failing_body(fresh("class_body.failing_body", setup=(setup,)),
                       error_type, message, line, stored)


# An attribute slot that fails without setting an exception, through the
# optional lookup the module calls (runtime/compat.h's before 3.13): the
# lookup fails with the interpreter's SystemError for an attribute load that
# did so; a present attribute, an absent one and another error stay what
# they are.
class _Present:
    here = "value"


class _Refusing:
    def __getattr__(self, name):
        raise LookupError("refused " + name)


class _MissingSubclass:
    def __getattr__(self, name):
        raise type("Missing", (AttributeError,), {})(name)


OPTIONAL_LOOKUPS = [
    ("silent-slot", lambda: call_probe().SilentAttributes(), "here",
     (-1, "SystemError", "error return without exception set")),
    ("present", _Present, "here", (1, "str", "value")),
    ("absent", _Present, "elsewhere", (0, "NoneType", "None")),
    ("other-error", _Refusing, "here", (-1, "LookupError", "refused here")),
    ("AttributeError-subclass", _MissingSubclass, "here", (0, "NoneType", "None")),
]


@pytest.mark.skipif(sys.version_info >= (3, 13),
                    reason="from 3.13 the call is the interpreter's own, which leaves a "
                           "silent slot's failure to its caller")
@pytest.mark.parametrize("make, name, expected", [case[1:] for case in OPTIONAL_LOOKUPS],
                         ids=[case[0] for case in OPTIONAL_LOOKUPS])
def test_optional_lookup(test_modules_dir, make, name, expected):
    status, value = runtime_probe().get_optional_attr(make(), name)
    assert (status, type(value).__name__, str(value)) == expected


# The same base in the class statement, in both builds and on every version:
# the public-API build looks the base's __mro_entries__ up through that call,
# the regular build reads the slot itself, and from 3.13 the call is the
# interpreter's, which leaves the failure unnamed.
def test_base_lookup_failing_silently_fails_the_body(fresh, test_modules_dir):
    check_failing_body(fresh("class_body.failing_body", setup=("base_lookup_fails_silently",)),
                       "SystemError", re.escape("error return without exception set"), 15,
                       ["SwitchBase", "CommandType"])


def test_other_error_of_the_attribute_read_is_replaced(fresh):
    result = fresh("class_body.replaced_error_of_the_attribute_read",
                   setup=("switch_base_read_raises",))
    assert result.value == {"message": "cannot import name SwitchBase", "context": "None",
                            "cause": "None", "entries": [[TRACEBACK_FILE, 11, EXEC_NAME]]}


def test_plain_import_builds_the_class(fresh):
    result = fresh("class_body.plain_import")
    assert result.value == {
        "name": "FibreSwitch", "qualname": "FibreSwitch", "module": FIBRE,
        "bases": True, "metaclass": True, "command_type": True, "orig_bases": False,
        "doc": None, "globals": [True, True, True],
        # type() itself adds __doc__ = None: the namespace brought no docstring.
        "own": ["__doc__", "__init__", "__module__", "command_type"],
    }


def test_prepare_sees_the_class_statement(fresh):
    result = fresh("class_body.prepare_sees_the_class_statement", setup=("recording_meta_base",))
    assert result.value == {
        "order": ["prepare", "call"], "type": True,
        "prepare": [2, "FibreSwitch", True, {}],
        "call": [3, "FibreSwitch", True, True, {}],
        "stores": ["__module__", "__qualname__", "command_type", "__init__"],
        "values": [FIBRE, "FibreSwitch", True, True],
    }


def test_mapping_that_is_no_dict_gets_every_store(fresh):
    result = fresh("class_body.mapping_that_is_no_dict", setup=("mapping_meta_base",))
    assert result.value == {
        "stores": ["__module__", "__qualname__", "command_type", "__init__"], "type": True,
        "command_type": True, "wait_str": ".*#.*"}


def test_mro_entries_substitute_base(fresh):
    result = fresh("class_body.mro_entries_substitute_base",
                   setup=("substitute_for_logged_base",))
    assert result.value == {
        "mro_entries_arg": True, "bases": True, "metaclass": True, "orig_bases": True,
        "prepare": ["FibreSwitch", True, {}],
        "call": ["FibreSwitch", True,
                 ["__module__", "__qualname__", "__orig_bases__", "command_type", "__init__"], {}],
        "constructed": [["10.0.0.1", "admin", "secret"], ".*#.*"],
    }


def test_mro_entries_empty_tuple_leaves_type_as_metaclass(fresh):
    result = fresh("class_body.mro_entries_empty_tuple", setup=("substitute_for_no_base",))
    assert result.value == {"metaclass": True, "bases": True, "orig_bases": True,
                            "keys": ["__orig_bases__", "command_type"]}


@pytest.mark.parametrize("bases", [("A1", "SubA1"), ("SubA1", "A1")],
                         ids=lambda names: "(%s)" % ", ".join(names))
def test_most_derived_metaclass_wins(fresh, bases):
    # The classes named are those of scenarios/class_body.py: A1's metaclass
    # is M1, SubA1's its subclass SubM1.
    result = fresh("class_body.most_derived_metaclass", list(bases), setup=())
    assert result.value == {"metaclass": "SubM1", "bases": list(bases)}


def test_registry_entry_stands_in_for_a_missing_attribute(fresh):
    result = fresh("class_body.registry_entry_stands_in",
                   setup=("registry_entry_for_switch_base",))
    assert result.value == {"switch_base": True, "bases": True, "orig_bases": True}


def test_real_siblings_give_the_package_class():
    """The installed package's own siblings, in this process."""
    from zarvin.command.connection.telnet.switch import fibre
    from zarvin.command.connection.telnet.switch.switch import SwitchBase
    from zarvin.config.enum import CommandType

    assert fibre.FibreSwitch.__bases__ == (SwitchBase,)
    assert type(fibre.FibreSwitch) is type
    assert fibre.FibreSwitch.command_type is CommandType.FIBRE_SWITCH
    assert fibre.SwitchBase is SwitchBase and fibre.CommandType is CommandType
