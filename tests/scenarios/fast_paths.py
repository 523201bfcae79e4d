"""Scenarios of tests/test_fast_paths.py: construction takes shortcuts only
while the facts behind them hold.

Each changes one fact that a shortcut relies on and runs the same table of
calls against the compiled class and against the plain-Python oracle on the
same base; the test compares the two tables.
"""
import builtins
import gc
import sys

from scenarios import (FIBRE, SWITCH, RecordingSwitchBase, Watcher, calls, import_fibre,
                       install_siblings, plain_fibre)

# What the bases append to.
base_calls = []


def record(tag, args, kwargs):
    base_calls.append([tag, [repr(a) for a in args], [[k, repr(v)] for k, v in kwargs.items()]])


class Recorder:
    """A plain base: records its arguments and keeps its keyword dict."""

    def __init__(self, *args, **kwargs):
        record("Recorder", args, kwargs)
        self.options = kwargs


def recorder_siblings():
    """The siblings, with Recorder as SwitchBase."""
    install_siblings(switch_base=Recorder)


def make_oracle(**names):
    """The plain-Python twin on the siblings installed now, with the super
    that builtins holds now unless `names` give another."""
    names.setdefault("super", builtins.super)
    return plain_fibre(**names)


class Sub(str):
    pass


A, U, P = "192.0.2.1", "admin", "secret"
# (args, kwargs, binding error possible)
CALLS = [
    ((A, U, P), {}, False),
    ((A, U, P), {"model": "PPS"}, False),
    ((), {"ip": A, "username": U, "password": P, "model": "PPS", "port": 23}, False),
    ((A,), {"port": 23, "password": P, "username": U, "model": None}, False),
    ((A, U, P), {"model": 7, "timeout": 1.5}, False),
    ((A, U, P), {"model": [1]}, False),
    ((A, U, P), {"".join(["mo", "del"]): "PPS", "".join(["po", "rt"]): 1}, False),
    ((A, U, P), {Sub("model"): "PPS"}, False),
    # As many interned keyword names as the shortcuts take, and one more.
    ((A, U, P), {sys.intern("k%d" % i): i for i in range(16)}, False),
    ((A, U, P), {sys.intern("k%d" % i): i for i in range(17)}, False),
    ((A, U), {}, True),
    ((A, U, P, "extra"), {}, True),
    ((A,), {"password": P}, True),
    ((A, U, P), {"ip": "again"}, True),
]


def attributes(obj):
    d = getattr(obj, "__dict__", {})
    return {k: repr(v) for k, v in sorted(d.items())}


def outcome(cls, args, kwargs, binding):
    del base_calls[:]
    try:
        obj = cls(*args, **kwargs)
    except Exception as exc:
        message = None if binding else str(exc)
        return ["error", type(exc).__name__, message, list(base_calls)]
    return ["ok", type(obj).__name__, attributes(obj), list(base_calls)]


def table(cls):
    return [outcome(cls, a, k, b) for a, k, b in CALLS]


def compare(compiled, oracle, **extra):
    return dict(compiled=table(compiled), oracle=table(oracle), **extra)


def untouched_class():
    F = import_fibre().FibreSwitch
    return compare(F, make_oracle())


# Each runs after the import (and, if asked, one construction) on both
# classes, the compiled F and the oracle O.
def _init_replaced(F, O):
    def replacement(self, *args, **kwargs):
        record("replacement", args, kwargs)
    for cls in (F, O):
        cls.__init__ = replacement


def _init_replaced_by_one_returning_1(F, O):
    for cls in (F, O):
        cls.__init__ = lambda self, *args, **kwargs: 1


def _new_replaced(F, O):
    def new(cls, *args, **kwargs):
        record("new", args, kwargs)
        return object.__new__(cls)
    for cls in (F, O):
        cls.__new__ = staticmethod(new)


def _new_returning_an_object_of_another_class(F, O):
    class Other:
        pass
    for cls in (F, O):
        cls.__new__ = staticmethod(lambda cls, *args, **kwargs: Other())


def _init_replaced_and_put_back(F, O):
    saved = F.__dict__["__init__"], O.__dict__["__init__"]
    F.__init__ = O.__init__ = lambda self, *args, **kwargs: None
    F(A, U, P)
    F.__init__, O.__init__ = saved


def _init_deleted(F, O):
    for cls in (F, O):
        del cls.__init__


def _bases_replaced(F, O):
    class Between(Recorder):
        def __init__(self, *args, **kwargs):
            record("Between", args, kwargs)
            super().__init__(*args, **kwargs)
    for cls in (F, O):
        cls.__bases__ = (Between,)


def _base_init_replaced(F, O):
    def base_init(self, *args, **kwargs):
        record("base_init", args, kwargs)
    Recorder.__init__ = base_init


CHANGES = {
    "__init__ replaced": _init_replaced,
    "__init__ replaced by one returning 1": _init_replaced_by_one_returning_1,
    "__new__ replaced": _new_replaced,
    "__new__ returning an object of another class": _new_returning_an_object_of_another_class,
    "__init__ replaced and put back": _init_replaced_and_put_back,
    "__init__ deleted": _init_deleted,
    "__bases__ replaced": _bases_replaced,
    "base __init__ replaced": _base_init_replaced,
}


def changed_class(change, constructed_first):
    F = import_fibre().FibreSwitch
    O = make_oracle()
    if constructed_first:
        F(A, U, P)
    CHANGES[change](F, O)
    return compare(F, O)


# Bases whose __init__ is not a plain function, or is found in an unusual
# place, each made before the import.
def _metaclass_with_its_own_call():
    class Meta(type):
        def __call__(cls, *args, **kwargs):
            record("Meta.__call__", args, kwargs)
            return super().__call__(*args, **kwargs)

    class Base(Recorder, metaclass=Meta):
        pass
    return Base


def _metaclass_without_call():
    class Meta(type):
        pass

    class Base(Recorder, metaclass=Meta):
        pass
    return Base


def _builtin_init_of_the_base():
    class Base:
        __init__ = object.__init__
    return Base


def _builtin_class_as_base():
    class Base(dict):
        pass
    return Base


def _builtin_class_before_a_mixin_with_an_init():
    # super stops at dict's own __init__, which refuses three values, and
    # never reaches the mixin after it.
    class Mixin:
        def __init__(self, *args, **kwargs):
            record("Mixin", args, kwargs)

    class Base(dict, Mixin):
        pass
    return Base


def _base_init_with_keyword_only_defaults():
    class Base:
        def __init__(self, ip, username, password, *, port=23, **kwargs):
            record("keyword-only", (ip, username, password), dict(kwargs, port=port))
    return Base


def _callable_object_as_init():
    class Callable:
        def __call__(self, *args, **kwargs):
            record("Callable", args, kwargs)

    class Base:
        __init__ = Callable()
    return Base


def _staticmethod_as_init():
    class Base:
        @staticmethod
        def __init__(*args, **kwargs):
            record("static", args, kwargs)
    return Base


def _classmethod_as_init():
    class Base:
        @classmethod
        def __init__(cls, *args, **kwargs):
            record("class:" + cls.__name__, args, kwargs)
    return Base


def _init_further_up_the_mro():
    class Middle(Recorder):
        pass

    class Base(Middle):
        pass
    return Base


def _no_init_but_objects():
    class Base:
        pass
    return Base


def _base_init_that_raises():
    class Base:
        def __init__(self, *args, **kwargs):
            record("raising", args, kwargs)
            raise LookupError("base refused")
    return Base


def _base_init_that_changes_its_keyword_dict():
    class Base:
        def __init__(self, *args, **kwargs):
            record("mutating", args, kwargs)
            kwargs.clear()
            kwargs["model"] = []
    return Base


BASES = {
    "metaclass with its own __call__": _metaclass_with_its_own_call,
    "metaclass without __call__": _metaclass_without_call,
    "builtin __init__ of the base (object's, bound by its descriptor)": _builtin_init_of_the_base,
    "builtin class as base": _builtin_class_as_base,
    "builtin class before a mixin with an __init__": _builtin_class_before_a_mixin_with_an_init,
    "base __init__ with keyword-only defaults": _base_init_with_keyword_only_defaults,
    "callable object as __init__ (no descriptor get)": _callable_object_as_init,
    "staticmethod as __init__": _staticmethod_as_init,
    "classmethod as __init__": _classmethod_as_init,
    "__init__ further up the MRO, past a class without one": _init_further_up_the_mro,
    "no __init__ but object's": _no_init_but_objects,
    "base __init__ that raises": _base_init_that_raises,
    "base __init__ that changes its keyword dict": _base_init_that_changes_its_keyword_dict,
}


def on_base(base):
    install_siblings(switch_base=BASES[base]())
    return compare(import_fibre().FibreSwitch, make_oracle())


def subclasses_of_both():
    F = import_fibre().FibreSwitch
    O = make_oracle()

    def subclasses(parent):
        class Plain(parent):
            pass

        class OwnInit(parent):
            def __init__(self, *args, **kwargs):
                record("OwnInit", args, kwargs)
                super().__init__(*args, **kwargs)

        class OwnNew(parent):
            def __new__(cls, *args, **kwargs):
                record("OwnNew", args, kwargs)
                return super().__new__(cls)
        return Plain, OwnInit, OwnNew
    return dict(compiled=[table(c) for c in subclasses(F)],
                oracle=[table(c) for c in subclasses(O)])


def super_replaced_before_import():
    # A subclass of super in builtins: the constructor uses what it found at
    # import, so every construction must go through it.
    uses = []
    real_super = builtins.super

    class CountingSuper(real_super):
        # No __init__ of its own: the zero-argument form must still find
        # its caller's frame.
        def __new__(cls, *args):
            if args:
                uses.append(len(args))
            return real_super.__new__(cls, *args)
    builtins.super = CountingSuper
    F = import_fibre().FibreSwitch
    make_oracle()
    builtins.super = real_super
    del uses[:]
    compiled = table(F)
    compiled_uses = len(uses)
    del uses[:]
    oracle = table(make_oracle(super=CountingSuper))
    return dict(compiled=compiled, oracle=oracle, uses=[compiled_uses, len(uses)])


def global_rebound_and_instances_of_other_classes():
    m = import_fibre()
    F = m.FibreSwitch
    O = make_oracle()

    class Stranger:
        pass
    oracle_globals = O.__init__.__globals__
    rows = {}
    for label, rebind in [("base", Recorder), ("stranger", Stranger), ("not a class", 3)]:
        m.FibreSwitch = oracle_globals["FibreSwitch"] = rebind
        rows[label] = [table(F), table(O)]
    # The constructor calls super's type, whose message for a first
    # argument that is not a class reads differently from the one of the
    # interpreter's own call of super on some versions.
    rows["not a class"] = [[r[:2] for r in t] for t in rows["not a class"]]
    m.FibreSwitch = F
    oracle_globals["FibreSwitch"] = O
    # __init__ called from the class on an object of another class.
    errors = []
    for cls in (F, O):
        try:
            cls.__init__(Stranger(), A, U, P)
        except TypeError as exc:
            errors.append(str(exc))
    return dict(compiled=[rows[k][0] for k in sorted(rows)] + errors[:1],
                oracle=[rows[k][1] for k in sorted(rows)] + errors[1:])


def init_read_from_instance_and_called_unbound():
    F = import_fibre().FibreSwitch
    obj = F("192.0.2.1", "admin", "secret")
    first, second = obj.__init__, obj.__init__
    del calls[:]
    result = F.__init__(obj, ip="198.51.100.7", username="u", password="p", model="X")
    via_call = type(F.__dict__["__init__"]).__call__(F.__dict__["__init__"], obj, "a", "b", "c")
    return dict(
        fresh_bound=first is not second and first == second,
        func=first.__func__ is F.__dict__["__init__"], self=first.__self__ is obj,
        result=repr(result), via_call=repr(via_call),
        seen=[[c["args"], c["kwargs"]] for c in calls],
    )


def keyword_hashes_after_a_change(change):
    F = import_fibre().FibreSwitch
    O = make_oracle()
    F(A, U, P, port=1)
    CHANGES[change](F, O)

    def hashes(cls):
        name = Watcher("port", "count", "count")
        kwargs = {name: 1}
        name.armed = True
        cls(A, U, P, **kwargs)
        return name.hashes
    first = [hashes(F), hashes(O)]
    return dict(first=first, later=[[hashes(F), hashes(O)] for _ in range(3)])


# The dicts that the emptying base clears, each the one a call was given.
live = []


class Emptying:
    def __init__(self, *args, **kwargs):
        record("emptying", args, kwargs)
        for d in live:
            d.clear()
        # Reuse the freed memory.
        junk = ["".join(["x", str(i)]) for i in range(200)]  # noqa: F841


def emptying_siblings():
    """The siblings, with a SwitchBase that empties the caller's keyword dict."""
    install_siblings(switch_base=Emptying)


def caller_keyword_dict_emptied_by_the_base():
    F = import_fibre().FibreSwitch
    O = make_oracle()

    def rows(cls):
        out = []
        for args, kwargs, binding in CALLS:
            # Values and names that only this dict holds.
            d = {"".join([str(k), ""]) if type(k) is str else k: "".join(["v", repr(v)])
                 for k, v in kwargs.items()}
            d = {sys.intern(k) if type(k) is str else k: v for k, v in d.items()}
            live[:] = [d]
            out.append(outcome(cls, args, d, binding))
        live[:] = []
        return out
    return dict(compiled=rows(F), oracle=rows(O))


# The shapes a caller's keyword dict can have when f(**d) hands it to the
# class call as it is: a fresh table; one with holes where names were
# deleted; tables grown large and emptied down again, whose index entries
# are two and four bytes wide; and an instance's namespace, whose values lie
# apart from its names (where every name is text an attribute can have).
JUNK_FOR_WIDTH = {"wide": 300, "wider": 70000}


def keyword_dict(layout, kwargs):
    if layout == "fresh":
        return dict(kwargs)
    if layout == "holes":
        d = {}
        for i, (k, v) in enumerate(kwargs.items()):
            d["junk%d" % i] = None
            d[k] = v
        for i in range(len(kwargs)):
            del d["junk%d" % i]
        return d
    if layout in JUNK_FOR_WIDTH:
        junk = ["junk%d" % i for i in range(JUNK_FOR_WIDTH[layout])]
        d = dict.fromkeys(junk)
        d.update(kwargs)
        for k in junk:
            del d[k]
        return d
    if layout == "namespace" and all(type(k) is str and k.isidentifier() for k in kwargs):
        holder = type("Holder", (), {})()
        for k, v in kwargs.items():
            setattr(holder, k, v)
        return holder.__dict__
    return None


def keyword_dict_layouts(layout):
    F = import_fibre().FibreSwitch
    O = make_oracle()

    def rows(cls):
        out = []
        for args, kwargs, binding in CALLS:
            d = keyword_dict(layout, kwargs)
            if d is not None:
                assert list(d.items()) == list(kwargs.items())
                out.append(outcome(cls, args, d, binding))
        return out
    return dict(compiled=rows(F), oracle=rows(O))


def frames_below():
    """The frames of the stack the caller stands on, the caller's own included."""
    count, frame = 0, sys._getframe(1)
    while frame is not None:
        count, frame = count + 1, frame.f_back
    return count


def recursion_limit_depths():
    depth = [0]

    class Base:
        def __init__(self, *args, **kwargs):
            depth[0] += 1
            F(*args, **kwargs)
    install_siblings(switch_base=Base)
    F = import_fibre().FibreSwitch

    def deepest(**kwargs):
        depth[0] = 0
        try:
            F("192.0.2.1", "admin", "secret", **kwargs)
        except RecursionError as exc:
            return [depth[0], str(exc)]
    # Where in one level of the recursion the limit falls (on a call, or on
    # a comparison that only a call with keywords makes) decides the message,
    # so the limit leaves the room the case has always had: 300 frames above
    # a module's top level, whatever stands between that and this frame.
    sys.setrecursionlimit(300 + frames_below() - 1)
    # Interned keyword names take the shortcuts, a name made at run time
    # the general road.
    return dict(shortcut=[deepest(), deepest(model="PPS")],
                general=[deepest(**{"".join(["mo", "del"]): "PPS"})] * 2)


# The class's namespace holds a key with the hash of "__init__" whose
# comparison runs code of its own once armed: it raises, or it gives the
# class other bases (a new MRO, the old one let go of) in the middle of a
# lookup that walks the MRO, once. With __init__ deleted the lookup goes on to the
# bases after that comparison. The compiled class must end as the plain one
# does, with no error left behind and nothing read from the old MRO.
armed = [None]


class Colliding(str):
    def __hash__(self):
        return str.__hash__("__init__")

    def __eq__(self, other):
        action = armed[0]
        if action is not None:
            action(self)
        return str.__eq__(self, other)


# Whose namespace holds the colliding key: "class" (FibreSwitch's, from its
# class statement) or "base" (SwitchBase's, which the lookup of the base's
# __init__ walks after the class).
colliding_in = ["class"]


def colliding_namespace():
    return {Colliding("colliding"): 1}


class CollidingMeta(type):
    @classmethod
    def __prepare__(mcs, name, bases, **kwargs):
        return colliding_namespace() if name == "FibreSwitch" and colliding_in[0] == "class" else {}


def _raise_lookup(key):
    raise LookupError("compared")


def namespace_key_whose_comparison_runs_code(action, where):
    # A base of each class's own, which only the class's bases and MRO hold
    # once the names are gone: rebased, the class lets go of it, and the
    # collector frees it while the lookup may still be on the old MRO.
    colliding_in[0] = where

    def switch_base():
        ns = colliding_namespace() if where == "base" else {}
        return CollidingMeta("SwitchBase", (RecordingSwitchBase,), ns)
    Other = CollidingMeta("Other", (RecordingSwitchBase,), {})
    install_siblings(switch_base=switch_base())
    compiled = import_fibre().FibreSwitch
    del vars(sys.modules[FIBRE])["SwitchBase"]
    install_siblings(switch_base=switch_base())
    plain = plain_fibre()
    del plain.__init__.__globals__["SwitchBase"]
    del sys.modules[SWITCH]
    classes = {"compiled": compiled, "plain": plain}
    del compiled, plain

    outcomes = {}
    for name in list(classes):
        cls = classes[name]
        cls("a", "u", "p")
        if where == "class":
            # The class's own namespace is searched by the interpreter's
            # lookup of __init__ on the class; with its __init__ gone, that
            # lookup goes on to the bases. A base's namespace is searched by
            # the class's __init__ looking for the base's.
            del cls.__init__

        def rebase(key, cls=cls):
            armed[0] = None
            cls.__bases__ = (Other,)
            gc.collect()
        armed[0] = {"raises": _raise_lookup, "rebases": rebase}[action]
        try:
            cls("a", "u", "p")
            outcomes[name] = ["constructed", [b.__name__ for b in cls.__mro__[1:-1]]]
        except Exception as exc:
            outcomes[name] = [type(exc).__name__, str(exc)]
        armed[0] = None
        del calls[:]
    return outcomes
