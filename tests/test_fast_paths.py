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

import pytest

# The changes and the bases, by name; what each does is its scenario's.
from scenarios.fast_paths import BASES, CHANGES

# The siblings with the recording base of tests/scenarios/fast_paths.py.
RECORDER = ("recorder_siblings",)


def run(fresh, name, *args, setup=RECORDER):
    """Runs a scenario that tables the compiled class and the oracle alike:
    the two tables must agree."""
    value = fresh("fast_paths." + name, *args, setup=setup).value
    assert value["compiled"] == value["oracle"]
    return value


def test_untouched_class_agrees_with_the_oracle(fresh):
    value = run(fresh, "untouched_class")
    rows = value["compiled"]
    assert rows[0][0] == "ok" and rows[0][2]["wait_str"] == "'.*#.*'"
    # The keywords reach the base in the caller's order, parameters excluded.
    assert rows[3][3] == [["Recorder", ["'192.0.2.1'", "'admin'", "'secret'"],
                           [["port", "23"], ["model", "None"]]]]
    assert rows[5][:2] == ["error", "TypeError"]
    assert [r[0] for r in rows[-4:]] == ["error"] * 4


# A change before the first construction too: the class's own call has
# checked nothing of the class yet then.
@pytest.mark.parametrize("first", ["constructed first", "changed first"])
@pytest.mark.parametrize("change", sorted(CHANGES))
def test_changes_to_the_classes_after_import(fresh, change, first):
    run(fresh, "changed_class", change, first == "constructed first")


# Bases whose __init__ is not a plain function, or is found in an unusual
# place, all set up before the import.
@pytest.mark.parametrize("base", sorted(BASES))
def test_bases(fresh, base):
    run(fresh, "on_base", base, setup=())


def test_subclasses(fresh):
    value = run(fresh, "subclasses_of_both")
    plain, own_init, own_new = value["compiled"]
    assert plain[0][:2] == ["ok", "Plain"]
    assert own_init[0][3][0][0] == "OwnInit" and own_new[0][3][0][0] == "OwnNew"


def test_super_replaced_before_import(fresh):
    value = run(fresh, "super_replaced_before_import")
    compiled_uses, oracle_uses = value["uses"]
    assert compiled_uses == oracle_uses > 0


def test_global_rebound_and_instances_of_other_classes(fresh):
    run(fresh, "global_rebound_and_instances_of_other_classes")


def test_init_read_from_instance_and_called_unbound(fresh):
    value = fresh("fast_paths.init_read_from_instance_and_called_unbound")
    assert value.value == {
        "fresh_bound": True, "func": True, "self": True, "result": "None", "via_call": "None",
        "seen": [[["198.51.100.7", "u", "p"], {"model": "X"}], [["a", "b", "c"], {}]],
    }


@pytest.mark.parametrize("change", ["__init__ replaced", "__new__ replaced"])
def test_a_changed_class_hashes_a_callers_keyword_names_as_a_plain_one(fresh, change):
    # The call that meets the change has had the caller's keyword dict
    # unpacked already and makes it anew; from then on the class is called
    # as the plain one is, and the dict reaches the changed code unchanged.
    value = fresh("fast_paths.keyword_hashes_after_a_change", change, setup=RECORDER).value
    unpacked = 1 if sys.version_info >= (3, 9) else 0  # 3.8 calls a class through its call slot
    assert value["first"][0] == value["first"][1] + unpacked, value
    assert all(f == o for f, o in value["later"]), value


def test_caller_keyword_dict_emptied_by_the_base(fresh):
    # f(**d) may hand the caller's own dict to the class call. A base that
    # empties it frees values that only the dict held; the constructor must
    # still see the values it was called with. The debug allocator fills
    # freed blocks, so that a value not held shows.
    result = fresh("fast_paths.caller_keyword_dict_emptied_by_the_base",
                   setup=("emptying_siblings",), env={"PYTHONMALLOC": "debug"})
    assert result.value["compiled"] == result.value["oracle"]


@pytest.mark.parametrize("layout", ["fresh", "holes", "wide", "wider", "namespace"])
def test_keyword_dicts_of_every_layout(fresh, layout):
    # f(**d) may hand the caller's dict to the class call as it is, in any
    # shape a dict can have; the constructor reads its names and values in
    # the dict's order from every one.
    value = run(fresh, "keyword_dict_layouts", layout)
    rows = value["compiled"]
    assert len(rows) >= 8 and sum(row[0] == "ok" for row in rows) >= 6, rows


def test_recursion_limit_is_reached_at_the_same_depth(fresh):
    # The shortcuts pass as many of the interpreter's recursion guards as the
    # general road does: a construction that recurses through its base runs
    # out at the same depth, with the same message, on both.
    value = fresh("fast_paths.recursion_limit_depths", setup=()).value
    assert value["shortcut"] == value["general"]
    assert value["general"][0][0] > 10


# The class's namespace, or its base's, holds a key with the hash of
# "__init__" whose comparison runs code of its own once armed: it raises, or
# it gives the class other bases in the middle of a lookup that walks the
# MRO (tests/scenarios/fast_paths.py): the interpreter's lookup of the
# class's __init__, or the constructor's of the base's. The compiled class
# must end as the plain one does, with no error left behind and nothing read
# from the old MRO, which the collector frees once nothing holds it: the
# debug allocator fills freed blocks, so that a read of it shows.
@pytest.mark.parametrize("where", ["class", "base"])
@pytest.mark.parametrize("action", ["raises", "rebases"])
def test_a_namespace_key_whose_comparison_runs_code(fresh, action, where):
    result = fresh("fast_paths.namespace_key_whose_comparison_runs_code", action, where,
                   setup=(), env={"PYTHONMALLOC": "debug"})
    outcomes = result.value
    assert outcomes["compiled"] == outcomes["plain"]
    if action == "rebases":
        assert outcomes["plain"] == ["constructed", ["Other", "RecordingSwitchBase"]]
