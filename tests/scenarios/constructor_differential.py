"""Scenarios of tests/test_constructor_differential.py: the compiled
FibreSwitch against the same class in plain Python, as hypothesis properties
that draw their examples in the child.

Each scenario makes both classes once the setups have put the siblings in
place, so that the plain class stands on the same recording base, runs its
property and returns a tally of what the examples covered.
"""
import gc
import sys

from hypothesis import HealthCheck, example, given, settings, strategies as st

from scenarios import (TRACEBACK_FILE, Key, Watcher, calls, import_fibre, plain_fibre,
                       plain_fibre_line)

# Where the lines of the plain class's __init__ are among the module's source
# lines.
ORACLE_LINES = {plain_fibre_line("super(FibreSwitch"): 19,
                plain_fibre_line("wait_str_map ="): 22,
                plain_fibre_line("self.wait_str ="): 24}


def property_settings(examples):
    return settings(max_examples=examples, deadline=None, database=None,
                    suppress_health_check=list(HealthCheck))


# ---- the result: outcome and base call ---------------------------------------

class Model(object):
    """A model with its own hash and equality, either of which may raise."""

    def __init__(self, hash_as, equal):
        self.hash_as, self.equal = hash_as, equal

    def __hash__(self):
        if self.hash_as == "raise":
            raise ValueError("no hash")
        return hash("PPS") if self.hash_as == "PPS" else self.hash_as

    def __eq__(self, other):
        if self.equal == "raise":
            raise LookupError("no equality")
        return self.equal

    def __repr__(self):
        return "Model(%r, %r)" % (self.hash_as, self.equal)


INSTANCE = object()   # stands for a fresh instance of the class under test
PARAMETERS = ["ip", "username", "password"]

values = st.one_of(st.text(max_size=3), st.integers(), st.none(), st.builds(object))
models = st.one_of(
    st.one_of(st.just("PPS"), st.text(max_size=4), st.none(), st.integers(), st.floats(),
              st.tuples(st.integers(), st.text(max_size=2))),
    st.one_of(st.lists(st.integers(), max_size=2),
              st.dictionaries(st.text(max_size=1), st.integers(), max_size=1)),
    st.builds(Model, st.sampled_from([0, 1, -1, 2 ** 70, "PPS", "raise"]),
              st.sampled_from([True, False, "raise", NotImplemented, 0, "yes"])),
)
extra_names = st.one_of(st.sampled_from(["model", "port", "timeout", "kwargs", "prompt", "_"]),
                        st.text(max_size=6))


@st.composite
def call_shapes(draw):
    mode = draw(st.sampled_from(["class", "class", "init with instance", "init"]))
    split = draw(st.integers(0, 3))
    chosen = [draw(values) for _ in PARAMETERS]
    positional = chosen[:split]
    keywords = list(zip(PARAMETERS[split:], chosen[split:]))
    change = draw(st.sampled_from(["none", "none", "none", "drop", "more positional",
                                   "repeat", "self by keyword"]))
    if change == "drop" and (positional or keywords):
        if keywords and draw(st.booleans()):
            keywords.pop(draw(st.integers(0, len(keywords) - 1)))
        elif positional:
            positional.pop()
        else:
            keywords.pop()
    elif change == "more positional":
        positional += draw(st.lists(values, min_size=1, max_size=2))
    elif change == "repeat":
        keywords.append((draw(st.sampled_from(PARAMETERS + ["self"])), draw(values)))
    elif change == "self by keyword":
        keywords.append(("self", draw(st.sampled_from([INSTANCE, None]))))
    taken = set(name for name, _ in keywords)
    if "model" not in taken and draw(st.sampled_from([True, True, False])):
        taken.add("model")
        keywords.append(("model", draw(models)))
    for name in draw(st.lists(extra_names, max_size=4, unique=True)):
        if name not in taken:
            taken.add(name)
            keywords.append((name, draw(models if name == "model" else values)))
    keywords = draw(st.permutations(keywords))
    wrap = draw(st.sampled_from([False, False, True]))
    if mode == "init":
        first = draw(st.sampled_from([INSTANCE, INSTANCE, "none", "other"]))
        if first == "other":
            positional.insert(0, draw(values))
        elif first is INSTANCE and "self" not in taken:
            positional.insert(0, INSTANCE)
    return mode, positional, [(Key(n) if wrap else n, v) for n, v in keywords]


def run(cls, call):
    mode, positional, keywords = call
    instance = cls.__new__(cls)
    fill = lambda v: instance if v is INSTANCE else v
    args = [fill(v) for v in positional]
    kwargs = dict((k, fill(v)) for k, v in keywords)
    del calls[:]
    try:
        if mode == "class":
            instance = cls(*args, **kwargs)
        elif mode == "init with instance":
            cls.__init__(instance, *args, **kwargs)
        else:
            cls.__init__(*args, **kwargs)
        outcome = ("ok", instance.__dict__.get("wait_str"))
    except Exception as exc:
        outcome = ("error", type(exc))
    seen = [(c["self"] is instance, c["args"], [(type(k), k, c["kwargs"][k]) for k in c["kwargs"]])
            for c in calls]
    return outcome, seen


def same_objects(a, b):
    if len(a) != len(b):
        return False
    return all(x is y for x, y in zip(a, b))


def same_calls(native, oracle):
    if len(native) != len(oracle):
        return False
    for (n_self, n_args, n_kw), (o_self, o_args, o_kw) in zip(native, oracle):
        if n_self != o_self or not same_objects(n_args, o_args) or len(n_kw) != len(o_kw):
            return False
        for (nt, nk, nv), (ot, ok, ov) in zip(n_kw, o_kw):
            if nt is not ot or nk != ok or nv is not ov:
                return False
    return True


def compiled_class_agrees_with_the_plain_python_one(examples):
    """Both classes succeed or fail alike on `examples` random calls; the
    tally counts the kinds of outcome seen."""
    Native, Oracle = import_fibre().FibreSwitch, plain_fibre()
    tally = {"examples": 0, "ok": 0, "binding errors": 0, "errors after the base": 0}

    @property_settings(examples)
    @given(call_shapes())
    # Failures after the base call are rarer among random calls: always try these.
    @example(("class", ["a", "u", "p"], [("model", [1])]))
    @example(("init with instance", ["a"], [("password", "p"), ("model", Model("raise", True)),
                                            ("username", "u")]))
    @example(("class", ["a", "u"], [(Key("model"), Model("PPS", "raise")),
                                    (Key("password"), "p")]))
    def agree(call):
        native = run(Native, call)
        oracle = run(Oracle, call)
        assert native[0] == oracle[0], (call, native, oracle)
        assert same_calls(native[1], oracle[1]), (call, native, oracle)
        tally["examples"] += 1
        if native[0][0] == "ok":
            tally["ok"] += 1
        elif native[1]:
            tally["errors after the base"] += 1
        else:
            tally["binding errors"] += 1

    agree()
    return tally


# ---- what a caller sees beyond the result ------------------------------------

class Token(object):
    """A fresh argument value; hashable by identity."""


class HashedModel(object):
    def __init__(self, hash_raises):
        self.hash_raises = hash_raises

    def __hash__(self):
        if self.hash_raises:
            raise ValueError("no hash")
        return 1


plans = st.sampled_from(["count", "count", "differs", 1, 2, 3])
name_kinds = st.one_of(st.just(("interned",)), st.just(("interned",)),
                       st.tuples(st.just("watcher"), plans, plans))
# No attribute names among them, which the interpreter looks up on its own
# (reference_counts reads the counts with its attribute cache emptied all
# the same).
texts = st.one_of(st.sampled_from(["model", "port", "timeout", "retries", "prompt", "self"]),
                  st.text(min_size=2, max_size=5).filter(lambda t: not t.isidentifier()))
model_values = st.sampled_from(["token", "PPS", None, "unhashable", "hash raises"])


@st.composite
def calls_seen(draw):
    mode = draw(st.sampled_from(["class", "class", "class", "init"]))
    split = draw(st.integers(0, 3))
    positional = ["token"] * split
    keywords = [(name, "token") for name in PARAMETERS[split:]]
    change = draw(st.sampled_from(["none", "none", "drop", "more positional", "repeat"]))
    if change == "drop":
        if keywords and draw(st.booleans()):
            keywords.pop(draw(st.integers(0, len(keywords) - 1)))
        elif positional:
            positional.pop()
    elif change == "more positional":
        positional.append("token")
    elif change == "repeat":
        keywords.append((draw(st.sampled_from(PARAMETERS + ["self"])), "token"))
    taken = set(name for name, _ in keywords)
    for text in draw(st.lists(texts, max_size=4, unique=True)):
        if text not in taken:
            taken.add(text)
            keywords.append((text, draw(model_values) if text == "model" else "token"))
    keywords = [(text, draw(name_kinds), v) for text, v in draw(st.permutations(keywords))]
    if mode == "init" and draw(st.booleans()):
        positional.insert(0, "token")   # not an instance: super refuses it
    return mode, positional, keywords


def reference_counts(objects):
    """sys.getrefcount of each object, read with the interpreter's type
    attribute cache emptied.

    The cache holds a reference to every attribute name it was asked for
    (the name "timeout", looked up on any class by any code, say) until a
    later lookup takes over its slot. An interned keyword name is that same
    object: a lookup during the call that lands in the slot lets go of a
    reference the call never had, and the name seems one short. Emptied at
    both reads, the cache holds none of them at either.
    """
    getattr(sys, "_clear_internal_caches", sys._clear_type_cache)()
    return [sys.getrefcount(o) for o in objects]


def make_value(drawn):
    if drawn == "token":
        return Token()
    if drawn == "unhashable":
        return [1]
    if drawn == "hash raises":
        return HashedModel(True)
    return drawn


def make_name(text, kind, names):
    if kind[0] == "watcher":
        return Watcher(text, kind[1], kind[2])
    if names == "not interned":
        return "".join([text[:1], text[1:]])
    return sys.intern(text)


def frames(exc, oracle_code):
    """The frames the failure passed, below the caller: the module's entries
    and the plain class's __init__ as ["init", line], other code by name."""
    seen = []
    tb = exc.__traceback__.tb_next
    while tb is not None:
        code = tb.tb_frame.f_code
        if code.co_filename == TRACEBACK_FILE:
            seen.append(["init", tb.tb_lineno])
        elif code is oracle_code:
            seen.append(["init", ORACLE_LINES[tb.tb_lineno]])
        else:
            seen.append(["code", code.co_name])
        tb = tb.tb_next
    return seen


def observe(cls, call, road, oracle_code, names="as drawn"):
    mode, positional, keywords = call
    instance = cls.__new__(cls)
    args = [make_value(v) for v in positional]
    keys = [make_name(text, kind, names) for text, kind, _ in keywords]
    kwargs = dict(zip(keys, [make_value(v) for _, _, v in keywords]))
    watchers = [k for k in keys if type(k) is Watcher]
    # None and the text "PPS" are shared with everything else the process
    # does; every other argument is this call's own.
    watched = args + keys + [v for v in kwargs.values() if v is not None and type(v) is not str]
    for w in watchers:
        w.armed = True
    # Garbage of earlier calls, freed by a collection in the middle of this
    # one, would move the counts.
    gc.disable()
    before = reference_counts(watched)
    del calls[:]
    try:
        if mode == "init":
            cls.__init__(*args, **kwargs)
        elif road == "class":
            instance = cls(*args, **kwargs)
        elif road == "unbound":
            cls.__init__(instance, *args, **kwargs)
        else:
            instance.__init__(*args, **kwargs)
        outcome = ["ok", instance.__dict__.get("wait_str")]
    except Exception as exc:
        outcome = ["error", type(exc).__name__, str(exc), frames(exc, oracle_code)]
    for w in watchers:
        w.armed = False
    position = dict((id(o), i) for i, o in enumerate(watched))
    # A class call that failed leaves no instance to compare with.
    base = [[c["self"] is instance or (road == "class" and type(c["self"]) is cls),
             [position.get(id(a), repr(a)) for a in c["args"]],
             [[position.get(id(k)), position.get(id(v), repr(v))] for k, v in c["kwargs"].items()]]
            for c in calls]
    counts = [[k.hashes, k.eqs] if type(k) is Watcher else None for k in keys]
    del calls[:]
    instance = exc = None
    after = reference_counts(watched)
    gc.enable()
    kept = [a - b for a, b in zip(after, before)]
    return {"outcome": outcome, "base": base, "counts": counts, "kept": kept}


def tame(call):
    return all(kind[0] == "interned" or kind[1:] == ("count", "count")
               for _, kind, _ in call[2])


def every_road_shows_a_caller_the_same(examples, class_roads):
    """Each of `examples` random calls, made on each of `class_roads` and with
    names not interned, shows a caller the same; calls whose names only
    count agree with the plain class. The tally counts what was seen."""
    Native, Oracle = import_fibre().FibreSwitch, plain_fibre()
    oracle_code = Oracle.__init__.__code__
    tally = {"examples": 0, "watched": 0, "ok": 0, "errors": 0, "line 18 with a name's frame": 0}

    @property_settings(examples)
    @given(calls_seen())
    # The reproduction: a name whose second hashing raises, in the kwargs dict.
    @example(("class", ["token"] * 3, [("port", ("watcher", 2, "count"), "token")]))
    @example(("class", ["token"], [("password", ("watcher", "count", 1), "token"),
                                   ("username", ("interned",), "token"),
                                   ("model", ("interned",), "PPS")]))
    def agree(call):
        roads = class_roads if call[0] == "class" else ["init"]
        native = observe(Native, call, roads[0], oracle_code)
        for road in roads:
            other = observe(Native, call, road, oracle_code)
            assert other == native, (call, road, other, native)
            if tame(call):
                other = observe(Native, call, road, oracle_code, "not interned")
                other["counts"] = native["counts"]
                assert other == native, (call, road, other, native)
        assert not any(native["kept"]), (call, native)
        tally["examples"] += 1
        tally["watched"] += any(c is not None for c in native["counts"])
        tally["ok" if native["outcome"][0] == "ok" else "errors"] += 1
        if native["outcome"][0] == "error" and ["init", 18] in native["outcome"][3]:
            tally["line 18 with a name's frame"] += native["outcome"][3][-1][0] == "code"
        if not tame(call):
            return
        oracle = observe(Oracle, call, roads[0], oracle_code)
        assert not any(oracle["kept"]), (call, oracle)
        assert native["base"] == oracle["base"], (call, native, oracle)
        if native["outcome"][0] == "ok":
            assert oracle["outcome"] == native["outcome"], (call, native, oracle)
            hashes = [[c and c[0] for c in seen["counts"]] for seen in (native, oracle)]
            assert hashes[0] == hashes[1], (call, native, oracle)
        else:
            assert oracle["outcome"][:2] == native["outcome"][:2], (call, native, oracle)
            expected = oracle["outcome"][3]
            if not any(f[0] == "init" for f in expected):
                expected = [["init", 18]] + expected
            assert native["outcome"][3] == expected, (call, native, oracle)

    agree()
    return tally
