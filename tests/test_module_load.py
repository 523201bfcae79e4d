"""Loading the module: create and exec, the one module object of the process,
the retry after a failed exec, and the refusal of a second interpreter."""
import builtins
import re

import pytest

from fresh_helpers import EXEC_NAME, FIBRE, HAS_TESTCAPI, NO_TESTCAPI, TRACEBACK_FILE

DOC = re.compile(r"\nDescription: FibreSwitch\n\n[^\n]+\n\nChangelog: 2021/4/27 15:51 created\n\n")
REINIT = "Module 'fibre' has already been imported. Re-initialisation is not supported."
OTHER_INTERPRETER = ("Interpreter change detected - this module can only be loaded into one "
                     "interpreter per process.")


# A SwitchBase whose metaclass counts the class statements run under it.
COUNTING_SIBLINGS = """
    prepared = []
    class Meta(type):
        @classmethod
        def __prepare__(mcs, name, bases, **kwargs):
            prepared.append(name)
            return {}
    standard_siblings(switch_base=Meta("SwitchBase", (RecordingSwitchBase,), {}))
"""


def test_module_attributes_of_the_installed_package():
    import importlib.util
    from zarvin.command.connection.telnet.switch import fibre

    spec = importlib.util.find_spec(FIBRE)
    assert DOC.fullmatch(fibre.__doc__)
    assert fibre.__dict__["__builtins__"] is builtins
    assert fibre.__test__ == {} and type(fibre.__test__) is dict
    assert fibre.__name__ == FIBRE
    assert fibre.__file__ == spec.origin
    assert fibre.__package__ == "zarvin.command.connection.telnet.switch"
    assert type(fibre.__loader__) is type(spec.loader)
    assert "__path__" not in fibre.__dict__
    assert [k for k in fibre.__dict__ if k in ("__builtins__", "SwitchBase", "CommandType",
                                               "FibreSwitch", "__test__")] == [
        "__builtins__", "SwitchBase", "CommandType", "FibreSwitch", "__test__"]


FIRST_FAILURES = {
    # The sibling lacks SwitchBase at first; the fix adds it.
    "at-line-11": ("""
        install_module(SWITCH)
        install_module(ENUM, CommandType=StandInCommandType)
        def fix():
            sys.modules[SWITCH].SwitchBase = RecordingSwitchBase
     """, "ImportError", "cannot import name SwitchBase", 11, []),
    # The metaclass refuses the first class creation only.
    "at-line-15": ("""
        refuse = [True]
        class Meta(type):
            def __new__(mcs, name, bases, ns, **kwargs):
                if name == "FibreSwitch" and refuse:
                    raise ValueError("not yet")
                return super().__new__(mcs, name, bases, ns)
        standard_siblings(switch_base=Meta("SwitchBase", (RecordingSwitchBase,), {}))
        def fix():
            refuse.clear()
     """, "ValueError", "not yet", 15, ["SwitchBase", "CommandType"]),
}


@pytest.mark.parametrize("case", sorted(FIRST_FAILURES))
def test_import_after_a_failed_exec_runs_exec_again(fresh, case):
    setup, error_type, message, line, stored = FIRST_FAILURES[case]
    result = fresh("""
        failed, error = load_by_hand()
        fix()
        m = import_fibre()
        sw = m.FibreSwitch("10.0.0.1", "admin", "secret", model="PPS")
        emit({"error": error, "stored": body_globals(failed),
              "new_module": m is not failed, "again": import_fibre() is m,
              "globals": body_globals(m), "wait_str": sw.wait_str,
              "base_init": calls[-1]["args"]})
    """, siblings=setup)
    assert result.value == {
        "error": {"type": error_type, "message": message,
                  "entries": [[TRACEBACK_FILE, line, EXEC_NAME]]},
        "stored": stored, "new_module": True, "again": True,
        "globals": ["SwitchBase", "CommandType", "FibreSwitch", "__test__"],
        "wait_str": ".*#.*", "base_init": ["10.0.0.1", "admin", "secret"],
    }


def test_failed_import_through_the_import_system(fresh):
    result = fresh("""
        error = failing_import()
        emit({"error": error, "registered": FIBRE in sys.modules})
    """, siblings="install_module(SWITCH); install_module(ENUM, CommandType=StandInCommandType)")
    assert result.value == {
        "error": {"type": "ImportError", "message": "cannot import name SwitchBase",
                  "entries": [[TRACEBACK_FILE, 11, EXEC_NAME]]},
        "registered": False,
    }


def test_one_module_object_and_one_class_per_process(fresh):
    result = fresh("""
        import importlib
        m = import_fibre()
        F = m.FibreSwitch
        del sys.modules[FIBRE]
        again = import_fibre()
        reloaded = importlib.reload(again)
        emit({"same_module": [again is m, reloaded is m, sys.modules[FIBRE] is m],
              "same_class": m.FibreSwitch is F, "prepared": prepared})
    """, siblings=COUNTING_SIBLINGS)
    # The class statement ran once: neither the re-import nor the reload ran it again.
    assert result.value == {"same_module": [True, True, True], "same_class": True,
                            "prepared": ["FibreSwitch"]}


def test_exec_slot_again_and_with_another_module_object(fresh):
    result = fresh("""
        import _imp
        import importlib.util
        spec = importlib.util.find_spec(FIBRE)
        first = _imp.create_dynamic(spec)
        second = _imp.create_dynamic(spec)
        distinct = first is not second
        status = _imp.exec_dynamic(first)
        F = first.FibreSwitch
        registered = sys.modules.get(FIBRE) is first
        again = _imp.exec_dynamic(first)
        error = call_error(_imp.exec_dynamic, second)
        emit({"distinct": distinct, "status": [status, again], "registered": registered,
              "error": error, "second": body_globals(second),
              "unchanged": first.FibreSwitch is F and len(prepared) == 1,
              "create_hands_back": _imp.create_dynamic(spec) is first,
              "import": import_fibre() is first})
    """, siblings=COUNTING_SIBLINGS)
    assert result.value == {
        "distinct": True, "status": [0, 0], "registered": True,
        "error": {"type": "RuntimeError", "message": REINIT, "entries": []},
        "second": [], "unchanged": True, "create_hands_back": True, "import": True,
    }


SPECS = {
    "no-parent-no-search-path": (
        "types.SimpleNamespace(name=FIBRE, origin=ORIGIN, loader=None, "
        "submodule_search_locations=None)",
        {"__loader__": "None", "__file__": "ORIGIN", "__package__": "None"}),
    "all-four": (
        "types.SimpleNamespace(name=FIBRE, origin=ORIGIN, loader=LOADER, parent='pkg.parent', "
        "submodule_search_locations=['/nowhere'])",
        {"__loader__": "LOADER", "__file__": "ORIGIN", "__package__": "'pkg.parent'",
         "__path__": "['/nowhere']"}),
}


@pytest.mark.parametrize("case", sorted(SPECS))
def test_create_copies_the_spec_attributes(fresh, case):
    spec_expr, expected = SPECS[case]
    result = fresh("""
        import _imp
        import importlib.util
        import types
        ORIGIN = importlib.util.find_spec(FIBRE).origin
        LOADER = object()
        module = _imp.create_dynamic(%s)
        shown = {}
        for key in ("__loader__", "__file__", "__package__", "__path__"):
            if key in module.__dict__:
                value = module.__dict__[key]
                shown[key] = ("ORIGIN" if value == ORIGIN else
                              "LOADER" if value is LOADER else repr(value))
        emit({"shown": shown, "doc": module.__doc__, "name": module.__name__,
              "recorded": "FibreSwitch" in module.__dict__})
    """ % spec_expr, siblings=None)
    assert result.value["shown"] == expected
    assert result.value["name"] == FIBRE
    assert DOC.fullmatch(result.value["doc"])
    assert result.value["recorded"] is False


def test_create_fails_on_a_spec_attribute_that_raises_otherwise(fresh):
    result = fresh("""
        import _imp
        import importlib.util
        class Spec:
            name = FIBRE
            origin = importlib.util.find_spec(FIBRE).origin
            loader = None
            @property
            def parent(self):
                raise LookupError("no parent today")
        error = call_error(_imp.create_dynamic, Spec())
        class Lacking:
            name = FIBRE
            origin = Spec.origin
        emit({"error": error, "lacking": sorted(k for k in vars(_imp.create_dynamic(Lacking()))
                                               if k in ("__file__", "__path__"))})
    """, siblings=None)
    assert result.value == {"error": {"type": "LookupError", "message": "no parent today",
                                      "entries": []},
                            "lacking": ["__file__"]}


@pytest.mark.skipif(not HAS_TESTCAPI, reason=NO_TESTCAPI)
def test_second_interpreter_is_refused(fresh):
    result = fresh("""
        import os
        import _testcapi
        m = import_fibre()
        read_end, write_end = os.pipe()
        code = "\\n".join([
            "import os",
            "try:",
            "    import %s" % FIBRE,
            "    result = 'imported'",
            "except BaseException as exc:",
            "    result = '%s: %s' % (type(exc).__name__, exc)",
            "os.write(%d, result.encode())" % write_end,
        ])
        status = _testcapi.run_in_subinterp(code)
        os.close(write_end)
        seen = os.read(read_end, 4096).decode()
        sw = m.FibreSwitch("10.0.0.1", "admin", "secret", model="PPS")
        emit({"status": status, "subinterpreter": seen, "same": import_fibre() is m,
              "wait_str": sw.wait_str, "base_init": calls[-1]["args"]})
    """)
    assert result.value == {"status": 0, "subinterpreter": "ImportError: " + OTHER_INTERPRETER,
                            "same": True, "wait_str": ".*#.*",
                            "base_init": ["10.0.0.1", "admin", "secret"]}


def test_import_without_builtin_super(fresh):
    # The import system itself needs super: only exec runs without it.
    result = fresh("""
        import builtins
        import importlib.util
        spec = importlib.util.find_spec(FIBRE)
        module = importlib.util.module_from_spec(spec)
        saved = builtins.super
        del builtins.super
        try:
            error = call_error(spec.loader.exec_module, module)
        finally:
            builtins.super = saved
        emit({"error": error, "stored": body_globals(module)})
    """)
    assert result.value == {
        "error": {"type": "NameError", "message": "name 'super' is not defined",
                  "entries": [[TRACEBACK_FILE, 1, EXEC_NAME]]},
        "stored": [],
    }


def test_a_registry_lookup_that_fails_fails_the_import(fresh):
    # A key of the registry that collides with the module's name and refuses
    # the comparison: the lookup fails, and with it the import, at line 1,
    # its error the import's own and nothing reported on the side.
    result = fresh("""
        import _imp
        import importlib.util
        spec = importlib.util.find_spec(FIBRE)
        module = _imp.create_dynamic(spec)

        class Colliding(str):
            def __hash__(self):
                return hash(FIBRE)

            def __eq__(self, other):
                raise LookupError("registry key refuses")

        sys.modules[Colliding("elsewhere")] = None
        error = call_error(_imp.exec_dynamic, module)
        for key in [k for k in sys.modules if type(k) is Colliding]:
            del sys.modules[key]
        emit({"error": error, "stored": body_globals(module)})
    """)
    assert result.value == {
        "error": {"type": "LookupError", "message": "registry key refuses",
                  "entries": [[TRACEBACK_FILE, 1, EXEC_NAME]]},
        "stored": [],
    }
    assert "Exception ignored" not in result.stderr
