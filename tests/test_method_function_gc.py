"""The compiled function and the cyclic garbage collector.

Cycles are built with probe-made functions: the constructor's own function
lives as long as its class. Whether a cycle was really freed, not only found,
shows in the probe's sentinel, which the collector does not track: it records
its tag when its last reference goes, which only the breaking of the cycle
does.
"""
import builtins
import gc
import re
import sys
import warnings
import weakref

import pytest

from scenarios import ADDRESS


class Text(str):
    """A text subclass: its instances can hold references of their own."""


def ids(objects):
    return [id(o) for o in objects]


# From 3.10 a function holds the builtins of its globals (here, with none
# named there, those of the code that made it), visited after its other
# fields and before its data.
BUILTINS = [vars(builtins)] if sys.version_info >= (3, 10) else []


def test_sentinel_is_untracked(probe):
    sentinel = probe.Sentinel(7)
    assert not gc.is_tracked(sentinel)
    del sentinel
    assert probe.freed[-1] == 7


# ---- what traverse visits ----------------------------------------------------

def test_referents_are_the_set_fields_in_order(probe):
    module, qualname, globals_, code = Text("mod"), Text("q.name"), {}, (lambda: 0).__code__
    closure = (1, 2)
    function = probe.make("noargs", qualname=qualname, module=module, globals=globals_,
                          code=code)
    assert ids(gc.get_referents(function)) == ids([module, qualname, globals_, code] + BUILTINS)

    with_all = probe.make("defining_class", qualname=qualname, module=module,
                          globals=globals_, code=code, closure=closure,
                          defining_class=Text, flags=probe.COROUTINE)
    assert ids(gc.get_referents(with_all)) == ids([closure, module, qualname, globals_, code, Text] + BUILTINS)

    # Lazily made fields join once read, each in its place.
    lazy = [with_all.__dict__, with_all.__name__, with_all.__annotations__,
            with_all._is_coroutine]
    with_all.__doc__ = doc = Text("doc")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        with_all.__defaults__ = defaults = (1,)
        with_all.__kwdefaults__ = kwdefaults = {"k": 1}
    dict_, name, annotations, marker = lazy
    data = [Text("d0"), Text("d1")]
    probe.attach_data(with_all, *data)
    assert ids(gc.get_referents(with_all)) == ids([
        closure, module, dict_, name, qualname, doc, globals_, code, Text, defaults,
        kwdefaults, annotations, marker] + BUILTINS + data)


def test_doc_from_the_definition_is_visited_once_read(probe):
    function = probe.make("noargs")
    before = gc.get_referents(function)
    doc = function.__doc__
    assert doc == "noargs doc"
    after = gc.get_referents(function)
    assert len(after) == len(before) + 1 and any(r is doc for r in after)


def test_clear_lets_go_of_every_field(probe):
    fields = {"module": Text("mod"), "qualname": Text("q"), "globals": {"g": 1},
              "code": Text("code"), "closure": Text("closure"), "defining_class": Text("cls")}
    function = probe.make("defining_class", flags=probe.COROUTINE, **fields)
    function.__dict__["x"] = 1
    function.__doc__ = Text("doc")
    function.__name__ = Text("name")
    function.__annotations__ = {"a": 1}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        function.__defaults__ = (Text("default"),)
        function.__kwdefaults__ = {"k": Text("kwdefault")}
    function._is_coroutine
    data = [Text("d0"), Text("d1")]
    probe.attach_data(function, *data)
    held = gc.get_referents(function)
    assert len(held) == 15 + len(BUILTINS)
    counts = [sys.getrefcount(o) for o in held]
    probe.clear(function)
    # Only the qualified name stays: swapped for the empty text. The type is
    # static: the instance reports no reference to it.
    assert gc.get_referents(function) == [""]
    assert not probe.has_data(function)
    assert [sys.getrefcount(o) for o in held] == [c - 1 for c in counts]
    probe.clear(function)  # a second clear finds nothing to release
    assert gc.get_referents(function) == [""]


# ---- cycles ---------------------------------------------------------------------


CYCLES = {
    # Tuples cannot be cleared: only the function's clear breaks these.
    "__doc__": lambda p, f, s: setattr(f, "__doc__", (f, s)),
    "__module__": lambda p, f, s: setattr(f, "__module__", (f, s)),
    "__defaults__": lambda p, f, s: setattr(f, "__defaults__", (f, s)),
    "data block": lambda p, f, s: p.attach_data(f, (f, s)),
    # Through dicts and text subclass instances: found through traverse.
    "__dict__": lambda p, f, s: f.__dict__.update(me=f, sentinel=s),
    "__annotations__": lambda p, f, s: setattr(f, "__annotations__", {"me": f, "s": s}),
    "__kwdefaults__": lambda p, f, s: setattr(f, "__kwdefaults__", {"me": f, "s": s}),
    "__globals__": lambda p, f, s: f.__globals__.update(me=f, sentinel=s),
    "__name__": lambda p, f, s: setattr(f, "__name__", _text_holding(f, s)),
    "__qualname__": lambda p, f, s: setattr(f, "__qualname__", _text_holding(f, s)),
}


def _text_holding(function, sentinel):
    text = Text("held")
    text.function, text.sentinel = function, sentinel
    return text


@pytest.mark.parametrize("where", sorted(CYCLES))
def test_cycle_through_the_function_is_freed(probe, where):
    gc.collect()
    fired = []
    function = probe.make("noargs")
    ref = weakref.ref(function, fired.append)
    tag = 1000 + len(probe.freed)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        CYCLES[where](probe, function, probe.Sentinel(tag))
    del function
    assert ref() is not None, "no cycle was made"
    assert tag not in probe.freed
    gc.collect()
    assert ref() is None
    assert fired == [ref]
    assert tag in probe.freed


def test_collecting_a_function_with_weak_references_and_callbacks(probe):
    gc.collect()
    seen = []
    function = probe.make("fastcall_keywords")
    function.me = function
    refs = [weakref.ref(function, lambda r, i=i: seen.append(i)) for i in range(3)]
    del function
    gc.collect()
    assert all(r() is None for r in refs)
    assert sorted(seen) == [0, 1, 2]


# ---- a function the collector may have cleared ------------------------------------

def read_everything(function):
    """What finalisers may read; every read must give a value or raise."""
    out = {}
    for name, read in [("repr", repr), ("qualname", lambda f: f.__qualname__),
                       ("reduce", lambda f: f.__reduce__()),
                       ("globals", lambda f: f.__globals__), ("name", lambda f: f.__name__),
                       ("module", lambda f: f.__module__), ("code", lambda f: f.__code__),
                       ("doc", lambda f: f.__doc__), ("dict", lambda f: f.__dict__),
                       ("annotations", lambda f: f.__annotations__),
                       ("is_coroutine", lambda f: f._is_coroutine)]:
        try:
            out[name] = read(function)
        except Exception as exc:  # noqa: BLE001 - any exception is a valid answer
            out[name] = exc
    return out


class Finaliser:
    """Reads the function it holds when it is finalised."""
    reports = []

    def __init__(self, function):
        self.function = function

    def __del__(self):
        Finaliser.reports.append(read_everything(self.function))


def test_finaliser_in_the_same_garbage_reads_the_function_safely(probe):
    gc.collect()
    del Finaliser.reports[:]
    function = probe.make("noargs", qualname="cycle.member", module="probe_module",
                          globals={"g": 1})
    finaliser = Finaliser(function)
    function.finaliser = finaliser
    function.__globals__["finaliser"] = finaliser
    probe.attach_data(function, finaliser)
    del function, finaliser
    gc.collect()
    [report] = Finaliser.reports
    assert not any(isinstance(v, BaseException) for v in report.values()), report
    # Before or after the collector's clear: the original or the emptied state.
    assert report["qualname"] in ("cycle.member", "")
    assert report["reduce"] == report["qualname"]
    assert re.fullmatch(r"<compiled_function %s at %s>" % (re.escape(report["qualname"]), ADDRESS),
                        report["repr"]), report["repr"]
    assert report["globals"] is None or report["globals"]["g"] == 1
    assert report["name"] == "noargs"


def test_cleared_function_still_answers(probe):
    function = probe.make("varargs_keywords", flags=probe.RECEIVER_FIRST,
                          qualname="cleared.fn", module="probe_module",
                          code=(lambda: 0).__code__)
    function.__dict__["x"] = 1
    function.__name__
    probe.clear(function)
    report = read_everything(function)
    assert re.fullmatch(r"<compiled_function  at %s>" % ADDRESS, report.pop("repr"))
    assert report.pop("qualname") == "" and report.pop("reduce") == ""
    assert report == {"globals": None, "name": "varargs_keywords", "module": None,
                      "code": None, "doc": "varargs_keywords doc", "dict": {},
                      "annotations": {}, "is_coroutine": False}
    # The error path formats the swapped qualified name; the entry still runs.
    with pytest.raises(TypeError) as info:
        function()
    assert str(info.value) == "unbound method () needs an argument"
    assert function(1, k=2)[1:] == (1, (), {"k": 2})
    # What was read after the clear is released with the function.
    ref = weakref.ref(function)
    del function
    assert ref() is None
