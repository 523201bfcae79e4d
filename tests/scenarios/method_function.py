"""Scenarios of tests/test_method_function.py: the constructor's function
reached every way, the argument vector around its stack size, the lent slot
of a vector call, what the class keeps of its __init__, and the coroutine
marker when asyncio cannot give it."""
import gc
import sys
import types
import weakref

from scenarios import call_error, call_probe, calls, error_info, import_fibre


def run_way(way, F, probe, *args, **kwargs):
    """One constructor call of the given way: what the base received, or the
    error of a wrong call."""
    init = F.__dict__["__init__"]
    del calls[:]
    inst = F.__new__(F)
    try:
        if way == "class":
            inst = returned = F(*args, **kwargs)
        elif way == "class attribute":
            returned = F.__init__(inst, *args, **kwargs)
        elif way == "bound method":
            returned = inst.__init__(*args, **kwargs)
        elif way == "call slot":
            # Exactly this dict, an empty one when there are no keywords.
            returned = probe.call(init, (inst,) + args, dict(kwargs))
        elif way == "call slot, no dict":
            returned = probe.call(init, (inst,) + args, dict(kwargs) or None)
    except TypeError as exc:
        return error_info(exc)
    return {"args": list(calls[-1]["args"]) if calls else None,
            "kwargs": calls[-1]["kwarg_order"] if calls else None,
            "wait_str": inst.wait_str, "returned": type(returned).__name__,
            "base_calls": len(calls),
            "base_self_is_instance": bool(calls) and calls[-1]["self"] is inst}


def every_way_of_calling(ways):
    probe = call_probe()
    F = import_fibre().FibreSwitch
    return {
        way: [run_way(way, F, probe, "a", "u", "p"),
              run_way(way, F, probe, "a", "u", "p", model="PPS", port=23),
              run_way(way, F, probe, "a", password="p", username="u"),
              run_way(way, F, probe, "a", "u"),
              run_way(way, F, probe, "a", "u", "p", "x"),
              run_way(way, F, probe, "a", "u", "p", ip="b")]
        for way in ways
    }


def argument_vectors_around_the_stack_size(counts):
    F = import_fibre().FibreSwitch
    results = []
    for count in counts:
        positional = ["v%d" % i for i in range(count)]
        keywords = dict(("k%d" % i, i) for i in range(count - 3))
        for way in ("class", "class attribute", "bound method"):
            inst = F.__new__(F)
            call = {"class": F, "class attribute": lambda *a, **k: F.__init__(inst, *a, **k),
                    "bound method": inst.__init__}[way]
            too_many = call_error(call, *positional)
            del calls[:]
            call(*positional[:3], **keywords)
            results.append([count, way, too_many["message"], len(calls[-1]["kwargs"])])
    return results


def lent_slot():
    probe = call_probe()
    F = import_fibre().FibreSwitch
    marker = object()
    results = []
    for way in ("class", "class attribute", "bound method"):
        for names in ((), ("model",), ("password", "model")):
            inst = F.__new__(F)
            callable_, positional = {"class": (F, ()), "class attribute": (F.__init__, (inst,)),
                                     "bound method": (inst.__init__, ())}[way]
            positional += ("a", "u", "p")[:3 - names.count("password")]
            values = tuple("PPS" if n == "model" else "x" for n in names)
            result, slot = probe.vectorcall_lending(callable_, positional, names, values, marker)
            results.append([way, list(names), slot is marker,
                            type(result).__name__, calls[-1]["args"][0]])
    return results


def init_after_the_class_lets_go():
    """The class and its plain twin let go of their __init__, constructed
    once before: whether the function is then gone, and whose __init__ each
    later construction runs, with objects made in between that may take the
    freed function's place in memory, and then a new __init__ put in."""
    from scenarios import plain_fibre
    F = import_fibre().FibreSwitch
    O = plain_fibre()
    found = {}
    for label, cls in (("compiled", F), ("plain", O)):
        cls("a", "u", "p")
        ref = weakref.ref(cls.__dict__["__init__"])
        del cls.__init__
        gc.collect()
        # Objects of every size about the function's, where it was.
        litter = [bytearray(n) for n in range(8, 512, 8) for _ in range(20)]
        del calls[:]
        first = type(cls("b", "u", "p")).__name__
        after_delete = [c["args"] for c in calls]
        ran = []
        cls.__init__ = lambda self, *args, **kwargs: ran.append(args)
        del calls[:]
        cls("c", "u", "p")
        found[label] = {"gone": ref() is None, "made": first, "base_ran": after_delete,
                        "new_ran": ran, "base_after": len(calls)}
        del litter
    return found


def attributes_set_on_the_constructor_function():
    F = import_fibre().FibreSwitch
    f = F.__dict__["__init__"]
    f.note = "kept"
    d = f.__dict__
    return {"dict": dict(d), "same": d is f.__dict__ is f.func_dict, "read": f.note,
            "via_class": F.__init__.note,
            "not_on_instances": "note" not in F("a", "u", "p").__dict__}


def module_type_answers_as_a_type(statements):
    import inspect
    import typing
    f = import_fibre().FibreSwitch.__init__
    T = type(f)

    def g(x: T):
        pass
    refused = []
    for statement in statements:
        try:
            exec(statement, {"T": T})
        except TypeError:
            refused.append(statement)
    return {"type": [T.__name__, T.__qualname__, T.__module__, T.__doc__],
            "function": [f.__name__, f.__qualname__, f.__module__, f.__doc__],
            "signature": str(inspect.signature(g)),
            "optional": repr(typing.Optional[T]) == repr(typing.Optional[
                types.BuiltinFunctionType]).replace("builtin_function_or_method",
                                                    "compiled_function"),
            "getmodule": inspect.getmodule(T).__name__,
            "refused": refused, "callable": callable(f),
            "wait_str": import_fibre().FibreSwitch("a", "b", "c").wait_str}


# What asyncio may lack when the marker is asked for, put in place after the
# probe is imported.
COROUTINES_MODULE = {
    "without the marker": lambda: types.ModuleType("asyncio.coroutines"),
    "failing to import": lambda: None,
}


def coroutine_flag_without_the_marker(coroutines_module):
    probe = call_probe()
    sys.modules["asyncio.coroutines"] = COROUTINES_MODULE[coroutines_module]()
    f = probe.make("noargs", flags=probe.COROUTINE)
    return [f._is_coroutine is True, f._is_coroutine is True, sys.exc_info()[0] is None]
