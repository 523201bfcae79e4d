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

from fresh_helpers import FIBRE, HAS_TESTCAPI, NO_TESTCAPI

ROUNDS = 20


def test_functions_kept_only_by_cycles_through_each_field_are_collected(fresh):
    # Each failed import makes a new constructor function. The metaclass
    # ties it into a cycle through every field that can be set from Python,
    # each cycle holding an object with a weak reference callback, then
    # refuses to make the class: only the cycles keep the function alive.
    result = fresh("""
        import gc, weakref

        fired = []
        kept = []

        class Holder:
            def __init__(self, fn):
                self.fn = fn

        class Text(str):
            pass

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
            elif field == "__defaults__":
                fn.__defaults__ = (holder,)
            elif field in ("__kwdefaults__", "__annotations__"):
                setattr(fn, field, {"holder": holder})
            else:
                setattr(fn, field, holder)

        FIELDS = ["__dict__", "__name__", "__qualname__", "__doc__", "__module__",
                  "__defaults__", "__kwdefaults__", "__annotations__"]
        functions = []

        class StealingMeta(type):
            def __new__(mcs, name, bases, ns):
                fn = ns["__init__"]
                functions.append(weakref.ref(fn, lambda r: fired.append("function")))
                for field in FIELDS:
                    tie(fn, field)
                raise LookupError("no class this time")

        import warnings
        warnings.simplefilter("ignore", RuntimeWarning)
        standard_siblings(switch_base=type.__new__(StealingMeta, "Base", (), {}))
        gc.disable()
        for _ in range(%(rounds)d):
            assert failing_import()["type"] == "LookupError"
        before = len(fired)
        alive_before = sum(r() is not None for r in functions)
        gc.enable()
        gc.collect()
        standard_siblings()
        m = import_fibre()
        emit({"before": before, "alive_before": alive_before,
              "fired": sorted(set(fired)), "count": len(fired),
              "alive_after": sum(r() is not None for r in functions),
              "works": m.FibreSwitch("i", "u", "p").wait_str})
    """ % {"rounds": ROUNDS})
    fields = ["__annotations__", "__defaults__", "__dict__", "__doc__", "__kwdefaults__",
              "__module__", "__name__", "__qualname__"]
    assert result.value == {
        "before": 0, "alive_before": ROUNDS,
        "fired": sorted(fields + ["function"]), "count": ROUNDS * (len(fields) + 1),
        "alive_after": 0, "works": ".*#.*",
    }


def test_instances_in_cycles_are_collected_with_their_callbacks(fresh):
    result = fresh("""
        import gc, weakref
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
        emit({"before": before, "after": len(fired), "alive": sum(r() is not None for r in refs)})
    """, siblings="""
class KeepingBase:
    def __init__(self, ip, username, password, **kwargs):
        self.kwargs = kwargs

standard_siblings(switch_base=KeepingBase)
""")
    assert result.value == {"before": 0, "after": 200, "alive": 0}


COLLECTING = """
import gc, sys, threading, time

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

Base = CollectingMeta("Base", (CollectingBase,), {})
standard_siblings(switch_base=Base)
"""


def test_collections_inside_constructions_and_the_import_break_nothing(fresh):
    result = fresh("""
        F = import_fibre().FibreSwitch

        class CollectingModel:
            def __hash__(self):
                gc.collect()
                return hash("PPS")
            def __eq__(self, other):
                gc.collect()
                return other == "PPS"

        gc.set_threshold(1, 1, 1)   # a collection at almost every allocation besides
        wrong = []
        for i in range(300):
            model = CollectingModel() if i % 3 == 0 else ("PPS", None, "x")[i % 3]
            obj = F("h%d" % i, "u", "p", model=model, n=i)
            if (obj.args != ("h%d" % i, "u", "p") or obj.kwargs["n"] != i
                    or obj.wait_str != ".*#.*"):
                wrong.append(i)
        emit({"wrong": wrong, "init": type(F.__dict__["__init__"]).__name__,
              "name": F.__init__.__name__})
    """, siblings=COLLECTING)
    assert result.value == {"wrong": [], "init": "compiled_function", "name": "__init__"}


def test_collections_from_another_thread_during_constructions(fresh):
    result = fresh("""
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
        for th in threads: th.start()
        for th in threads: th.join()
        stop.set()
        c.join()
        emit({"wrong": wrong, "collected": len(collections) > 0})
    """, siblings=COLLECTING)
    assert result.value == {"wrong": [], "collected": True}


# ---- other interpreters ----------------------------------------------------------

SUBINTERPRETER_CODE = '''
import os, sys
sys.path.insert(0, %(tests)r)
from fresh_helpers import *
standard_siblings()
try:
    m = import_fibre()
    result = "imported " + m.FibreSwitch("i", "u", "p").wait_str
except BaseException as exc:
    result = "%%s: %%s" %% (type(exc).__name__, exc)
os.write(%(fd)d, (result + "\\n").encode())
'''

CHILD = """
import os, _testcapi
TESTS = os.path.dirname(os.path.abspath(sys.modules["fresh_helpers"].__file__))

def in_subinterpreter(run):
    read_end, write_end = os.pipe()
    code = %r %% {"tests": TESTS, "fd": write_end}
    status = run(code)
    os.close(write_end)
    with os.fdopen(read_end) as f:
        return [status, f.read().strip()]

legacy = lambda code: _testcapi.run_in_subinterp(code)
""" % SUBINTERPRETER_CODE

CHANGE = ("ImportError: Interpreter change detected - this module can only be loaded into one "
          "interpreter per process.")


@pytest.mark.skipif(not HAS_TESTCAPI, reason=NO_TESTCAPI)
def test_legacy_subinterpreter_gets_the_modules_import_error(fresh):
    result = fresh(CHILD + """
m = import_fibre()
before = m.FibreSwitch("i", "u", "p")
outcomes = [in_subinterpreter(legacy), in_subinterpreter(legacy)]
after = m.FibreSwitch("i", "u", "p", model="PPS")
emit({"outcomes": outcomes, "main": [before.wait_str, after.wait_str,
                                     sys.modules[%r] is m]})
""" % FIBRE)
    assert result.value == {"outcomes": [[0, CHANGE], [0, CHANGE]],
                            "main": [".*#.*", ".*#.*", True]}
    assert result.returncode == 0


@pytest.mark.skipif(not HAS_TESTCAPI, reason=NO_TESTCAPI)
def test_subinterpreter_that_imports_first_keeps_the_module(fresh):
    # The first interpreter to create the module keeps it; when it is gone,
    # the main interpreter is still refused, and the process ends cleanly.
    result = fresh(CHILD + """
outcome = in_subinterpreter(legacy)
import gc
gc.collect()
emit({"sub": outcome, "main": failing_import()["message"]})
""")
    assert result.value == {"sub": [0, "imported .*#.*"], "main": CHANGE.split(": ", 1)[1]}
    assert result.returncode == 0


@pytest.mark.skipif(sys.version_info < (3, 12), reason="isolated interpreters came with 3.12")
@pytest.mark.skipif(not HAS_TESTCAPI, reason=NO_TESTCAPI)
def test_isolated_interpreter_refuses_the_module_before_it_runs(fresh):
    result = fresh(CHILD + """
if sys.version_info >= (3, 13):
    import _interpreters as interpreters
    def isolated(code):
        interp = interpreters.create("isolated")
        try:
            return interpreters.exec(interp, code)
        finally:
            interpreters.destroy(interp)
else:
    import _xxsubinterpreters as interpreters
    def isolated(code):
        interp = interpreters.create(isolated=True)
        try:
            return interpreters.run_string(interp, code)
        finally:
            interpreters.destroy(interp)

# Refused before the module's create slot: it binds to no interpreter, and
# the main interpreter can still import it afterwards.
first = in_subinterpreter(isolated)
m = import_fibre()
second = in_subinterpreter(isolated)
emit({"outcomes": [first, second], "main": m.FibreSwitch("i", "u", "p").wait_str,
      "legacy": in_subinterpreter(legacy)})
""")
    refused = ("ImportError: module %s does not support loading in subinterpreters" % FIBRE)
    assert result.value == {"outcomes": [[None, refused], [None, refused]], "main": ".*#.*",
                            "legacy": [0, CHANGE]}
    assert result.returncode == 0
