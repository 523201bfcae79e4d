"""Loading the module: create and exec, the one module object of the process,
the retry after a failed exec, and the refusal of a second interpreter."""
import builtins
import re

import pytest

from scenarios import EXEC_NAME, FIBRE, HAS_TESTCAPI, INIT_NAME, NO_TESTCAPI, TRACEBACK_FILE

DOC = re.compile(r"\nDescription: FibreSwitch\n\n[^\n]+\n\nChangelog: 2021/4/27 15:51 created\n\n")
REINIT = "Module 'fibre' has already been imported. Re-initialisation is not supported."
OTHER_INTERPRETER = ("Interpreter change detected - this module can only be loaded into one "
                     "interpreter per process.")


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
    "at-line-11": ("ImportError", "cannot import name SwitchBase", 11, []),
    # The metaclass refuses the first class creation only.
    "at-line-15": ("ValueError", "not yet", 15, ["SwitchBase", "CommandType"]),
}


@pytest.mark.parametrize("case", sorted(FIRST_FAILURES))
def test_import_after_a_failed_exec_runs_exec_again(fresh, case):
    error_type, message, line, stored = FIRST_FAILURES[case]
    result = fresh("module_load.exec_again_after_a_failure", case, setup=())
    assert result.value == {
        "error": {"type": error_type, "message": message,
                  "entries": [[TRACEBACK_FILE, line, EXEC_NAME]]},
        "stored": stored, "new_module": True, "again": True,
        "globals": ["SwitchBase", "CommandType", "FibreSwitch", "__test__"],
        "wait_str": ".*#.*", "base_init": ["10.0.0.1", "admin", "secret"],
    }


def test_failed_import_through_the_import_system(fresh):
    result = fresh("module_load.failed_import_through_the_import_system",
                   setup=("no_switch_base",))
    assert result.value == {
        "error": {"type": "ImportError", "message": "cannot import name SwitchBase",
                  "entries": [[TRACEBACK_FILE, 11, EXEC_NAME]]},
        "registered": False,
    }


def test_one_module_object_and_one_class_per_process(fresh):
    result = fresh("module_load.one_module_object_and_one_class", setup=("counting_siblings",))
    # The class statement ran once: neither the re-import nor the reload ran it again.
    assert result.value == {"same_module": [True, True, True], "same_class": True,
                            "prepared": ["FibreSwitch"]}


def test_import_after_the_module_object_is_gone_is_refused(fresh):
    # The process does not keep the module object alive (it would outlast
    # the import system's release at exit): once no one holds it, a new
    # import would need another module object for the class already built,
    # and is refused; the class goes on constructing.
    result = fresh("module_load.import_after_the_module_is_gone", setup=("counting_siblings",))
    assert result.value == {
        "alive": [], "error": {"type": "RuntimeError", "message": REINIT, "entries": []},
        "registered": False, "constructs": ".*#.*", "globals": True,
        "prepared": ["FibreSwitch"],
    }


def test_a_construction_holds_the_globals_once_the_module_is_gone(fresh):
    result = fresh("module_load.construction_that_drops_the_last_holder_of_the_globals",
                   setup=("dropping_siblings",), env={"PYTHONMALLOC": "debug"})
    assert result.value == {
        "error": {"type": "LookupError", "message": "dropped",
                  "entries": [[TRACEBACK_FILE, 19, INIT_NAME]]},
        "init": False,
    }


def test_exec_slot_again_and_with_another_module_object(fresh):
    result = fresh("module_load.exec_slot_again_and_on_another_module",
                   setup=("counting_siblings",))
    assert result.value == {
        "distinct": True, "status": [0, 0], "registered": True,
        "error": {"type": "RuntimeError", "message": REINIT, "entries": []},
        "second": [], "unchanged": True, "create_hands_back": True, "import": True,
    }


SPECS = {
    "no-parent-no-search-path": {"__loader__": "None", "__file__": "ORIGIN", "__package__": "None"},
    "all-four": {"__loader__": "LOADER", "__file__": "ORIGIN", "__package__": "'pkg.parent'",
                 "__path__": "['/nowhere']"},
}


@pytest.mark.parametrize("case", sorted(SPECS))
def test_create_copies_the_spec_attributes(fresh, case):
    result = fresh("module_load.create_copies_the_spec", case, setup=())
    assert result.value["shown"] == SPECS[case]
    assert result.value["name"] == FIBRE
    assert DOC.fullmatch(result.value["doc"])
    assert result.value["recorded"] is False


def test_create_fails_on_a_spec_attribute_that_raises_otherwise(fresh):
    result = fresh("module_load.create_with_a_raising_spec_attribute", setup=())
    assert result.value == {"error": {"type": "LookupError", "message": "no parent today",
                                      "entries": []},
                            "lacking": ["__file__"]}


@pytest.mark.skipif(not HAS_TESTCAPI, reason=NO_TESTCAPI)
def test_second_interpreter_is_refused(fresh):
    result = fresh("module_load.second_interpreter_is_refused")
    assert result.value == {"status": 0, "subinterpreter": "ImportError: " + OTHER_INTERPRETER,
                            "same": True, "wait_str": ".*#.*",
                            "base_init": ["10.0.0.1", "admin", "secret"]}


def test_import_without_builtin_super(fresh):
    result = fresh("module_load.import_without_builtin_super")
    assert result.value == {
        "error": {"type": "NameError", "message": "name 'super' is not defined",
                  "entries": [[TRACEBACK_FILE, 1, EXEC_NAME]]},
        "stored": [],
    }


def test_a_registry_lookup_that_fails_fails_the_import(fresh):
    # A key of the registry that collides with the module's name and refuses
    # the comparison: the lookup fails, and with it the import, at line 1,
    # its error the import's own and nothing reported on the side.
    result = fresh("module_load.registry_lookup_that_fails")
    assert result.value == {
        "error": {"type": "LookupError", "message": "registry key refuses",
                  "entries": [[TRACEBACK_FILE, 1, EXEC_NAME]]},
        "stored": [],
    }
    assert "Exception ignored" not in result.stderr
