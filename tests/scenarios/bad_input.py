"""Scenarios of tests/test_bad_input.py: hostile and malformed input at the
module's boundary, each case judged and then hunted for leaks as
tests/reliability's leak hunt does, in fewer rounds."""
import os
import sys

from scenarios import FIBRE, TESTS_DIR, emit, entries, import_fibre, install_siblings
from scenarios import cases

sys.path.insert(0, os.path.join(TESTS_DIR, "reliability"))
import leaks  # noqa: E402


def leak_hunt():
    """Before anything else: the hunt's rounds, and the type cache filled."""
    leaks.ROUNDS = 5
    leaks.fill_type_cache()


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


def hostile_constructor_input(name):
    cases.install_controlled_siblings()
    cases.good_import_case().attempt()
    case = [c for c in cases.construction_cases() if c.name == name][0]
    return judged_and_hunted(case)


def namespace_whose_item_assignment_raises(key):
    case = [c for c in cases.import_failure_cases()
            if c.name == "import-namespace-refuses-" + key][0]
    # On record before the good import runs.
    emit(dict(judged_and_hunted(case, leaks.IMPORT_WARMUPS), error=entries(case.attempt())))
    # After the failed imports, the module imports and constructs.
    good = cases.good_import_case()
    return dict(judged_and_hunted(case, leaks.IMPORT_WARMUPS),
                error=entries(case.attempt()), good=good.judge(good.attempt()))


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


def deleting_base_siblings():
    install_siblings(switch_base=DeletingBase)


def outcome(run):
    try:
        obj = run()
    except Exception as exc:
        return [type(exc).__name__, str(exc), [e[1] for e in entries(exc)]]
    return getattr(obj, "wait_str", "no wait_str")


def base_takes_away(action):
    """Two constructions, the first with the base's `action`, and the module
    put back after them; then the same pair under the leak hunt."""
    F = import_fibre().FibreSwitch
    init = F.__dict__["__init__"]

    def restore():
        module = sys.modules[FIBRE]
        module.FibreSwitch = F
        F.__init__ = init
        if "wait_str" in F.__dict__:
            del F.wait_str

    def both():
        try:
            return [outcome(lambda: F("i", "u", "p", action=action)),
                    outcome(lambda: F("i", "u", "p"))]
        finally:
            restore()

    case = cases.Case(action, both, lambda v: True)
    results = both()
    return dict(judged_and_hunted(case), results=results)
