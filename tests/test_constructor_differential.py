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

from scenarios import CONSTRUCTION_PATHS, Watcher
from scenarios.constructor_differential import reference_counts


@pytest.mark.parametrize("path", sorted(CONSTRUCTION_PATHS))
def test_compiled_class_agrees_with_the_plain_python_one(fresh, path):
    tally = fresh("constructor_differential.compiled_class_agrees_with_the_plain_python_one", 300,
                  setup=CONSTRUCTION_PATHS[path], timeout=900).value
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
    tally = fresh("constructor_differential.every_road_shows_a_caller_the_same", 150, CLASS_ROADS,
                  setup=CONSTRUCTION_PATHS[path], timeout=900).value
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

conventions_examples = settings(max_examples=100, deadline=None, database=None,
                                suppress_health_check=list(HealthCheck))


class DefiningClass:
    pass


class Token:
    pass


# Literal keyword calls reach a vector call with the names as a constant tuple.
LITERAL = [eval("lambda f, a, v: f(%s k=v)" % "".join("a[%d], " % i for i in range(n)))
           for n in range(3)]

key_kinds = st.one_of(
    st.tuples(st.just("interned"), st.sampled_from(["k", "ip", "model", "port"])),
    st.tuples(st.just("not interned"), st.sampled_from(["key", "model", "port"])),
    st.tuples(st.just("watcher"), st.sampled_from(["k", "ip", "w"]),
              st.sampled_from(["count", "differs", 1, 2]), st.sampled_from(["count", "differs", 1])),
    st.tuples(st.just("not text"), st.sampled_from([1, b"k", None])),
)
probe_calls = st.tuples(
    st.sampled_from(["**", "**", "no keywords", "literal"]),
    st.integers(0, 2),
    st.lists(key_kinds, max_size=3),
)


def make_key(drawn):
    if drawn[0] == "interned":
        return sys.intern(drawn[1])
    if drawn[0] == "not interned":
        return "".join([drawn[1][:1], drawn[1][1:]])
    if drawn[0] == "watcher":
        return Watcher(*drawn[1:])
    return drawn[1]


def make_arguments(call):
    """(form, positional values, keyword dict or None, the fresh names)."""
    form, nargs, key_list = call
    args = [Token() for _ in range(nargs)]
    if form == "no keywords":
        return form, args, None, []
    if form == "literal":
        return form, args, {"k": Token()}, []
    kw, fresh = {}, []
    for drawn in key_list:
        key = make_key(drawn)
        kw[key] = Token()
        if drawn[0] in ("watcher", "not interned"):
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
    before = reference_counts(own)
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
    after = reference_counts(own)
    gc.enable()
    return {"outcome": outcome, "counts": [[w.hashes, w.eqs] for w in watchers],
            "kept": [a - b for a, b in zip(after, before)]}


# Each convention plain and with the receiver first (the probe's RECEIVER_FIRST flag).
@pytest.mark.parametrize("receiver_first", [False, True], ids=["plain", "receiver_first"])
@pytest.mark.parametrize("kind", ["noargs", "one_arg", "fastcall_keywords", "defining_class"])
@conventions_examples
@given(call=probe_calls)
def test_vector_call_and_call_slot_give_an_entry_the_same(probe, kind, receiver_first, call):
    flags = probe.RECEIVER_FIRST if receiver_first else 0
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
