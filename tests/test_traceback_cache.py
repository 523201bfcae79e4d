"""Traceback entries of the module's functions and the placeholder code cache.

The probe module links its own copy of the runtime, so in a fresh child its
cache starts empty and only the reports the test makes go into it.
"""
import os
import textwrap

import pytest

from fresh_helpers import FIBRE, INIT_NAME, TRACEBACK_FILE

PRELUDE = """
import builtins
import traceback
import _fibre_runtime_probe as probe

# A frame's globals need their builtins: the module dictionary always has them.
GLOBALS = {"__name__": "probe_globals", "__builtins__": builtins}
NAME = "init " + FIBRE

def raised(message="reported"):
    try:
        raise KeyError(message)
    except KeyError as exc:
        return exc

def report(line, name=NAME, exc=None, file_name=TRACEBACK_FILE):
    exc = raised() if exc is None else exc
    result = probe.add_traceback(exc, GLOBALS, name, line, file_name)
    assert result is exc, result
    return exc

def cache():
    count, capacity, items = probe.traceback_code_cache()
    assert count == len(items)
    return count, capacity, items

def cache_lines():
    return [line for line, _ in cache()[2]]
"""


@pytest.fixture
def probe(fresh, test_modules_dir):
    env = {"PYTHONPATH": test_modules_dir + os.pathsep + os.environ.get("PYTHONPATH", "")}

    def run(body):
        return fresh(PRELUDE + textwrap.dedent(body), siblings=None, env=env).value

    return run


def test_first_report_makes_array_of_64(probe):
    value = probe("""
        before = cache()
        exc = report(19)
        count, capacity, items = cache()
        (line, code), = items
        emit({"before": list(before), "count": count, "capacity": capacity, "line": line,
              "code_is_frame_code": code is exc.__traceback__.tb_frame.f_code,
              "code": [code.co_filename, code.co_name, code.co_firstlineno]})
    """)
    assert value == {
        "before": [0, 0, []], "count": 1, "capacity": 64, "line": 19, "code_is_frame_code": True,
        "code": ["src\\\\zarvin\\\\command\\\\connection\\\\telnet\\\\switch\\\\fibre.py",
                 "init zarvin.command.connection.telnet.switch.fibre", 19],
    }


def test_entries_stay_sorted_by_line(probe):
    value = probe("""
        seen = []
        for line in (19, 11, 15):
            report(line, name="reporter %d" % line)
            seen.append(cache_lines())
        emit({"seen": seen,
              "codes": [[line, code.co_firstlineno, code.co_name] for line, code in cache()[2]]})
    """)
    assert value == {
        "seen": [[19], [11, 19], [11, 15, 19]],
        "codes": [[11, 11, "reporter 11"], [15, 15, "reporter 15"], [19, 19, "reporter 19"]],
    }


def test_reports_at_one_line_share_the_first_placeholder(probe):
    value = probe("""
        first = report(15, name="first reporter")
        after_first = cache()
        second = report(15, name="second reporter")
        after_second = cache()
        f1 = first.__traceback__.tb_frame
        f2 = second.__traceback__.tb_frame
        emit({"same_code": f1.f_code is f2.f_code,
              "cached_code": after_second[2][0][1] is f1.f_code,
              "new_frames": f1 is not f2,
              "count": [after_first[0], after_second[0]],
              "names": [f1.f_code.co_name, f2.f_code.co_name],
              "printed": traceback.format_exception(type(second), second, second.__traceback__)})
    """)
    assert value["same_code"] and value["cached_code"] and value["new_frames"]
    assert value["count"] == [1, 1]
    assert value["names"] == ["first reporter", "first reporter"]
    # Two backslash characters between the parts of the path, as reported.
    assert ('  File "src\\\\zarvin\\\\command\\\\connection\\\\telnet\\\\switch\\\\fibre.py", '
            'line 15, in first reporter\n') in value["printed"]


def test_a_65th_line_grows_the_array_and_keeps_order(probe):
    value = probe("""
        import random
        lines = list(range(100, 740, 10))
        random.Random(7).shuffle(lines)
        for line in lines:
            report(line)
        full = cache()
        before = {line: code for line, code in full[2]}
        exc = report(105)
        grown = cache()
        # Every placeholder survives the move, and lookups still find them.
        kept = all(before[line] is code for line, code in grown[2] if line != 105)
        again = report(730)
        emit({"full": full[:2], "grown": grown[:2], "sorted": cache_lines() == sorted(lines + [105]),
              "kept": kept, "found": again.__traceback__.tb_frame.f_code is before[730],
              "count_after": cache()[0],
              "new_line": [exc.__traceback__.tb_lineno, grown[2][1][0]]})
    """)
    assert value == {"full": [64, 64], "grown": [65, 128], "sorted": True, "kept": True,
                     "found": True, "count_after": 65, "new_line": [105, 105]}


def test_line_zero_makes_an_entry_but_is_never_cached(probe):
    value = probe("""
        first = report(0, name="zero")
        state_after_first = list(cache())
        second = report(0, name="zero again")
        report(3)
        tb1, tb2 = first.__traceback__, second.__traceback__
        emit({"after_first": state_after_first, "lines": cache_lines(),
              "entries": [[tb1.tb_lineno, tb1.tb_frame.f_code.co_name],
                          [tb2.tb_lineno, tb2.tb_frame.f_code.co_name]],
              "fresh_code": tb1.tb_frame.f_code is not tb2.tb_frame.f_code})
    """)
    assert value == {"after_first": [0, 0, []], "lines": [3],
                     "entries": [[0, "zero"], [0, "zero again"]], "fresh_code": True}


@pytest.mark.parametrize("cached", [False, True], ids=["placeholder-made", "placeholder-cached"])
def test_pending_exception_keeps_identity_and_gains_one_entry(probe, cached):
    value = probe("""
        cached = %r
        if cached:
            report(12)
        exc = raised("the caller's")
        old_tb = exc.__traceback__
        depth = len(traceback.extract_tb(old_tb))
        report(12, exc=exc)
        tb = exc.__traceback__
        emit({"type": type(exc).__name__, "args": list(exc.args),
              "depth": [depth, len(traceback.extract_tb(tb))],
              "chained": tb.tb_next is old_tb,
              "head": [tb.tb_frame.f_code.co_filename, tb.tb_lineno, tb.tb_frame.f_code.co_name],
              "globals": tb.tb_frame.f_globals is GLOBALS})
    """ % cached)
    assert value == {
        "type": "KeyError", "args": ["the caller's"], "depth": [1, 2], "chained": True,
        "head": ["src\\\\zarvin\\\\command\\\\connection\\\\telnet\\\\switch\\\\fibre.py", 12,
                 "init zarvin.command.connection.telnet.switch.fibre"],
        "globals": True,
    }


def test_printed_traceback_of_a_failed_import(fresh):
    """The installed module's own entries, as the interpreter prints them."""
    result = fresh("""
        import traceback
        try:
            import_fibre()
        except ImportError as exc:
            emit(traceback.format_exception(type(exc), exc, exc.__traceback__))
    """, siblings="install_module(SWITCH); install_module(ENUM, CommandType=StandInCommandType)")
    printed = "".join(result.value)
    assert ('  File "src\\\\zarvin\\\\command\\\\connection\\\\telnet\\\\switch\\\\fibre.py", '
            'line 11, in init zarvin.command.connection.telnet.switch.fibre\n') in printed
    assert printed.endswith("ImportError: cannot import name SwitchBase\n")


def test_a_report_made_while_the_placeholder_is_made(probe):
    """The placeholder of a line can run interpreter code that reports the
    same line first (here a code watcher, from 3.12): the cache then holds
    the outer report's placeholder, with a reference of its own that outlives
    every traceback that used it."""
    value = probe("""
        import gc, sys
        if not hasattr(probe, "add_traceback_reentered"):
            emit("no code watchers before 3.12")
            sys.exit(0)
        exc = raised()
        result, reentered = probe.add_traceback_reentered(exc, GLOBALS, NAME, "inner", 22,
                                                          TRACEBACK_FILE)
        assert result is exc and reentered
        (line, code), = cache()[2]
        frame_code = exc.__traceback__.tb_frame.f_code
        same = code is frame_code
        name = code.co_name
        # Once the exception and its traceback are gone, only the cache holds
        # the placeholder; a later report at that line must still find it.
        del exc, result, frame_code, code
        gc.collect()
        later = report(22)
        (_, kept), = cache()[2]
        emit({"line": line, "same": same, "name": name, "count": cache()[0],
              "later": later.__traceback__.tb_frame.f_code is kept,
              "kept": [kept.co_name, kept.co_firstlineno, sys.getrefcount(kept) >= 3]})
    """)
    if value == "no code watchers before 3.12":
        pytest.skip(value)
    assert value == {"line": 22, "same": True, "name": "init " + FIBRE, "count": 1,
                     "later": True, "kept": ["init " + FIBRE, 22, True]}


# A failure of __init__ at each of its lines, with the module namespace
# lacking a key that making the entry's frame looks up. The entry must not
# be lost to the pending error: the frame's lookups find no error of theirs.
NAMESPACE_WITHOUT_BODY = """
class Unhashable:
    def __hash__(self):
        raise LookupError("no hash")

class FailingBase:
    def __init__(self, *args, **kwargs):
        if args and args[0] == "fail":
            raise LookupError("base")

standard_siblings(switch_base=FailingBase)
m = import_fibre()
F = m.FibreSwitch
del vars(m)[%r]
emit([call_error(F, "a"), call_error(F, "fail", "u", "p"),
      call_error(F, "a", "u", "p", model=Unhashable())])
"""


@pytest.mark.parametrize("missing", ["__builtins__", "__name__"])
def test_an_entry_needs_no_builtins_or_name_in_the_namespace(fresh, missing):
    value = fresh(NAMESPACE_WITHOUT_BODY % missing, siblings=None).value
    assert [(v["type"], v["entries"]) for v in value] == [
        ("TypeError", [[TRACEBACK_FILE, 18, INIT_NAME]]),
        ("LookupError", [[TRACEBACK_FILE, 19, INIT_NAME]]),
        ("LookupError", [[TRACEBACK_FILE, 24, INIT_NAME]]),
    ]
