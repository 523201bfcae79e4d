"""Scenarios of tests/test_module_load.py: create and exec, the one module
object of the process, the retry after a failed exec, and the refusal of a
second interpreter."""
import builtins
import importlib
import importlib.util
import os
import sys
import types

from scenarios import (FIBRE, SWITCH, RecordingSwitchBase, body_globals, call_error, calls,
                       failing_import, import_fibre, in_subinterpreter, install_siblings,
                       legacy_subinterpreter, load_by_hand, no_switch_base)

# The class statements run under counting_siblings' metaclass.
prepared = []


def counting_siblings():
    """A SwitchBase whose metaclass counts the class statements run under it."""
    class Meta(type):
        @classmethod
        def __prepare__(mcs, name, bases, **kwargs):
            prepared.append(name)
            return {}
    install_siblings(switch_base=Meta("SwitchBase", (RecordingSwitchBase,), {}))


# What the first exec fails on, and what mends it: (setup, fix).
def _lacking_switch_base():
    no_switch_base()
    return lambda: setattr(sys.modules[SWITCH], "SwitchBase", RecordingSwitchBase)


def _metaclass_refuses_once():
    refuse = [True]

    class Meta(type):
        def __new__(mcs, name, bases, ns, **kwargs):
            if name == "FibreSwitch" and refuse:
                raise ValueError("not yet")
            return super().__new__(mcs, name, bases, ns)
    install_siblings(switch_base=Meta("SwitchBase", (RecordingSwitchBase,), {}))
    return refuse.clear


FIRST_FAILURES = {"at-line-11": _lacking_switch_base, "at-line-15": _metaclass_refuses_once}


def exec_again_after_a_failure(case):
    fix = FIRST_FAILURES[case]()
    failed, error = load_by_hand()
    fix()
    m = import_fibre()
    sw = m.FibreSwitch("10.0.0.1", "admin", "secret", model="PPS")
    return {"error": error, "stored": body_globals(failed),
            "new_module": m is not failed, "again": import_fibre() is m,
            "globals": body_globals(m), "wait_str": sw.wait_str,
            "base_init": calls[-1]["args"]}


def failed_import_through_the_import_system():
    error = failing_import()
    return {"error": error, "registered": FIBRE in sys.modules}


def one_module_object_and_one_class():
    m = import_fibre()
    F = m.FibreSwitch
    del sys.modules[FIBRE]
    again = import_fibre()
    reloaded = importlib.reload(again)
    return {"same_module": [again is m, reloaded is m, sys.modules[FIBRE] is m],
            "same_class": m.FibreSwitch is F, "prepared": prepared}


def let_go_of_the_module():
    """Drops what the import system holds of the module: its registry entry
    and its parent package's attribute; then collects."""
    import gc
    del sys.modules[FIBRE]
    parent, _, name = FIBRE.rpartition(".")
    delattr(sys.modules[parent], name)
    gc.collect()


def import_after_the_module_is_gone():
    # Nothing but the registry and the parent package held the module: once
    # it is gone, its dictionary lives on in the class's __init__, and the
    # class constructs.
    import gc
    F = import_fibre().FibreSwitch
    let_go_of_the_module()
    alive = [type(o).__name__ for o in gc.get_objects()
             if type(o) is types.ModuleType and getattr(o, "__name__", None) == FIBRE]
    error = failing_import()
    return {"alive": alive, "error": error, "registered": FIBRE in sys.modules,
            "constructs": F("10.0.0.1", "admin", "secret").wait_str,
            "globals": F.__init__.__globals__["FibreSwitch"] is F, "prepared": prepared}


class DroppingBase:
    """A SwitchBase whose __init__ drops the class's own, then refuses."""

    def __init__(self, *args, **kwargs):
        del type(self).__init__
        raise LookupError("dropped")


def dropping_siblings():
    install_siblings(switch_base=DroppingBase)


def construction_that_drops_the_last_holder_of_the_globals():
    # With the module gone, the class's __init__ alone keeps the module's
    # dictionary; the base drops it in the middle of the construction, whose
    # failure then reports line 19 in a frame over that dictionary. The debug
    # allocator fills freed blocks, so that a dictionary not held shows.
    import gc
    F = import_fibre().FibreSwitch
    let_go_of_the_module()
    error = call_error(F, "10.0.0.1", "admin", "secret")
    gc.collect()
    return {"error": error, "init": "__init__" in vars(F)}


def exec_slot_again_and_on_another_module():
    import _imp
    spec = importlib.util.find_spec(FIBRE)
    first = _imp.create_dynamic(spec)
    second = _imp.create_dynamic(spec)
    distinct = first is not second
    status = _imp.exec_dynamic(first)
    F = first.FibreSwitch
    registered = sys.modules.get(FIBRE) is first
    again = _imp.exec_dynamic(first)
    error = call_error(_imp.exec_dynamic, second)
    return {"distinct": distinct, "status": [status, again], "registered": registered,
            "error": error, "second": body_globals(second),
            "unchanged": first.FibreSwitch is F and len(prepared) == 1,
            "create_hands_back": _imp.create_dynamic(spec) is first,
            "import": import_fibre() is first}


def create_copies_the_spec(case):
    import _imp
    origin = importlib.util.find_spec(FIBRE).origin
    loader = object()
    if case == "no-parent-no-search-path":
        spec = types.SimpleNamespace(name=FIBRE, origin=origin, loader=None,
                                     submodule_search_locations=None)
    else:
        spec = types.SimpleNamespace(name=FIBRE, origin=origin, loader=loader,
                                     parent="pkg.parent", submodule_search_locations=["/nowhere"])
    module = _imp.create_dynamic(spec)
    shown = {}
    for key in ("__loader__", "__file__", "__package__", "__path__"):
        if key in module.__dict__:
            value = module.__dict__[key]
            shown[key] = ("ORIGIN" if value == origin else
                          "LOADER" if value is loader else repr(value))
    return {"shown": shown, "doc": module.__doc__, "name": module.__name__,
            "recorded": "FibreSwitch" in module.__dict__}


def create_with_a_raising_spec_attribute():
    import _imp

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
    return {"error": error, "lacking": sorted(k for k in vars(_imp.create_dynamic(Lacking()))
                                             if k in ("__file__", "__path__"))}


def import_in_a_subinterpreter(write_end):
    """Runs in the second interpreter: what importing the module gives there,
    written to the pipe."""
    try:
        importlib.import_module(FIBRE)
        result = "imported"
    except BaseException as exc:  # noqa: B902 - the refusal is the result
        result = "%s: %s" % (type(exc).__name__, exc)
    os.write(write_end, result.encode())


def second_interpreter_is_refused():
    m = import_fibre()
    status, seen = in_subinterpreter(legacy_subinterpreter,
                                     "module_load.import_in_a_subinterpreter")
    sw = m.FibreSwitch("10.0.0.1", "admin", "secret", model="PPS")
    return {"status": status, "subinterpreter": seen, "same": import_fibre() is m,
            "wait_str": sw.wait_str, "base_init": calls[-1]["args"]}


def import_without_builtin_super():
    # The import system itself needs super: only exec runs without it.
    spec = importlib.util.find_spec(FIBRE)
    module = importlib.util.module_from_spec(spec)
    saved = builtins.super
    del builtins.super
    try:
        error = call_error(spec.loader.exec_module, module)
    finally:
        builtins.super = saved
    return {"error": error, "stored": body_globals(module)}


def registry_lookup_that_fails():
    import _imp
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
    return {"error": error, "stored": body_globals(module)}
