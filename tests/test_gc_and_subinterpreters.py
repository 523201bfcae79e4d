"""The cyclic collector under load, and other interpreters of the process.

Collection: constructor function objects that only cycles keep alive, a
cycle through each field the function owns, are collected with their weak
reference callbacks run; collections started in the middle of a
construction or an import, from a base constructor, a metaclass, a model's
hash or another thread, break nothing.

Interpreters: a subinterpreter of the old kind gets the module's own
ImportError and the main interpreter's module keeps working; from 3.12 an
isolated interpreter refuses the module with the interpreter's own
ImportError before the module runs; a subinterpreter that imports first
keeps the module and the main interpreter is refused. Nothing crashes.
"""
import sys

import pytest

from scenarios import FIBRE, HAS_TESTCAPI, NO_TESTCAPI

ROUNDS = 20


def test_functions_kept_only_by_cycles_through_each_field_are_collected(fresh):
    result = fresh("gc_and_subinterpreters.functions_kept_only_by_cycles", ROUNDS)
    fields = ["__annotations__", "__defaults__", "__dict__", "__doc__", "__kwdefaults__",
              "__module__", "__name__", "__qualname__"]
    if sys.version_info >= (3, 12):
        fields.append("__type_params__")
    assert result.value == {
        "before": 0, "alive_before": ROUNDS,
        "fired": sorted(fields + ["function"]), "count": ROUNDS * (len(fields) + 1),
        "alive_after": 0, "works": ".*#.*",
    }


def test_instances_in_cycles_are_collected_with_their_callbacks(fresh):
    result = fresh("gc_and_subinterpreters.instances_in_cycles", setup=("keeping_siblings",))
    assert result.value == {"before": 0, "after": 200, "alive": 0}


def test_collections_inside_constructions_and_the_import_break_nothing(fresh):
    result = fresh("gc_and_subinterpreters.collections_inside_constructions",
                   setup=("collecting_siblings",))
    assert result.value == {"wrong": [], "init": "compiled_function", "name": "__init__"}


def test_collections_from_another_thread_during_constructions(fresh):
    result = fresh("gc_and_subinterpreters.collections_from_another_thread",
                   setup=("collecting_siblings",))
    assert result.value == {"wrong": [], "collected": True}


# ---- other interpreters ----------------------------------------------------------

CHANGE = ("ImportError: Interpreter change detected - this module can only be loaded into one "
          "interpreter per process.")


@pytest.mark.skipif(not HAS_TESTCAPI, reason=NO_TESTCAPI)
def test_legacy_subinterpreter_gets_the_modules_import_error(fresh):
    result = fresh("gc_and_subinterpreters.legacy_subinterpreter_gets_the_import_error")
    assert result.value == {"outcomes": [[0, CHANGE], [0, CHANGE]],
                            "main": [".*#.*", ".*#.*", True]}
    assert result.returncode == 0


@pytest.mark.skipif(not HAS_TESTCAPI, reason=NO_TESTCAPI)
def test_subinterpreter_that_imports_first_keeps_the_module(fresh):
    # The first interpreter to create the module keeps it; when it is gone,
    # the main interpreter is still refused, and the process ends cleanly.
    result = fresh("gc_and_subinterpreters.subinterpreter_imports_first")
    assert result.value == {"sub": [0, "imported .*#.*"], "main": CHANGE.split(": ", 1)[1]}
    assert result.returncode == 0


@pytest.mark.skipif(sys.version_info < (3, 12), reason="isolated interpreters came with 3.12")
@pytest.mark.skipif(not HAS_TESTCAPI, reason=NO_TESTCAPI)
def test_isolated_interpreter_refuses_the_module_before_it_runs(fresh):
    result = fresh("gc_and_subinterpreters.isolated_interpreter_refuses_first")
    refused = ("ImportError: module %s does not support loading in subinterpreters" % FIBRE)
    assert result.value == {"outcomes": [[None, refused], [None, refused]], "main": ".*#.*",
                            "legacy": [0, CHANGE]}
    assert result.returncode == 0


@pytest.mark.skipif(sys.version_info < (3, 13),
                    reason="an isolated interpreter on the main one's GIL is made from 3.13")
def test_isolated_interpreter_sharing_the_gil_refuses_the_module_before_it_runs(fresh):
    # Refused by the interpreter, for the module's Py_mod_multiple_interpreters
    # slot, before its create slot binds it to that interpreter.
    result = fresh("gc_and_subinterpreters.isolated_interpreter_sharing_the_gil_refuses_first")
    refused = ("ImportError: module %s does not support loading in subinterpreters" % FIBRE)
    assert result.value == {"outcomes": [[None, refused], [None, refused]], "main": ".*#.*"}
    assert result.returncode == 0
