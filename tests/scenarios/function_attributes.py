"""Scenarios of tests/test_function_attributes.py: the changes to the
constructor's function attributes, each in a process of its own since the
class and its one function are built once per process, and the attributes
newer versions gave Python functions, beside a plain function's."""
import builtins
import dis
import gc
import sys
import types

from scenarios import call_error, calls, import_fibre, plain_fibre, runtime_probe


def function_from_code():
    """A Python function made from the constructor's code object, as
    decorators and tracers copy a function, run beside the same idiom on the
    plain class's __init__."""
    F = import_fibre().FibreSwitch
    plain = plain_fibre()
    results = {}
    for name, cls in [("compiled", F), ("plain", plain)]:
        f = cls.__init__
        g = types.FunctionType(f.__code__, f.__globals__, f.__name__, f.__defaults__,
                               f.__closure__)
        obj = object.__new__(cls)
        outcome = [g(obj, "a", "u", "p", model="PPS"), obj.wait_str, calls[-1]["args"],
                   calls[-1]["kwargs"]]
        g(obj, "a", "u", "p", model="other")
        outcome.append(obj.wait_str)
        error = call_error(g, obj, "a")
        outcome += [error["type"], error["message"]]
        outcome.append(g.__code__.co_firstlineno)
        results[name] = outcome
    return results


def change(op, after):
    """Runs `op` (compiled as "<case>") with every warning recorded, then
    evaluates `after` in the same namespace."""
    import warnings
    m = import_fibre()
    F = m.FibreSwitch
    f = F.__dict__["__init__"]
    # 3.7's warnings take a frame's file name from its globals' __file__, 3.8's
    # from its code object: the case's globals name the file its code has.
    scope = {"f": f, "F": F, "m": m, "warnings": warnings, "__file__": "<case>"}
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        error = None
        try:
            exec(compile(op, "<case>", "exec"), scope)
        except Exception as exc:  # noqa: BLE001 - the change's error is the result
            error = [type(exc).__name__, str(exc)]
        seen = [[w.category.__name__, str(w.message), w.filename] for w in caught]
    return {"error": error, "warnings": seen, "after": eval(after, scope)}


def changed_defaults_do_not_reach_calls():
    import inspect
    import warnings
    F = import_fibre().FibreSwitch
    f = F.__init__
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        f.__defaults__ = ("from-defaults",)
        f.__kwdefaults__ = {"model": "other"}
    switch = F("192.0.2.1", "admin", "pw")
    return {
        "args": calls[-1]["args"], "kwargs": calls[-1]["kwargs"],
        "wait_str": switch.wait_str,
        "short": call_error(F, "192.0.2.1", "admin")["message"],
        "signature": str(inspect.signature(f)),
    }


def is_coroutine_without_asyncio():
    f = import_fibre().FibreSwitch.__init__
    reads = [f._is_coroutine is False, f._is_coroutine is False]
    loaded = "asyncio.coroutines" in sys.modules
    import asyncio
    import inspect
    return {"reads": reads, "loaded": loaded,
            "asyncio": asyncio.iscoroutinefunction(f), "inspect": inspect.iscoroutinefunction(f)}


class Pair(tuple):
    pass


def run_newer(f, op, after, annotationlib):
    """`op` then `after` on `f`, in a namespace of their own: the value of
    `after`, or the error either raised, in the compiled type's words."""
    asked = []

    def make(format):
        asked.append(format)
        if format == 1:
            return {"a": int}
        raise NotImplementedError

    scope = {"f": f, "make": make, "asked": asked, "Pair": Pair, "builtins": builtins,
             "annotationlib": annotationlib}
    outcome = {}
    for what, code, mode in (("op", op, "exec"), ("after", after, "eval")):
        try:
            value = eval(compile(code, "<case>", mode), scope)
            outcome[what] = None if mode == "exec" else repr(value).replace(repr(make), "make")
        except Exception as exc:  # noqa: BLE001 - any error is compared, not judged
            outcome[what] = [type(exc).__name__,
                             str(exc).replace("'function'", "'compiled_function'")]
    return outcome


def newer_attribute(op, after):
    try:
        import annotationlib
    except ImportError:
        annotationlib = None
    m = import_fibre()
    subjects = {"compiled": m.FibreSwitch.__dict__["__init__"],
                "plain": plain_fibre().__dict__["__init__"]}
    return {name: run_newer(f, op, after, annotationlib) for name, f in subjects.items()}


def dive(f):
    """Reads f.__code__ first at the bottom of a stack that ran into the
    recursion limit: the type's name of what the read gave, or its error."""
    try:
        return dive(f)
    except RecursionError:
        pass
    try:
        return type(f.__code__).__name__
    except RecursionError as exc:
        return "RecursionError: %s" % exc


def first_code_read_deep_in_the_stack(limit):
    """The first read of __code__ where the stack ran into the recursion
    limit, on the plain class's __init__ and on the constructor, under the
    recursion limit `limit`; then the limit again and a later read."""
    sys.setrecursionlimit(limit)
    compiled = import_fibre().FibreSwitch.__init__
    outcome = {"plain": dive(plain_fibre().__init__), "compiled": dive(compiled)}
    outcome["limit"] = sys.getrecursionlimit()
    outcome["again"] = compiled.__code__.co_firstlineno
    return outcome


def _read_while_compiling(f):
    """Reads f.__code__ while a second reader reads it again from inside the
    compile of the first read: up to 3.11 a collection's callback (the
    compiler's allocations collect there and then), from 3.12, where a
    collection waits for the evaluation loop, a watcher of the code objects
    made. Returns (the first read, the second, whether the second ran inside
    the first)."""
    if sys.version_info >= (3, 12):
        probe = runtime_probe()
        probe.read_on_code_creation(f, "__code__")
        outer = f.__code__
        ran, inner = probe.take_read_on_code_creation()
        return outer, inner, ran
    second = []

    def read_inside(phase, info):
        if phase != "start" or second:
            return
        # The frame the collection interrupted is the one reading below, at
        # its attribute load: the collection ran inside that read.
        frame = sys._getframe(1)
        at = dis.opname[frame.f_code.co_code[frame.f_lasti]]
        second.append(None)
        second[0] = (f.__code__, at == "LOAD_ATTR" and frame.f_code is reader_code)

    reader_code = sys._getframe().f_code
    thresholds = gc.get_threshold()
    gc.callbacks.append(read_inside)
    gc.set_threshold(1)
    try:
        outer = f.__code__
    finally:
        gc.set_threshold(*thresholds)
        gc.callbacks.remove(read_inside)
    inner, inside = second[0] if second and second[0] else (None, False)
    return outer, inner, inside


def first_code_read_references(reentrant):
    """The first read of the constructor's __code__, alone or with a second
    reader inside it (reentrant): whether the second read ran inside the
    first and gave the same code object as it, and the code object's
    reference count beside that of an object with as many holders (the
    function and the module's own field)."""
    f = import_fibre().FibreSwitch.__init__
    outcome = {}
    if reentrant:
        outer, inner, inside = _read_while_compiling(f)
        outcome["inside"] = inside
        outcome["same"] = outer is inner is f.__code__
        del outer, inner
    code = f.__code__
    control = object()
    holders = ([control], [control])  # noqa: F841 - held for the count
    outcome["count"] = sys.getrefcount(code)
    outcome["control"] = sys.getrefcount(control)
    return outcome
