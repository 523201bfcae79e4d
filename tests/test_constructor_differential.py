"""The compiled FibreSwitch against the same class written in plain Python.

Random calls mix positional values, keyword values for the parameters and
extra keywords, with every kind of model. Both classes must succeed or fail
alike (same exception type, the base constructor called alike); on success
the base must receive the very same positional values and keywords, in the
same order, and wait_str must be equal. Messages are not compared: the
interpreter words its binding errors its own way.

The whole property runs in one fresh interpreter per construction path,
with the examples drawn there by hypothesis.
"""
import pytest

from fresh_helpers import CONSTRUCTION_PATHS

PROPERTY_BODY = r'''
from hypothesis import HealthCheck, example, given, settings, strategies as st

Native = import_fibre().FibreSwitch

oracle_globals = {"SwitchBase": RecordingSwitchBase, "CommandType": StandInCommandType}
exec("""
class FibreSwitch(SwitchBase):
    command_type = CommandType.FIBRE_SWITCH

    def __init__(self, ip, username, password, **kwargs):
        super(FibreSwitch, self).__init__(ip, username, password, **kwargs)
        wait_str_map = {"PPS": ".*#.*"}
        self.wait_str = wait_str_map.get(kwargs.get("model"), ".*#.*")
""", oracle_globals)
Oracle = oracle_globals["FibreSwitch"]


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
                  timeout=300).value
    # The property saw every kind of outcome, not only one.
    assert tally["examples"] >= 300
    assert tally["ok"] >= 60
    assert tally["binding errors"] >= 30
    assert tally["errors after the base"] >= 3
