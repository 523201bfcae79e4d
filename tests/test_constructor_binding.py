"""FibreSwitch(ip, username, password, **kwargs): binding, messages, the base call.

The table runs in one fresh interpreter per construction path ("fast" with
the standard setup, "general" with builtins.super replaced before the
import); each row is one call, evaluated against a base class that records
what it receives and that keywords starting with "_" steer.
"""
import json
import sys

import pytest

from scenarios import (CONSTRUCTION_PATHS, HAS_TESTCAPI, INIT_NAME, NO_TESTCAPI, TRACEBACK_FILE,
                       UNHASHABLE_LIST_KEY)


def base(args=("a", "u", "p"), kwargs=()):
    return {"args": list(args), "kwargs": [list(k) for k in kwargs], "self_is_target": True}


def ok(kwargs=(), args=("a", "u", "p"), returned="instance"):
    return {"returned": returned, "error": None, "base": [base(args, kwargs)],
            "wait_str": ".*#.*"}


def fail(error, message, line, ran=None):
    entries = [[TRACEBACK_FILE, line, INIT_NAME]] if line else []
    return {"returned": "raised", "error": {"type": error, "message": message, "entries": entries},
            "base": [ran] if ran else [], "wait_str": "<unset>"}


def count(n):
    return fail("TypeError", "__init__() takes exactly 4 positional arguments (%d given)" % n, 18)


def repeated(name):
    return fail("TypeError", "__init__() got multiple values for keyword argument '%s'" % name, 18)


SUPER_MESSAGE = "<what super(F, 5) says>"
NOT_TEXT = fail("TypeError", "keywords must be strings", None)

CASES = [
    # -- binding that succeeds; ip, username and password always go on positionally
    ("positional", 'F("a", "u", "p")', ok()),
    ("keyword", 'F(ip="a", username="u", password="p")', ok()),
    ("keyword, another order", 'F(password="p", ip="a", username="u")', ok()),
    ("mixed", 'F("a", password="p", username="u")', ok()),
    ("mixed with model", 'F("a", "u", password="p", model="PPS")',
     ok([["str", "model", "PPS"]])),
    ("keyword dict", 'F(**{"username": "u", "model": None, "password": "p", "ip": "a"})',
     ok([["str", "model", None]])),
    ("self by keyword", 'F.__init__(self=inst, ip="a", username="u", password="p")',
     ok(returned=None)),
    ("class attribute with an instance", 'F.__init__(inst, "a", "u", "p", port=23)',
     ok([["str", "port", 23]], returned=None)),
    ("extra keywords in the caller's order", 'F("a", "u", "p", zeta=1, alpha=2, model="X", mid=3)',
     ok([["str", "zeta", 1], ["str", "alpha", 2], ["str", "model", "X"], ["str", "mid", 3]])),
    ("extra keywords among the parameters", 'F("a", zeta=1, password="p", alpha=2, username="u")',
     ok([["str", "zeta", 1], ["str", "alpha", 2]])),
    ("a keyword named kwargs", 'F("a", "u", "p", kwargs=1)', ok([["str", "kwargs", 1]])),
    ("thirty extra keywords", 'F("a", "u", "p", **{"k%d" % i: i for i in range(30)})',
     ok([["str", "k%d" % i, i] for i in range(30)])),
    ("model other text", 'F("a", "u", "p", model="other")', ok([["str", "model", "other"]])),
    ("model number", 'F("a", "u", "p", model=3)', ok([["str", "model", 3]])),
    ("model tuple", 'F("a", "u", "p", model=(1, "PPS"))', ok([["str", "model", [1, "PPS"]]])),
    # -- a parameter missing: the count is the position of the first one missing
    ("two after the instance", 'F("a", "u")', count(3)),
    ("one after the instance", 'F("a")', count(2)),
    ("only the instance", "F()", count(1)),
    ("address and password", 'F("a", password="p")', count(2)),
    ("ip and username by keyword", 'F(ip="a", username="u")', count(3)),
    ("username and password by keyword", 'F(username="u", password="p")', count(1)),
    ("password missing, extra keyword", 'F("a", "u", model="PPS")', count(3)),
    ("class attribute, nothing", "F.__init__()", count(0)),
    ("class attribute, no self", 'F.__init__(ip="a", username="u", password="p")', count(0)),
    ("class attribute, only self", "F.__init__(inst)", count(1)),
    # -- too many positional values
    ("four after the instance", 'F("a", "u", "p", "x")', count(5)),
    ("four after the instance and a keyword", 'F("a", "u", "p", "x", model="PPS")', count(5)),
    ("class attribute, six", 'F.__init__(inst, "a", "u", "p", "x", "y")', count(6)),
    ("thirty after the instance", "F(*range(30))", count(31)),
    ("thirty after the instance, mapped", "list(map(F, *[[i] for i in range(30)]))", count(31)),
    ("class attribute, thirty", "F.__init__(inst, *range(30))", count(31)),
    # -- repeated, and missing reported first
    ("ip again", 'F("a", "u", "p", ip="b")', repeated("ip")),
    ("self again", 'F("a", "u", "p", self=1)', repeated("self")),
    ("password again", 'F("a", "u", "p", password="q")', repeated("password")),
    ("username again after an extra keyword", 'F("a", "u", "p", model="PPS", username="v")',
     repeated("username")),
    ("self again, class attribute", 'F.__init__(inst, "a", "u", "p", self=inst)', repeated("self")),
    ("missing before repeated", 'F("a", "u", ip="b")', count(3)),
    ("missing before repeated, two keywords", 'F("a", ip="b", password="p")', count(2)),
    # -- keyword names of a text subclass
    ("text subclass names bind", 'F(**{Key("ip"): "a", Key("username"): "u", Key("password"): "p"})',
     ok()),
    ("text subclass names bind, mixed", 'F("a", **{Key("password"): "p", Key("username"): "u"})',
     ok()),
    ("text subclass names reach the base",
     'F("a", "u", "p", **{Key("model"): "PPS", Key("port"): 23})',
     ok([["Key", "model", "PPS"], ["Key", "port", 23]])),
    ("text subclass name repeats a parameter", 'F("a", "u", "p", **{Key("ip"): "b"})',
     repeated("ip")),
    ("comparing a keyword name fails", 'F("a", "u", **{RaisingEq("password"): "p"})',
     fail("ValueError", "no comparison", 18)),
    # -- keys that are not text: the entry never runs
    ("not text, class call", 'F("a", "u", "p", **{1: 2})', NOT_TEXT),
    ("not text, class attribute", 'F.__init__(inst, "a", "u", "p", **{1: 2})', NOT_TEXT),
    ("not text among text", 'F.__init__(inst, "a", **{"username": "u", 2: 3, "password": "p"})',
     NOT_TEXT),
    # -- the base call, line 19
    ("base raises", 'F.__init__(inst, "a", "u", "p", _raise=1)',
     fail("RuntimeError", "base refused", 19, base(kwargs=[["str", "_raise", 1]]))),
    ("super refuses the instance", 'F.__init__(5, "a", "u", "p")',
     fail("TypeError", SUPER_MESSAGE, 19)),
    ("base sets wait_str", 'F.__init__(inst, "a", "u", "p", _set_wait=1)',
     ok([["str", "_set_wait", 1]], returned=None)),
    ("base changes its keywords", 'F.__init__(inst, "a", "u", "p", _mutate=1)',
     ok([["str", "_mutate", 1]], returned=None)),
    ("base changes its keywords, model given", 'F("a", "u", "p", model="PPS", _mutate=1)',
     ok([["str", "model", "PPS"], ["str", "_mutate", 1]])),
    ("a construction inside the base call", 'F("a", "u", "p", _nested=1)',
     {"returned": "instance", "error": None, "wait_str": ".*#.*",
      "base": [base(kwargs=[["str", "_nested", 1]]),
               dict(base(("n", "m", "o"), [["str", "model", "PPS"]]), self_is_target=False)]}),
    # -- the model read, line 24: the base has run, wait_str is not set
    ("unhashable model", 'F.__init__(inst, "a", "u", "p", model=[])',
     fail("TypeError", UNHASHABLE_LIST_KEY, 24, base(kwargs=[["str", "model", []]]))),
    ("model whose hash raises", 'F.__init__(inst, "a", "u", "p", model=RaisingHash())',
     fail("ValueError", "no hash", 24, base(kwargs=[["str", "model", "<RaisingHash>"]]))),
    ("model whose comparison raises", 'F.__init__(inst, "a", "u", "p", model=CollidesWithPPS())',
     fail("LookupError", "no equality", 24, base(kwargs=[["str", "model", "<CollidesWithPPS>"]]))),
    # The row's instance is another one here: the base saw that one.
    ("setting wait_str fails", 'F.__init__(read_only, "a", "u", "p")',
     fail("PermissionError", "wait_str is fixed", 24, dict(base(), self_is_target=False))),
]

_tables = {}


def steered(construction_path):
    """The path's setups, with the steered base in place of the standard one."""
    return tuple("steered_siblings" if name == "install_siblings" else name
                 for name in construction_path)


def table(fresh, construction_path):
    if construction_path not in _tables:
        cases = [[cid, expr] for cid, expr, _ in CASES]
        _tables[construction_path] = fresh("constructor_binding.binding_table", cases,
                                           setup=steered(construction_path)).value
    return _tables[construction_path]


@pytest.mark.parametrize("cid, expected", [(c[0], c[2]) for c in CASES],
                         ids=[c[0] for c in CASES])
def test_binding(fresh, construction_path, cid, expected):
    results = table(fresh, construction_path)
    # The interpreter's own wording, as super gives it in the same child.
    expected = json.loads(json.dumps(expected).replace(SUPER_MESSAGE, results["super message"]))
    assert results[cid] == expected


# ---- outside the table -----------------------------------------------------------

def test_wait_str_is_one_text_object_for_every_instance(fresh, construction_path):
    value = fresh("constructor_binding.wait_str_for_every_model", setup=construction_path).value
    assert value == {"values": [".*#.*"] * 7, "one_object": True, "exact_text": True}


def test_reinitialising_an_existing_instance(fresh, construction_path):
    value = fresh("constructor_binding.reinitialising_an_existing_instance",
                  setup=construction_path).value
    assert value == {"returned": [None, None],
                     "first": [["a", "u", "p"], {"model": "PPS"}],
                     "second": [["b", "v", "q"], {"port": 1}],
                     "third": [["c", "w", "r"], {}],
                     "wait_str": ".*#.*", "selves": [True, True, True]}


@pytest.mark.parametrize("watchers", ["free", "all taken"])
def test_the_global_fibre_switch_is_looked_up_per_call(fresh, construction_path, watchers):
    setup = construction_path
    if watchers == "all taken":
        if sys.version_info < (3, 12):
            pytest.skip("dict watchers arrived in CPython 3.12")
        if not HAS_TESTCAPI:
            pytest.skip(NO_TESTCAPI)
        setup += ("take_every_dict_watcher",)
    steps = fresh("constructor_binding.global_fibre_switch_rebound", setup=setup).value
    line19 = [[TRACEBACK_FILE, 19, INIT_NAME]]
    through_extra = ["Extra", "base", ".*#.*"]
    assert steps.pop("original") == through_extra
    assert steps.pop("original again") == through_extra
    assert steps.pop("rebound to Extra") == ["base", ".*#.*"]
    assert steps.pop("rebound to int") == {"type": "TypeError", "entries": line19,
                                           "message": steps.pop("super int")}
    assert steps.pop("rebound to text") == {"type": "TypeError", "entries": line19,
                                            "message": steps.pop("super text")}
    not_defined = {"type": "NameError", "message": "name 'FibreSwitch' is not defined",
                   "entries": line19}
    assert steps.pop("deleted") == not_defined
    assert steps.pop("deleted again") == not_defined
    assert steps.pop("from builtins") == ["base", ".*#.*"]
    assert steps.pop("restored over builtins") == through_extra
    assert steps.pop("restored") == through_extra
    assert steps == {}


# Other native code ends the watch of the module's dictionary while the
# global FibreSwitch is bound to a temporary class, then the name is bound
# back and the temporary class freed, and classes are made that may take its
# address: whatever the lookup keeps must not outlive what the dictionary
# holds.
@pytest.mark.parametrize("how", ["unwatch", "clear"])
def test_a_watch_ended_by_other_code_leaves_nothing_dangling(fresh, test_modules_dir, how):
    if sys.version_info < (3, 12):
        pytest.skip("dict watchers arrived in CPython 3.12")
    steps = fresh("constructor_binding.watch_ended_by_other_code", how).value
    assert steps == {
        "rebound": "TypeError",
        "ended": True,
        "bound back": "constructed",
        "deleted": {"type": "NameError", "message": "name 'FibreSwitch' is not defined",
                    "entries": [[TRACEBACK_FILE, 19, INIT_NAME]]},
    }


def test_general_path_goes_through_the_replaced_super(fresh):
    value = fresh("constructor_binding.through_the_replaced_super",
                  setup=CONSTRUCTION_PATHS["general"]).value
    assert value == [2, ["a", "u", "p"]]


def test_line_19s_objects_go_after_its_entry(fresh, construction_path):
    # A finalizer that the release of line 19's objects runs reads the
    # error's traceback: it must hold the line-19 entry by then. The error
    # carries its traceback as it goes from 3.12; before, the traceback
    # stays beside it until it is caught, and no finalizer can see it.
    found = fresh("constructor_binding.base_call_objects_seen_by_their_finalizers",
                  setup=construction_path + ("refusing_call_siblings",)).value
    line19 = [[TRACEBACK_FILE, 19, INIT_NAME]]
    seen = line19 if sys.version_info >= (3, 12) else []
    assert found == {road: {"error": {"type": "LookupError", "message": "base refused",
                                      "entries": line19},
                            "seen": [seen]}
                     for road in ("interned names", "a name made at run time")}
