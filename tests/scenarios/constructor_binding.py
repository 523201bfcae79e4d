"""Scenarios of tests/test_constructor_binding.py: FibreSwitch(ip, username,
password, **kwargs) binding, messages, the base call, and the per-call lookup
of the global FibreSwitch."""
import builtins
import gc

from scenarios import (Key, RecordingSwitchBase, TransparentSuper, call_error, calls, error_info,
                       import_fibre, install_siblings, runtime_probe)


# Installed as SwitchBase: records a snapshot of what it got, then acts on the
# steering keywords.
class SteeredBase(object):
    def __init__(self, *args, **kwargs):
        calls.append({"self": self, "args": args, "kwargs": list(kwargs.items())})
        if "_raise" in kwargs:
            raise RuntimeError("base refused")
        if "_mutate" in kwargs:
            # Were this the constructor's own dict, the model read would fail.
            kwargs.clear()
            kwargs["model"] = []
        if "_set_wait" in kwargs:
            self.wait_str = "set by the base"
        if "_nested" in kwargs:
            inner = import_fibre().FibreSwitch("n", "m", "o", model="PPS")
            assert inner.wait_str == ".*#.*"


def steered_siblings():
    """The stand-in siblings with SteeredBase as SwitchBase."""
    install_siblings(switch_base=SteeredBase)


class RaisingEq(str):
    def __eq__(self, other):
        raise ValueError("no comparison")
    __hash__ = str.__hash__


class RaisingHash(object):
    def __hash__(self):
        raise ValueError("no hash")


class CollidesWithPPS(object):
    def __hash__(self):
        return hash("PPS")

    def __eq__(self, other):
        raise LookupError("no equality")


def show(value):
    if value is None or type(value) in (str, int, list):
        return value
    if type(value) is tuple:
        return [show(v) for v in value]
    return "<%s>" % type(value).__name__


def binding_table(cases):
    """Evaluates each [case id, call expression] of `cases` against the
    compiled class; per case, what it returned or raised, what the base got
    and the wait_str it left."""
    F = import_fibre().FibreSwitch

    class ReadOnlyWait(F):
        @property
        def wait_str(self):
            return "fixed"

        @wait_str.setter
        def wait_str(self, value):
            raise PermissionError("wait_str is fixed")

    results = {}
    for cid, expr in cases:
        del calls[:]
        inst = F.__new__(F)
        ns = dict(F=F, inst=inst, Key=Key, RaisingEq=RaisingEq, RaisingHash=RaisingHash,
                  CollidesWithPPS=CollidesWithPPS, read_only=ReadOnlyWait.__new__(ReadOnlyWait))
        try:
            value = eval(expr, ns)
        except Exception as exc:
            returned, error = "raised", error_info(exc)
        else:
            returned, error = ("instance" if type(value) is F else show(value)), None
        target = value if returned == "instance" else inst
        results[cid] = {
            "returned": returned,
            "error": error,
            "base": [{"args": show(c["args"]),
                      "kwargs": [[type(k).__name__, str(k), show(v)] for k, v in c["kwargs"]],
                      "self_is_target": c["self"] is target} for c in calls],
            "wait_str": target.__dict__.get("wait_str", "<unset>"),
        }
    try:
        # Through the type's call slot, as the module calls it: the vectorcall
        # of super words some messages differently.
        type.__call__(builtins.super, F, 5)
    except TypeError as exc:
        results["super message"] = str(exc)
    return results


def wait_str_for_every_model():
    F = import_fibre().FibreSwitch
    models = [{}, {"model": "PPS"}, {"model": None}, {"model": "other"}, {"model": 7},
              {"model": ("PPS",)}, {"model": 1.5}]
    waits = [F("a", "u", "p", **kw).wait_str for kw in models]
    return {"values": waits, "one_object": all(w is waits[0] for w in waits),
            "exact_text": type(waits[0]) is str}


def reinitialising_an_existing_instance():
    F = import_fibre().FibreSwitch
    switch = F("a", "u", "p", model="PPS")
    first = dict(switch.__dict__)
    returned = F.__init__(switch, "b", "v", "q", port=1)
    second = dict(switch.__dict__)
    again = switch.__init__(ip="c", username="w", password="r")
    return {"returned": [returned, again], "first": [first["args"], first["kwargs"]],
            "second": [second["args"], second["kwargs"]],
            "third": [switch.args, switch.kwargs], "wait_str": switch.wait_str,
            "selves": [c["self"] is switch for c in calls]}


def take_every_dict_watcher():
    """Takes every dict watcher the interpreter has left (3.12+), before the
    import: the lookups must not depend on one being free."""
    import _testcapi
    try:
        while True:
            _testcapi.add_dict_watcher(0)
    except RuntimeError:
        pass


class Extra(RecordingSwitchBase):
    def __init__(self, *args, **kwargs):
        calls.append("Extra")
        RecordingSwitchBase.__init__(self, *args, **kwargs)


def global_fibre_switch_rebound():
    """Constructs a subclass while the module's global FibreSwitch is bound
    to other things, deleted, shadowed by builtins and bound back; what each
    construction went through, or its error."""
    m = import_fibre()
    F = m.FibreSwitch

    class Child(F, Extra):
        pass

    def construct():
        del calls[:]
        try:
            child = Child("a", "u", "p")
        except Exception as exc:
            return error_info(exc)
        return [c if isinstance(c, str) else "base" for c in calls] + [child.wait_str]

    steps = {}
    steps["original"] = construct()
    steps["original again"] = construct()        # the lookup cache in use
    m.FibreSwitch = Extra                        # super(Extra, child) skips Extra
    steps["rebound to Extra"] = construct()
    m.FibreSwitch = int
    steps["rebound to int"] = construct()
    m.FibreSwitch = "not a class"
    steps["rebound to text"] = construct()
    del m.FibreSwitch
    steps["deleted"] = construct()
    steps["deleted again"] = construct()
    builtins.FibreSwitch = Extra
    steps["from builtins"] = construct()
    m.FibreSwitch = F
    steps["restored over builtins"] = construct()
    del builtins.FibreSwitch
    m.unrelated = 1                              # any change of the dict refreshes
    steps["restored"] = construct()
    for message, args in [("int", (int, Child.__new__(Child))),
                          ("text", ("not a class", Child.__new__(Child)))]:
        try:
            type.__call__(builtins.super, *args)
        except TypeError as exc:
            steps["super " + message] = str(exc)
    return steps


def watch_ended_by_other_code(how):
    """Ends the watch of the module's dictionary as other native code may
    (`how`: "unwatch" or "clear") while the global FibreSwitch is bound to a
    temporary class; what constructing gives then, bound back, and deleted."""
    probe = runtime_probe()
    # The interpreter's own watchers (its optimizer's, 3.13+) stay: only those
    # registered from the module's import on are ended.
    before = probe.dict_watchers_in_use()
    m = import_fibre()
    ids = tuple(i for i in range(probe.DICT_WATCHER_IDS) if i not in before)
    F = m.FibreSwitch
    namespace = vars(m)
    steps = {}
    F("a", "u", "p")
    namespace["FibreSwitch"] = type("Temporary", (), {})
    steps["rebound"] = call_error(F, "a", "u", "p")["type"]
    steps["ended"] = probe.end_dict_watches(namespace, how, ids) >= 0
    namespace["FibreSwitch"] = F
    gc.collect()
    made = [type("J%d" % i, (), {}) for i in range(200)]
    try:
        F("a", "u", "p")
        steps["bound back"] = "constructed"
    except Exception as exc:
        steps["bound back"] = error_info(exc)
    del namespace["FibreSwitch"]
    gc.collect()
    made += [type("K%d" % i, (), {}) for i in range(200)]
    steps["deleted"] = call_error(F, "a", "u", "p")
    return steps


def through_the_replaced_super():
    F = import_fibre().FibreSwitch
    before = TransparentSuper.made
    F("a", "u", "p", model="PPS")
    F.__init__(F.__new__(F), ip="a", username="u", password="p")
    return [TransparentSuper.made - before, calls[-1]["args"]]


# ---- line 19's objects, let go of after its entry ---------------------------------
#
# The base's __init__ is a descriptor that hands out a new callable object at
# each read, which refuses the call and tells, when it is finalized, what the
# traceback of its error held then. Only the constructor holds that object:
# it goes when the constructor lets go of line 19's objects, which must come
# after the line-19 entry, as the interpreter unwinds a frame (the entry
# first, then the frame's objects).

raised = []
seen_at_release = []


def _refuse(*args, **kwargs):
    # A function of its own, not a method: a frame holding the callable in
    # `self` would keep it alive in the traceback.
    raise raised[-1]


class RefusingCall:
    __call__ = staticmethod(_refuse)

    def __init__(self):
        raised.append(LookupError("base refused"))

    def __del__(self):
        seen_at_release.append(error_info(raised[-1])["entries"])


class HandsOutCalls:
    def __get__(self, obj, cls=None):
        return RefusingCall()


def refusing_call_siblings():
    """A SwitchBase whose __init__ is a new RefusingCall at each read."""
    install_siblings(switch_base=type("SwitchBase", (), {"__init__": HandsOutCalls()}))


def base_call_objects_seen_by_their_finalizers():
    """For a call with interned keyword names and one with a name made at
    run time: the error, and what the finalizer of the refusing callable saw."""
    F = import_fibre().FibreSwitch
    made_name = "".join(["mo", "del"])
    found = {}
    for label, kwargs in [("interned names", {"model": "PPS"}),
                          ("a name made at run time", {made_name: "PPS"})]:
        del seen_at_release[:]
        error = call_error(F, "a", "u", "p", **kwargs)
        found[label] = {"error": error, "seen": list(seen_at_release)}
    return found
