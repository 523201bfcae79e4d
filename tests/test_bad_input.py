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
import pytest

from scenarios import EXEC_NAME, TRACEBACK_FILE


CONSTRUCTION_CASES = [
    "non-text-keyword", "text-subclass-keyword", "keyword-eq-raises", "keyword-eq-bad-truth",
    "keyword-eq-falsy", "keyword-eq-truthy", "keyword-hash-raises", "keyword-hash-not-int",
    "kwargs-key-eq-raises", "model-hash-raises", "model-eq-raises", "unhashable-model",
    "base-raises", "missing-global", "super-refuses", "wait-str-read-only",
]


@pytest.mark.parametrize("name", CONSTRUCTION_CASES)
def test_hostile_constructor_input(fresh, name):
    result = fresh("bad_input.hostile_constructor_input", name, setup=("leak_hunt",))
    assert result.value["wrong"] is None
    assert not result.value["leak"], result.value


@pytest.mark.parametrize("key, line", [("__module__", 15), ("command_type", 16),
                                       ("__init__", 18)])
def test_namespace_whose_item_assignment_raises(fresh, key, line):
    result = fresh("bad_input.namespace_whose_item_assignment_raises", key,
                   setup=("leak_hunt",))
    value = result.value
    assert value["wrong"] is None and value["good"] is None
    assert value["error"] == [[TRACEBACK_FILE, line, EXEC_NAME]]
    assert not value["leak"], value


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
    result = fresh("bad_input.base_takes_away", action,
                   setup=("leak_hunt", "deleting_base_siblings"))
    value = result.value

    def matches(got, expected):
        if expected is None:
            return got == ".*#.*"
        if isinstance(expected, str):
            return got == expected
        kind, message, line = expected
        return (isinstance(got, list) and got[0] == kind and got[2] == [line]
                and (message is None or got[1] == message))

    first_got, second_got = value["results"]
    assert matches(first_got, first), first_got
    assert matches(second_got, second), second_got
    assert not value["leak"], value
