"""Construction takes shortcuts only while the facts behind them hold.

Each case runs in a fresh interpreter, changes one fact that a shortcut
relies on (the class's __init__ or __new__, the metaclass's call, the kind of
base __init__, the class being subclassed, builtins.super, the kind of
keyword names), and runs the same table of calls against the compiled class
and against the same class written in plain Python on the same base. Results,
what the base received and the instance's attributes must agree; error
messages agree too, except those of argument binding, whose wording is the
compiled constructor's own (other tests pin it down).
"""
import sys
import textwrap

import pytest

# Makes the plain-Python oracle next to the compiled class and runs the
# table against both. `base_calls` is what the bases append to.
PRELUDE = r'''
import builtins, json, sys

base_calls = []

def record(tag, args, kwargs):
    base_calls.append([tag, [repr(a) for a in args], [[k, repr(v)] for k, v in kwargs.items()]])

class Recorder:
    """A plain base: records its arguments and keeps its keyword dict."""
    def __init__(self, *args, **kwargs):
        record("Recorder", args, kwargs)
        self.options = kwargs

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
    emit(dict(compiled=table(compiled), oracle=table(oracle), **extra))
'''


def run(fresh, *parts):
    result = fresh(PRELUDE + "".join(textwrap.dedent(p) for p in parts), siblings="")
    value = result.value
    assert value["compiled"] == value["oracle"]
    return value


def test_untouched_class_agrees_with_the_oracle(fresh):
    value = run(fresh, """
        standard_siblings(switch_base=Recorder)
        F = import_fibre().FibreSwitch
        compare(F, make_oracle())
    """)
    rows = value["compiled"]
    assert rows[0][0] == "ok" and rows[0][2]["wait_str"] == "'.*#.*'"
    # The keywords reach the base in the caller's order, parameters excluded.
    assert rows[3][3] == [["Recorder", ["'192.0.2.1'", "'admin'", "'secret'"],
                           [["port", "23"], ["model", "None"]]]]
    assert rows[5][:2] == ["error", "TypeError"]
    assert [r[0] for r in rows[-4:]] == ["error"] * 4


# Each runs after the import and one construction, on both classes.
CHANGES = {
    "__init__ replaced": """
        def replacement(self, *args, **kwargs):
            record("replacement", args, kwargs)
        for cls in (F, O):
            cls.__init__ = replacement
    """,
    "__init__ replaced by one returning 1": """
        for cls in (F, O):
            cls.__init__ = lambda self, *args, **kwargs: 1
    """,
    "__new__ replaced": """
        def new(cls, *args, **kwargs):
            record("new", args, kwargs)
            return object.__new__(cls)
        for cls in (F, O):
            cls.__new__ = staticmethod(new)
    """,
    "__new__ returning an object of another class": """
        class Other:
            pass
        for cls in (F, O):
            cls.__new__ = staticmethod(lambda cls, *args, **kwargs: Other())
    """,
    "__init__ replaced and put back": """
        saved = F.__dict__["__init__"], O.__dict__["__init__"]
        F.__init__ = O.__init__ = lambda self, *args, **kwargs: None
        F(A, U, P)
        F.__init__, O.__init__ = saved
    """,
    "__init__ deleted": """
        for cls in (F, O):
            del cls.__init__
    """,
    "__bases__ replaced": """
        class Between(Recorder):
            def __init__(self, *args, **kwargs):
                record("Between", args, kwargs)
                super().__init__(*args, **kwargs)
        for cls in (F, O):
            cls.__bases__ = (Between,)
    """,
    "base __init__ replaced": """
        def base_init(self, *args, **kwargs):
            record("base_init", args, kwargs)
        Recorder.__init__ = base_init
    """,
}


# A change before the first construction too: the class's own call has
# checked nothing of the class yet then.
@pytest.mark.parametrize("first", ["constructed first", "changed first"])
@pytest.mark.parametrize("change", sorted(CHANGES))
def test_changes_to_the_classes_after_import(fresh, change, first):
    run(fresh, """
        standard_siblings(switch_base=Recorder)
        F = import_fibre().FibreSwitch
        O = make_oracle()
    """, """
        F(A, U, P)
    """ if first == "constructed first" else "", CHANGES[change], """
        compare(F, O)
    """)


# Bases whose __init__ is not a plain function, or is found in an unusual
# place, all set up before the import.
BASES = {
    "metaclass with its own __call__": """
        class Meta(type):
            def __call__(cls, *args, **kwargs):
                record("Meta.__call__", args, kwargs)
                return super().__call__(*args, **kwargs)
        class Base(Recorder, metaclass=Meta):
            pass
    """,
    "metaclass without __call__": """
        class Meta(type):
            pass
        class Base(Recorder, metaclass=Meta):
            pass
    """,
    "builtin __init__ of the base (object's, bound by its descriptor)": """
        class Base:
            __init__ = object.__init__
    """,
    "builtin class as base": """
        class Base(dict):
            pass
    """,
    "callable object as __init__ (no descriptor get)": """
        class Callable:
            def __call__(self, *args, **kwargs):
                record("Callable", args, kwargs)
        class Base:
            __init__ = Callable()
    """,
    "staticmethod as __init__": """
        class Base:
            @staticmethod
            def __init__(*args, **kwargs):
                record("static", args, kwargs)
    """,
    "classmethod as __init__": """
        class Base:
            @classmethod
            def __init__(cls, *args, **kwargs):
                record("class:" + cls.__name__, args, kwargs)
    """,
    "__init__ further up the MRO, past a class without one": """
        class Middle(Recorder):
            pass
        class Base(Middle):
            pass
    """,
    "no __init__ but object's": """
        class Base:
            pass
    """,
    "base __init__ that raises": """
        class Base:
            def __init__(self, *args, **kwargs):
                record("raising", args, kwargs)
                raise LookupError("base refused")
    """,
    "base __init__ that changes its keyword dict": """
        class Base:
            def __init__(self, *args, **kwargs):
                record("mutating", args, kwargs)
                kwargs.clear()
                kwargs["model"] = []
    """,
}


@pytest.mark.parametrize("base", sorted(BASES))
def test_bases(fresh, base):
    run(fresh, BASES[base], """
        standard_siblings(switch_base=Base)
        compare(import_fibre().FibreSwitch, make_oracle())
    """)


def test_subclasses(fresh):
    value = run(fresh, """
        standard_siblings(switch_base=Recorder)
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
        emit(dict(compiled=[table(c) for c in subclasses(F)],
                  oracle=[table(c) for c in subclasses(O)]))
    """)
    plain, own_init, own_new = value["compiled"]
    assert plain[0][:2] == ["ok", "Plain"]
    assert own_init[0][3][0][0] == "OwnInit" and own_new[0][3][0][0] == "OwnNew"


def test_super_replaced_before_import(fresh):
    # A subclass of super in builtins: the constructor uses what it found at
    # import, so every construction must go through it.
    value = run(fresh, """
        standard_siblings(switch_base=Recorder)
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
        O = make_oracle()
        builtins.super = real_super
        del uses[:]
        compiled = table(F)
        compiled_uses = len(uses)
        del uses[:]
        oracle = table(make_oracle(super=CountingSuper))
        emit(dict(compiled=compiled, oracle=oracle, uses=[compiled_uses, len(uses)]))
    """)
    compiled_uses, oracle_uses = value["uses"]
    assert compiled_uses == oracle_uses > 0


def test_global_rebound_and_instances_of_other_classes(fresh):
    run(fresh, """
        standard_siblings(switch_base=Recorder)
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
        emit(dict(compiled=[rows[k][0] for k in sorted(rows)] + errors[:1],
                  oracle=[rows[k][1] for k in sorted(rows)] + errors[1:]))
    """)


def test_init_read_from_instance_and_called_unbound(fresh):
    value = fresh("""
        F = import_fibre().FibreSwitch
        obj = F("192.0.2.1", "admin", "secret")
        first, second = obj.__init__, obj.__init__
        del calls[:]
        result = F.__init__(obj, ip="198.51.100.7", username="u", password="p", model="X")
        via_call = type(F.__dict__["__init__"]).__call__(F.__dict__["__init__"], obj, "a", "b", "c")
        emit(dict(
            fresh_bound=first is not second and first == second,
            func=first.__func__ is F.__dict__["__init__"], self=first.__self__ is obj,
            result=repr(result), via_call=repr(via_call),
            seen=[[c["args"], c["kwargs"]] for c in calls],
        ))
    """)
    assert value.value == {
        "fresh_bound": True, "func": True, "self": True, "result": "None", "via_call": "None",
        "seen": [[["198.51.100.7", "u", "p"], {"model": "X"}], [["a", "b", "c"], {}]],
    }


@pytest.mark.parametrize("change", ["__init__ replaced", "__new__ replaced"])
def test_a_changed_class_hashes_a_callers_keyword_names_as_a_plain_one(fresh, change):
    # The call that meets the change has had the caller's keyword dict
    # unpacked already and makes it anew; from then on the class is called
    # as the plain one is, and the dict reaches the changed code unchanged.
    value = fresh(PRELUDE + textwrap.dedent("""
        standard_siblings(switch_base=Recorder)
        F = import_fibre().FibreSwitch
        O = make_oracle()
        F(A, U, P, port=1)
    """) + textwrap.dedent(CHANGES[change]) + textwrap.dedent("""
        def hashes(cls):
            name = Watcher("port", "count", "count")
            kwargs = {name: 1}
            name.armed = True
            cls(A, U, P, **kwargs)
            return name.hashes
        first = [hashes(F), hashes(O)]
        emit(dict(first=first, later=[[hashes(F), hashes(O)] for _ in range(3)]))
    """), siblings="").value
    unpacked = 1 if sys.version_info >= (3, 9) else 0  # 3.8 calls a class through its call slot
    assert value["first"][0] == value["first"][1] + unpacked, value
    assert all(f == o for f, o in value["later"]), value


def test_caller_keyword_dict_emptied_by_the_base(fresh):
    # f(**d) may hand the caller's own dict to the class call. A base that
    # empties it frees values that only the dict held; the constructor must
    # still see the values it was called with. The debug allocator fills
    # freed blocks, so that a value not held shows.
    result = fresh(PRELUDE + textwrap.dedent("""
        live = []
        class Base:
            def __init__(self, *args, **kwargs):
                record("emptying", args, kwargs)
                for d in live:
                    d.clear()
                # Reuse the freed memory.
                junk = ["".join(["x", str(i)]) for i in range(200)]
        standard_siblings(switch_base=Base)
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
        emit(dict(compiled=rows(F), oracle=rows(O)))
    """), siblings="", env={"PYTHONMALLOC": "debug"})
    assert result.value["compiled"] == result.value["oracle"]


def test_recursion_limit_is_reached_at_the_same_depth(fresh):
    # The shortcuts pass as many of the interpreter's recursion guards as the
    # general road does: a construction that recurses through its base runs
    # out at the same depth, with the same message, on both.
    value = fresh("""
        import sys
        depth = [0]
        class Base:
            def __init__(self, *args, **kwargs):
                depth[0] += 1
                F(*args, **kwargs)
        standard_siblings(switch_base=Base)
        F = import_fibre().FibreSwitch
        def deepest(**kwargs):
            depth[0] = 0
            try:
                F("192.0.2.1", "admin", "secret", **kwargs)
            except RecursionError as exc:
                return [depth[0], str(exc)]
        sys.setrecursionlimit(300)
        # Interned keyword names take the shortcuts, a name made at run time
        # the general road.
        emit(dict(shortcut=[deepest(), deepest(model="PPS")],
                  general=[deepest(**{"".join(["mo", "del"]): "PPS"})] * 2))
    """, siblings="").value
    assert value["shortcut"] == value["general"]
    assert value["general"][0][0] > 10


# The class's namespace holds a key with the hash of "__init__" whose
# comparison runs code of its own once armed: it raises, or it gives the
# class other bases (a new MRO, the old one let go of) in the middle of a
# lookup that walks the MRO, once. With __init__ deleted the lookup goes on to the
# bases after that comparison. The compiled class must end as the plain one
# does, with no error left behind and nothing read from the old MRO.
COLLIDING_KEY_BODY = """
import gc
armed = [None]

class Colliding(str):
    def __hash__(self):
        return str.__hash__("__init__")
    def __eq__(self, other):
        action = armed[0]
        if action is not None:
            action(self)
        return str.__eq__(self, other)

class Meta(type):
    @classmethod
    def __prepare__(mcs, name, bases, **kwargs):
        return {Colliding("colliding"): 1} if name == "FibreSwitch" else {}

# A base of each class's own, which only the class's bases and MRO hold
# once the names are gone: rebased, the class lets go of it, and the
# collector frees it while the lookup may still be on the old MRO.
Other = Meta("Other", (RecordingSwitchBase,), {})
standard_siblings(switch_base=Meta("SwitchBase", (RecordingSwitchBase,), {}))
compiled = import_fibre().FibreSwitch
del vars(sys.modules[FIBRE])["SwitchBase"]
standard_siblings(switch_base=Meta("SwitchBase", (RecordingSwitchBase,), {}))
plain = plain_fibre()
del plain.__init__.__globals__["SwitchBase"]
del sys.modules[SWITCH]
classes = {"compiled": compiled, "plain": plain}
del compiled, plain

def raise_lookup(key):
    raise LookupError("compared")

outcomes = {}
for name in list(classes):
    cls = classes[name]
    cls("a", "u", "p")
    del cls.__init__
    def rebase(key, cls=cls):
        armed[0] = None
        cls.__bases__ = (Other,)
        gc.collect()
    armed[0] = {"raises": raise_lookup, "rebases": rebase}[%r]
    try:
        cls("a", "u", "p")
        outcomes[name] = ["constructed", [b.__name__ for b in cls.__mro__[1:-1]]]
    except Exception as exc:
        outcomes[name] = [type(exc).__name__, str(exc)]
    armed[0] = None
    del calls[:]
emit(outcomes)
"""


@pytest.mark.parametrize("action", ["raises", "rebases"])
def test_a_namespace_key_whose_comparison_runs_code(fresh, action):
    outcomes = fresh(COLLIDING_KEY_BODY % action, siblings="").value
    assert outcomes["compiled"] == outcomes["plain"]
