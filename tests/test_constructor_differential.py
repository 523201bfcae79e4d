"""The compiled FibreSwitch against the same class written in plain Python.

Random calls mix positional values, keyword values for the parameters and
extra keywords, with every kind of model. Both classes must succeed or fail
alike (same exception type, the base constructor called alike); on success
the base must receive the very same positional values and keywords, in the
same order, and wait_str must be equal. Messages are not compared: the
interpreter words its binding errors its own way.

The whole property runs in one fresh interpreter per construction path,
with the examples drawn there by hypothesis. So does the second one, on
what a caller sees beyond the result; the third compares the function
type's conventions through the probe module, in this process.
"""
import gc
import os
import sys

import pytest
from hypothesis import HealthCheck, given, settings, strategies as st

from fresh_helpers import CONSTRUCTION_PATHS, Watcher

# The plain-Python class, on the same recording base, and where the lines of
# its __init__ are among the module's source lines.
ORACLE_SETUP = r'''
from hypothesis import HealthCheck, example, given, settings, strategies as st

Native = import_fibre().FibreSwitch

Oracle = plain_fibre()
ORACLE_LINES = {plain_fibre_line("super(FibreSwitch"): 19,
                plain_fibre_line("wait_str_map ="): 22,
                plain_fibre_line("self.wait_str ="): 24}
'''

PROPERTY_BODY = ORACLE_SETUP + r'''

class Key(str):
    pass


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


tally = {"examples": 0, "ok": 0, "binding errors": 0, "errors after the base": 0}


@settings(max_examples=EXAMPLES, deadline=None, database=None,
          suppress_health_check=list(HealthCheck))
@given(call_shapes())
# Failures after the base call are rarer among random calls: always try these.
@example(("class", ["a", "u", "p"], [("model", [1])]))
@example(("init with instance", ["a"], [("password", "p"), ("model", Model("raise", True)),
                                        ("username", "u")]))
@example(("class", ["a", "u"], [(Key("model"), Model("PPS", "raise")), (Key("password"), "p")]))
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
emit(tally)
'''


@pytest.mark.parametrize("path", sorted(CONSTRUCTION_PATHS))
def test_compiled_class_agrees_with_the_plain_python_one(fresh, path):
    tally = fresh("EXAMPLES = 300\n" + PROPERTY_BODY, siblings=CONSTRUCTION_PATHS[path],
                  timeout=900).value
    # The property saw every kind of outcome, not only one.
    assert tally["examples"] >= 300
    assert tally["ok"] >= 60
    assert tally["binding errors"] >= 30
    assert tally["errors after the base"] >= 3


# ---- what a caller sees beyond the result ------------------------------------
#
# The same calls again, with keyword names that watch what is done to them:
# text subclasses that count their __hash__ and __eq__ calls and, by plan,
# raise on one of them or answer differently from the second call on. Each
# call is made through the class, through FibreSwitch.__init__ with an
# instance and through the bound __init__, and once more with its interned
# names replaced by equal text that is not interned (which binds without the
# shortcuts). All of these must see exactly the same: the outcome and
# message, the module's traceback entries and the frames of other code
# between them, each name's count of __hash__ and __eq__ calls, what the
# base constructor got, and no reference kept to any argument. (With names
# that are not interned, a name found by identity no longer spares the
# others a comparison: that variant runs only where names just count, and
# their counts are not compared.) Against the plain
# class, calls whose names only count must agree in outcome and, on
# success, in the count of __hash__ calls; failures carry the module's entry
# where the plain class has its frame, and line 18 where its binding failed
# before a frame was made. The plain class binds by a loop of its own, so
# its __eq__ counts and the errors of raising or changing names are not
# compared with it.

SEEN_BODY = ORACLE_SETUP + r'''
import gc
import sys


class Token(object):
    """A fresh argument value; hashable by identity."""


class Model(object):
    def __init__(self, hash_raises):
        self.hash_raises = hash_raises

    def __hash__(self):
        if self.hash_raises:
            raise ValueError("no hash")
        return 1


PARAMETERS = ["ip", "username", "password"]
plans = st.sampled_from(["count", "count", "differs", 1, 2, 3])
name_kinds = st.one_of(st.just(("interned",)), st.just(("interned",)),
                       st.tuples(st.just("watcher"), plans, plans))
# No attribute names among them: the interpreter's attribute cache may keep
# a reference to such a name across a call.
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


def make_value(spec):
    if spec == "token":
        return Token()
    if spec == "unhashable":
        return [1]
    if spec == "hash raises":
        return Model(True)
    return spec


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


def observe(cls, call, road, names="as drawn"):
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
    before = [sys.getrefcount(o) for o in watched]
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
        outcome = ["error", type(exc).__name__, str(exc),
                   frames(exc, Oracle.__init__.__code__)]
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
    after = [sys.getrefcount(o) for o in watched]
    gc.enable()
    kept = [a - b for a, b in zip(after, before)]
    return {"outcome": outcome, "base": base, "counts": counts, "kept": kept}


def tame(call):
    return all(kind[0] == "interned" or kind[1:] == ("count", "count")
               for _, kind, _ in call[2])


tally = {"examples": 0, "watched": 0, "ok": 0, "errors": 0, "line 18 with a name's frame": 0}


@settings(max_examples=EXAMPLES, deadline=None, database=None,
          suppress_health_check=list(HealthCheck))
@given(calls_seen())
# The reproduction: a name whose second hashing raises, in the kwargs dict.
@example(("class", ["token"] * 3, [("port", ("watcher", 2, "count"), "token")]))
@example(("class", ["token"], [("password", ("watcher", "count", 1), "token"),
                               ("username", ("interned",), "token"), ("model", ("interned",), "PPS")]))
def agree(call):
    roads = CLASS_ROADS if call[0] == "class" else ["init"]
    native = observe(Native, call, roads[0])
    for road in roads:
        other = observe(Native, call, road)
        assert other == native, (call, road, other, native)
        if tame(call):
            other = observe(Native, call, road, "not interned")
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
    oracle = observe(Oracle, call, roads[0])
    assert not any(oracle["kept"]), (call, oracle)
    assert native["base"] == oracle["base"], (call, native, oracle)
    if native["outcome"][0] == "ok":
        assert oracle["outcome"] == native["outcome"], (call, native, oracle)
        assert [c and c[0] for c in native["counts"]] == [c and c[0] for c in oracle["counts"]], \
            (call, native, oracle)
    else:
        assert oracle["outcome"][:2] == native["outcome"][:2], (call, native, oracle)
        expected = oracle["outcome"][3]
        if not any(f[0] == "init" for f in expected):
            expected = [["init", 18]] + expected
        assert native["outcome"][3] == expected, (call, native, oracle)


agree()
emit(tally)
'''


# 3.8's vector call is underscored, so the public-API build offers the
# interpreter none there. A bound method called from Python then reaches the
# function's call slot through the interpreter's own keyword dict, which
# hashes each name before the module's code runs, as for any type with a
# call slot alone; that road is left out there.
CLASS_ROADS = ["class", "unbound", "bound"]
if sys.version_info[:2] == (3, 8) and os.environ.get("FIBRE_BUILD") == "public":
    CLASS_ROADS = ["class", "unbound"]


@pytest.mark.parametrize("path", sorted(CONSTRUCTION_PATHS))
def test_every_road_shows_a_caller_the_same(fresh, path):
    tally = fresh("EXAMPLES = 150\nCLASS_ROADS = %r\n" % CLASS_ROADS + SEEN_BODY,
                  siblings=CONSTRUCTION_PATHS[path], timeout=900).value
    # Every kind of call was seen, not only one.
    assert tally["examples"] >= 150
    assert tally["watched"] >= 20 and tally["ok"] >= 10 and tally["errors"] >= 10
    assert tally["line 18 with a name's frame"] >= 1


# ---- the function type's conventions ----------------------------------------
#
# A compiled function is called by the interpreter through its vector call
# where it has one and through its call slot otherwise; calling the slot
# directly with a dict (the probe's call) is the general road. For every
# convention the entry must receive the same either way, and an entry that
# takes the keyword dict must receive what the interpreter hands a callable
# that has a call slot alone (the probe's CallSlotOnly): the caller's dict
# or the interpreter's copy of it as the case may be, an empty dict as an
# empty dict, no dict as NULL, and keys that are not text as they are.

RF = 4  # receiver first

conventions_examples = settings(max_examples=100, deadline=None, database=None,
                                suppress_health_check=list(HealthCheck))


class DefiningClass:
    pass


class Token:
    pass


# Literal keyword calls reach a vector call with the names as a constant tuple.
LITERAL = [eval("lambda f, a, v: f(%s k=v)" % "".join("a[%d], " % i for i in range(n)))
           for n in range(3)]

key_specs = st.one_of(
    st.tuples(st.just("interned"), st.sampled_from(["k", "ip", "model", "port"])),
    st.tuples(st.just("not interned"), st.sampled_from(["key", "model", "port"])),
    st.tuples(st.just("watcher"), st.sampled_from(["k", "ip", "w"]),
              st.sampled_from(["count", "differs", 1, 2]), st.sampled_from(["count", "differs", 1])),
    st.tuples(st.just("not text"), st.sampled_from([1, b"k", None])),
)
probe_calls = st.tuples(
    st.sampled_from(["**", "**", "no keywords", "literal"]),
    st.integers(0, 2),
    st.lists(key_specs, max_size=3),
)


def make_key(spec):
    if spec[0] == "interned":
        return sys.intern(spec[1])
    if spec[0] == "not interned":
        return "".join([spec[1][:1], spec[1][1:]])
    if spec[0] == "watcher":
        return Watcher(*spec[1:])
    return spec[1]


def make_arguments(call):
    """(form, positional values, keyword dict or None, the fresh names)."""
    form, nargs, key_list = call
    args = [Token() for _ in range(nargs)]
    if form == "no keywords":
        return form, args, None, []
    if form == "literal":
        return form, args, {"k": Token()}, []
    kw, fresh = {}, []
    for spec in key_list:
        key = make_key(spec)
        kw[key] = Token()
        if spec[0] in ("watcher", "not interned"):
            fresh.append(key)
    return form, args, kw, fresh


def describe(value, function, kw, position):
    """A report with the arguments as their positions among the call's own."""
    if value is function:
        return "the function"
    if isinstance(value, tuple):
        return [describe(v, function, kw, position) for v in value]
    if isinstance(value, dict):
        return ["dict", "the caller's" if value is kw else "another",
                [[position.get(id(k), repr(k)), position.get(id(v), repr(v))]
                 for k, v in value.items()]]
    return position.get(id(value), repr(value))


def call_and_watch(probe, callee, road, form, args, kw, fresh):
    """Calls `callee` the way `road` says; what the entry got and what the
    call did to its arguments."""
    keys = list(kw or ())
    watchers = [k for k in keys if type(k) is Watcher]
    own = args + fresh + list((kw or {}).values())
    position = dict((id(o), i) for i, o in enumerate(args + keys + list((kw or {}).values())))
    position[id(probe.NULL)] = "NULL"
    for w in watchers:
        w.armed = True
    gc.disable()  # no garbage of earlier calls freed in between
    before = [sys.getrefcount(o) for o in own]
    try:
        if road == "slot":
            report = probe.call(callee, tuple(args), kw)
        elif form == "literal":
            report = LITERAL[len(args)](callee, args, kw["k"])
        elif form == "no keywords":
            report = callee(*args)
        else:
            report = callee(*args, **kw)
        outcome = ["ok", describe(report, callee, kw, position)]
    except Exception as exc:
        tb, frames = exc.__traceback__.tb_next, []
        while tb is not None:
            if tb.tb_frame.f_code.co_name != "<lambda>":  # a literal call's
                frames.append(tb.tb_frame.f_code.co_name)
            tb = tb.tb_next
        outcome = ["error", type(exc).__name__, str(exc), frames]
    report = exc = tb = None
    for w in watchers:
        w.armed = False
    after = [sys.getrefcount(o) for o in own]
    gc.enable()
    return {"outcome": outcome, "counts": [[w.hashes, w.eqs] for w in watchers],
            "kept": [a - b for a, b in zip(after, before)]}


@pytest.mark.parametrize("kind, flags", [
    ("noargs", 0), ("noargs", RF), ("one_arg", 0), ("one_arg", RF), ("fastcall_keywords", 0),
    ("fastcall_keywords", RF), ("defining_class", 0), ("defining_class", RF),
])
@conventions_examples
@given(call=probe_calls)
def test_vector_call_and_call_slot_give_an_entry_the_same(probe, kind, flags, call):
    function = probe.make(kind, flags=flags, defining_class=DefiningClass)
    # The call slot gets the dict the interpreter would pass it: none
    # without keywords, the names of a literal call in a new one.
    seen = [call_and_watch(probe, function, road, *make_arguments(call))
            for road in ("interpreter", "slot")]
    assert seen[0] == seen[1], (call, seen)
    assert not any(seen[0]["kept"]), (call, seen)


@conventions_examples
@given(call=probe_calls)
def test_keyword_dict_entry_gets_what_a_call_slot_gets(probe, call):
    function = probe.make("varargs_keywords")
    plain = probe.CallSlotOnly()
    for road in ("interpreter", "slot"):
        seen = [call_and_watch(probe, callee, road, *make_arguments(call))
                for callee in (function, plain)]
        # (tag, receiver, argument tuple, keyword dict or NULL)
        for s in seen:
            if s["outcome"][0] == "ok":
                s["outcome"][1][:2] = ["a report", "the function"]
        assert seen[0] == seen[1], (call, road, seen)
        assert not any(seen[0]["kept"]), (call, seen)
