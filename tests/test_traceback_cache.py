"""Traceback entries of the module's functions and the placeholder code cache.

The probe module links its own copy of the runtime, so in a fresh child its
cache starts empty and only the reports the test makes go into it.
"""
import pytest

from scenarios import FIBRE, INIT_NAME, TRACEBACK_FILE


@pytest.fixture
def probe(fresh, test_modules_dir):
    """Runs a scenario of tests/scenarios/traceback_cache.py, which reports
    through the probe module, with no siblings; gives its value."""
    def run(name, *args):
        return fresh("traceback_cache." + name, *args, setup=()).value

    return run


def test_first_report_makes_array_of_64(probe):
    value = probe("first_report")
    assert value == {
        "before": [0, 0, []], "count": 1, "capacity": 64, "line": 19, "code_is_frame_code": True,
        "code": ["src\\\\zarvin\\\\command\\\\connection\\\\telnet\\\\switch\\\\fibre.py",
                 "init zarvin.command.connection.telnet.switch.fibre", 19],
    }


def test_entries_stay_sorted_by_line(probe):
    value = probe("reports_out_of_order")
    assert value == {
        "seen": [[19], [11, 19], [11, 15, 19]],
        "codes": [[11, 11, "reporter 11"], [15, 15, "reporter 15"], [19, 19, "reporter 19"]],
    }


def test_reports_at_one_line_share_the_first_placeholder(probe):
    value = probe("two_reports_at_one_line")
    assert value["same_code"] and value["cached_code"] and value["new_frames"]
    assert value["count"] == [1, 1]
    assert value["names"] == ["first reporter", "first reporter"]
    # Two backslash characters between the parts of the path, as reported.
    assert ('  File "src\\\\zarvin\\\\command\\\\connection\\\\telnet\\\\switch\\\\fibre.py", '
            'line 15, in first reporter\n') in value["printed"]


def test_a_65th_line_grows_the_array_and_keeps_order(probe):
    value = probe("a_65th_line")
    assert value == {"full": [64, 64], "grown": [65, 128], "sorted": True, "kept": True,
                     "found": True, "count_after": 65, "new_line": [105, 105]}


def test_line_zero_makes_an_entry_but_is_never_cached(probe):
    value = probe("reports_at_line_zero")
    assert value == {"after_first": [0, 0, []], "lines": [3],
                     "entries": [[0, "zero"], [0, "zero again"]], "fresh_code": True}


@pytest.mark.parametrize("cached", [False, True], ids=["placeholder-made", "placeholder-cached"])
def test_pending_exception_keeps_identity_and_gains_one_entry(probe, cached):
    value = probe("report_on_a_pending_exception", cached)
    assert value == {
        "type": "KeyError", "args": ["the caller's"], "depth": [1, 2], "chained": True,
        "head": ["src\\\\zarvin\\\\command\\\\connection\\\\telnet\\\\switch\\\\fibre.py", 12,
                 "init zarvin.command.connection.telnet.switch.fibre"],
        "globals": True,
    }


def test_printed_traceback_of_a_failed_import(fresh):
    """The installed module's own entries, as the interpreter prints them."""
    result = fresh("traceback_cache.printed_traceback_of_a_failed_import",
                   setup=("no_switch_base",))
    printed = "".join(result.value)
    assert ('  File "src\\\\zarvin\\\\command\\\\connection\\\\telnet\\\\switch\\\\fibre.py", '
            'line 11, in init zarvin.command.connection.telnet.switch.fibre\n') in printed
    assert printed.endswith("ImportError: cannot import name SwitchBase\n")


def test_a_report_made_while_the_placeholder_is_made(probe):
    """The placeholder of a line can run interpreter code that reports the
    same line first (here a code watcher, from 3.12): the cache then holds
    the outer report's placeholder, with a reference of its own that outlives
    every traceback that used it."""
    value = probe("report_made_while_the_placeholder_is_made")
    if value == "no code watchers before 3.12":
        pytest.skip(value)
    assert value == {"result_is_exc": True, "reentered": True,
                     "line": 22, "same": True, "name": "init " + FIBRE, "count": 1,
                     "later": True, "kept": ["init " + FIBRE, 22, True]}


# A failure of __init__ at each of its lines, with the module namespace
# lacking a key that making the entry's frame looks up. The entry must not
# be lost to the pending error: the frame's lookups find no error of theirs.
@pytest.mark.parametrize("missing", ["__builtins__", "__name__"])
def test_an_entry_needs_no_builtins_or_name_in_the_namespace(fresh, missing):
    value = fresh("traceback_cache.failures_without_a_namespace_key", missing,
                  setup=("failing_base_siblings",)).value
    assert [(v["type"], v["entries"]) for v in value] == [
        ("TypeError", [[TRACEBACK_FILE, 18, INIT_NAME]]),
        ("LookupError", [[TRACEBACK_FILE, 19, INIT_NAME]]),
        ("LookupError", [[TRACEBACK_FILE, 24, INIT_NAME]]),
    ]
