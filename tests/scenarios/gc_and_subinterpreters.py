"""Scenarios of tests/test_gc_and_subinterpreters.py: the cyclic collector
under load, and other interpreters of the process."""
import gc
import os
import sys
import threading
import warnings
import weakref

from scenarios import (FIBRE, failing_import, import_fibre, in_subinterpreter, install_siblings,
                       isolated_interpreter, isolated_interpreter_with_gil,
                       legacy_subinterpreter)

# ---- collection ------------------------------------------------------------------


class Holder:
    def __init__(self, fn):
        self.fn = fn


class Text(str):
    pass


# The fields of the constructor function that can be set from Python.
FIELDS = ["__dict__", "__name__", "__qualname__", "__doc__", "__module__",
          "__defaults__", "__kwdefaults__", "__annotations__"]
if sys.version_info >= (3, 12):
    FIELDS.append("__type_params__")


def functions_kept_only_by_cycles(rounds):
    # Each failed import makes a new constructor function. The metaclass
    # ties it into a cycle through every field that can be set from Python,
    # each cycle holding an object with a weak reference callback, then
    # refuses to make the class: only the cycles keep the function alive.
    fired = []
    kept = []
    functions = []

    def tie(fn, field):
        holder = Holder(fn)
        kept.append(weakref.ref(holder, lambda r, field=field: fired.append(field)))
        if field in ("__name__", "__qualname__"):
            text = Text("tied")
            text.fn = fn
            text.holder = holder
            setattr(fn, field, text)
        elif field == "__dict__":
            fn.__dict__["holder"] = holder
        elif field in ("__defaults__", "__type_params__"):
            setattr(fn, field, (holder,))
        elif field in ("__kwdefaults__", "__annotations__"):
            setattr(fn, field, {"holder": holder})
        else:
            setattr(fn, field, holder)

    class StealingMeta(type):
        def __new__(mcs, name, bases, ns):
            fn = ns["__init__"]
            functions.append(weakref.ref(fn, lambda r: fired.append("function")))
            for field in FIELDS:
                tie(fn, field)
            raise LookupError("no class this time")

    warnings.simplefilter("ignore", RuntimeWarning)
    install_siblings(switch_base=type.__new__(StealingMeta, "Base", (), {}))
    gc.disable()
    for _ in range(rounds):
        assert failing_import()["type"] == "LookupError"
    before = len(fired)
    alive_before = sum(r() is not None for r in functions)
    gc.enable()
    gc.collect()
    install_siblings()
    m = import_fibre()
    return {"before": before, "alive_before": alive_before,
            "fired": sorted(set(fired)), "count": len(fired),
            "alive_after": sum(r() is not None for r in functions),
            "works": m.FibreSwitch("i", "u", "p").wait_str}


class KeepingBase:
    def __init__(self, ip, username, password, **kwargs):
        self.kwargs = kwargs


def keeping_siblings():
    """A SwitchBase that keeps the keywords it was given."""
    install_siblings(switch_base=KeepingBase)


def instances_in_cycles():
    F = import_fibre().FibreSwitch
    fired = []
    refs = []
    gc.disable()
    for i in range(200):
        obj = F("i", "u", "p", peer=None, model="PPS")
        obj.kwargs["peer"] = obj          # the base's keywords now hold the instance
        refs.append(weakref.ref(obj, lambda r: fired.append(1)))
    del obj
    before = len(fired)
    gc.enable()
    gc.collect()
    return {"before": before, "after": len(fired), "alive": sum(r() is not None for r in refs)}


class CollectingBase:
    def __init__(self, ip, username, password, **kwargs):
        # Garbage in cycles, then a collection, in the middle of the call.
        junk = [[] for _ in range(5)]
        for a, b in zip(junk, junk[1:] + junk[:1]):
            a.append(b)
        del junk
        gc.collect()
        self.args, self.kwargs = (ip, username, password), kwargs


class CollectingMeta(type):
    def __new__(mcs, name, bases, ns):
        # The new constructor function is held by the namespace alone here.
        gc.collect()
        return super().__new__(mcs, name, bases, ns)


def collecting_siblings():
    """A SwitchBase whose constructor, and whose metaclass's class creation,
    run the collector."""
    install_siblings(switch_base=CollectingMeta("Base", (CollectingBase,), {}))


class CollectingModel:
    def __hash__(self):
        gc.collect()
        return hash("PPS")

    def __eq__(self, other):
        gc.collect()
        return other == "PPS"


def collections_inside_constructions():
    F = import_fibre().FibreSwitch
    gc.set_threshold(1, 1, 1)   # a collection at almost every allocation besides
    wrong = []
    for i in range(300):
        model = CollectingModel() if i % 3 == 0 else ("PPS", None, "x")[i % 3]
        obj = F("h%d" % i, "u", "p", model=model, n=i)
        if (obj.args != ("h%d" % i, "u", "p") or obj.kwargs["n"] != i
                or obj.wait_str != ".*#.*"):
            wrong.append(i)
    return {"wrong": wrong, "init": type(F.__dict__["__init__"]).__name__,
            "name": F.__init__.__name__}


def collections_from_another_thread():
    F = import_fibre().FibreSwitch
    sys.setswitchinterval(1e-6)
    stop = threading.Event()
    collections = []

    def collector():
        while not stop.is_set():
            collections.append(gc.collect())

    wrong = []

    def work(t):
        for i in range(100):
            obj = F("h%d-%d" % (t, i), "u", "p", t=t)
            if obj.args[0] != "h%d-%d" % (t, i) or obj.kwargs != {"t": t}:
                wrong.append((t, i))

    c = threading.Thread(target=collector)
    c.start()
    threads = [threading.Thread(target=work, args=(t,)) for t in range(8)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    stop.set()
    c.join()
    return {"wrong": wrong, "collected": len(collections) > 0}


# ---- other interpreters ----------------------------------------------------------


TARGET = "gc_and_subinterpreters.import_in_a_subinterpreter"


def import_in_a_subinterpreter(write_end):
    """Runs in the other interpreter: what importing the module and
    constructing gives there, written to the pipe."""
    install_siblings()
    try:
        m = import_fibre()
        result = "imported " + m.FibreSwitch("i", "u", "p").wait_str
    except BaseException as exc:  # noqa: B902 - the refusal is the result
        result = "%s: %s" % (type(exc).__name__, exc)
    os.write(write_end, (result + "\n").encode())


def legacy_subinterpreter_gets_the_import_error():
    m = import_fibre()
    before = m.FibreSwitch("i", "u", "p")
    outcomes = [in_subinterpreter(legacy_subinterpreter, TARGET), in_subinterpreter(legacy_subinterpreter, TARGET)]
    after = m.FibreSwitch("i", "u", "p", model="PPS")
    return {"outcomes": outcomes, "main": [before.wait_str, after.wait_str,
                                           sys.modules[FIBRE] is m]}


def subinterpreter_imports_first():
    outcome = in_subinterpreter(legacy_subinterpreter, TARGET)
    gc.collect()
    return {"sub": outcome, "main": failing_import()["message"]}


def isolated_interpreter_refuses_first():
    # Refused before the module's create slot: it binds to no interpreter, and
    # the main interpreter can still import it afterwards.
    first = in_subinterpreter(isolated_interpreter, TARGET)
    m = import_fibre()
    second = in_subinterpreter(isolated_interpreter, TARGET)
    return {"outcomes": [first, second], "main": m.FibreSwitch("i", "u", "p").wait_str,
            "legacy": in_subinterpreter(legacy_subinterpreter, TARGET)}


def isolated_interpreter_sharing_the_gil_refuses_first():
    # The module's own word, that it cannot be loaded into more than one
    # interpreter, is what refuses it here: an isolated interpreter on the
    # main one's GIL loads any module that says nothing of it.
    def shared(source):
        return isolated_interpreter_with_gil(source, "shared")
    first = in_subinterpreter(shared, TARGET)
    m = import_fibre()
    second = in_subinterpreter(shared, TARGET)
    return {"outcomes": [first, second], "main": m.FibreSwitch("i", "u", "p").wait_str}
