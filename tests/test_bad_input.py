"""Hostile and malformed input at the module's boundary.

Keyword dicts with keys that are not text, keyword names that are text
subclasses whose comparison or hash raises or answers with a non-bool,
models whose hash or comparison raises, base constructors that raise or
delete what the constructor relies on, and class namespaces whose item
assignment raises. Each case must give the module's own error or the one
raised, with the module's one traceback entry at the right line, and must
leak nothing: the case is repeated under the leak hunt of
tests/reliability (references on a debug interpreter, memory blocks
everywhere).
"""
import os

import pytest

RELIABILITY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "reliability")

CHILD = """
import sys
sys.path.insert(0, %r)
import leaks, scenarios
leaks.ROUNDS = 5

def judged_and_hunted(case, warmups=None):
    wrong = case.judge(case.attempt())
    deltas, _ = leaks.measure(case, warmups)
    # As the leak hunt does: a cache still filling up stops growing. On 3.14
    # and later a failed import now and then leaves one block a round for a
    # whole measure, with or without a fault; a leak of the case's own grows
    # in every measure.
    for _ in range(2):
        if not leaks.findings(deltas):
            break
        deltas, _ = leaks.measure(case, warmups)
    found = leaks.findings(deltas)
    return {"wrong": wrong, "leak": bool(found), "refs": deltas["refs"],
            "blocks": deltas["blocks"], "found": found}

leaks.fill_type_cache()
""" % RELIABILITY

CONSTRUCTION_CASES = [
    "non-text-keyword", "text-subclass-keyword", "keyword-eq-raises", "keyword-eq-bad-truth",
    "keyword-eq-falsy", "keyword-eq-truthy", "keyword-hash-raises", "keyword-hash-not-int",
    "kwargs-key-eq-raises", "model-hash-raises", "model-eq-raises", "unhashable-model",
    "base-raises", "missing-global", "super-refuses", "wait-str-read-only",
]


@pytest.mark.parametrize("name", CONSTRUCTION_CASES)
def test_hostile_constructor_input(fresh, name):
    result = fresh(CHILD + """
scenarios.install_siblings()
scenarios.good_import_case().attempt()
case = [c for c in scenarios.construction_cases() if c.name == %r][0]
emit(judged_and_hunted(case))
""" % name, siblings="")
    assert result.value["wrong"] is None
    assert not result.value["leak"], result.value


@pytest.mark.parametrize("key, line", [("__module__", 15), ("command_type", 16),
                                       ("__init__", 18)])
def test_namespace_whose_item_assignment_raises(fresh, key, line):
    result = fresh(CHILD + """
case = [c for c in scenarios.import_failure_cases()
        if c.name == "import-namespace-refuses-" + %r][0]
emit(dict(judged_and_hunted(case, leaks.IMPORT_WARMUPS),
          error=scenarios.entries(case.attempt())))
# After the failed imports, the module imports and constructs.
good = scenarios.good_import_case()
emit(dict(judged_and_hunted(case, leaks.IMPORT_WARMUPS),
          error=scenarios.entries(case.attempt()), good=good.judge(good.attempt())))
""" % key, siblings="")
    value = result.value
    assert value["wrong"] is None and value["good"] is None
    assert value["error"] == [[scenarios_file(), line, "init " + FIBRE]]
    assert not value["leak"], value


def scenarios_file():
    from fresh_helpers import TRACEBACK_FILE
    return TRACEBACK_FILE


FIBRE = "zarvin.command.connection.telnet.switch.fibre"

DELETING_BASE = CHILD + """
import scenarios as s
from fresh_helpers import FIBRE

class DeletingBase:
    # Takes away, in the middle of the construction, what the constructor
    # looked up before it called this base, or what it is about to set.
    def __init__(self, ip, username, password, **kwargs):
        self.args = (ip, username, password)
        action = kwargs.get("action")
        module = sys.modules[FIBRE]
        if action == "delete-global":
            del module.FibreSwitch
        elif action == "delete-init":
            del module.FibreSwitch.__init__
        elif action == "clear-instance":
            self.__dict__.clear()
        elif action == "delete-wait-str-slot":
            type(self).wait_str = property(lambda self: "read-only")

s.install_siblings(switch_base=DeletingBase)
from fresh_helpers import import_fibre
F = import_fibre().FibreSwitch
init = F.__dict__["__init__"]

def restore():
    module = sys.modules[FIBRE]
    module.FibreSwitch = F
    F.__init__ = init
    if "wait_str" in F.__dict__:
        del F.wait_str
"""


@pytest.mark.parametrize("action, first, second", [
    # The global was read before the base ran: this construction completes,
    # the next one finds no FibreSwitch.
    ("delete-global", None, ("NameError", "name 'FibreSwitch' is not defined", 19)),
    # The running constructor holds its own function: this construction
    # completes; the next one has no constructor of the module any more and
    # its instance gets no wait_str.
    ("delete-init", None, "no wait_str"),
    # The instance's attributes are gone; wait_str is set afterwards all the same.
    ("clear-instance", None, None),
    # wait_str becomes read-only while the base runs: the store at line 24 fails.
    ("delete-wait-str-slot", ("AttributeError", None, 24), ("AttributeError", None, 24)),
])
def test_base_constructor_that_takes_away_what_the_constructor_uses(fresh, action, first,
                                                                     second):
    result = fresh(DELETING_BASE + """
def outcome(run):
    try:
        obj = run()
    except Exception as exc:
        return [type(exc).__name__, str(exc), [e[1] for e in s.entries(exc)]]
    return getattr(obj, "wait_str", "no wait_str")

def both():
    try:
        return [outcome(lambda: F("i", "u", "p", action=%(action)r)),
                outcome(lambda: F("i", "u", "p"))]
    finally:
        restore()

case = s.Case(%(action)r, both, lambda v: True)
results = both()
emit(dict(judged_and_hunted(case), results=results))
""" % {"action": action}, siblings="")
    value = result.value

    def matches(got, spec):
        if spec is None:
            return got == ".*#.*"
        if isinstance(spec, str):
            return got == spec
        kind, message, line = spec
        return (isinstance(got, list) and got[0] == kind and got[2] == [line]
                and (message is None or got[1] == message))

    first_got, second_got = value["results"]
    assert matches(first_got, first), first_got
    assert matches(second_got, second), second_got
    assert not value["leak"], value
