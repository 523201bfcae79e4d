"""Scenarios of tests/test_function_attributes.py: the changes to the
constructor's function attributes, each in a process of its own since the
class and its one function are built once per process, and the attributes
newer versions gave Python functions, beside a plain function's."""
import builtins
import sys
import types

from scenarios import call_error, calls, import_fibre, plain_fibre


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
