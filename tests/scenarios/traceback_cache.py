"""Scenarios of tests/test_traceback_cache.py: traceback entries of the
module's functions and the placeholder code cache.

The probe module links its own copy of the runtime, so in a fresh child its
cache starts empty and only the reports a scenario makes go into it.
"""
import builtins
import gc
import random
import sys
import traceback

from scenarios import (EXEC_NAME, TRACEBACK_FILE, call_error, import_fibre, install_siblings,
                       runtime_probe)
# The siblings without SwitchBase, as module_load's scenarios set them up.

# A frame's globals need their builtins: the module dictionary always has them.
GLOBALS = {"__name__": "probe_globals", "__builtins__": builtins}


def raised(message="reported"):
    try:
        raise KeyError(message)
    except KeyError as exc:
        return exc


def report(line, name=EXEC_NAME, exc=None, file_name=TRACEBACK_FILE):
    exc = raised() if exc is None else exc
    result = runtime_probe().add_traceback(exc, GLOBALS, name, line, file_name)
    assert result is exc, result
    return exc


def cache():
    count, capacity, items = runtime_probe().traceback_code_cache()
    assert count == len(items)
    return count, capacity, items


def cache_lines():
    return [line for line, _ in cache()[2]]


def first_report():
    before = cache()
    exc = report(19)
    count, capacity, items = cache()
    (line, code), = items
    return {"before": list(before), "count": count, "capacity": capacity, "line": line,
            "code_is_frame_code": code is exc.__traceback__.tb_frame.f_code,
            "code": [code.co_filename, code.co_name, code.co_firstlineno]}


def reports_out_of_order():
    seen = []
    for line in (19, 11, 15):
        report(line, name="reporter %d" % line)
        seen.append(cache_lines())
    return {"seen": seen,
            "codes": [[line, code.co_firstlineno, code.co_name] for line, code in cache()[2]]}


def two_reports_at_one_line():
    first = report(15, name="first reporter")
    after_first = cache()
    second = report(15, name="second reporter")
    after_second = cache()
    f1 = first.__traceback__.tb_frame
    f2 = second.__traceback__.tb_frame
    return {"same_code": f1.f_code is f2.f_code,
            "cached_code": after_second[2][0][1] is f1.f_code,
            "new_frames": f1 is not f2,
            "count": [after_first[0], after_second[0]],
            "names": [f1.f_code.co_name, f2.f_code.co_name],
            "printed": traceback.format_exception(type(second), second, second.__traceback__)}


def a_65th_line():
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
    return {"full": full[:2], "grown": grown[:2], "sorted": cache_lines() == sorted(lines + [105]),
            "kept": kept, "found": again.__traceback__.tb_frame.f_code is before[730],
            "count_after": cache()[0],
            "new_line": [exc.__traceback__.tb_lineno, grown[2][1][0]]}


def reports_at_line_zero():
    first = report(0, name="zero")
    state_after_first = list(cache())
    second = report(0, name="zero again")
    report(3)
    tb1, tb2 = first.__traceback__, second.__traceback__
    return {"after_first": state_after_first, "lines": cache_lines(),
            "entries": [[tb1.tb_lineno, tb1.tb_frame.f_code.co_name],
                        [tb2.tb_lineno, tb2.tb_frame.f_code.co_name]],
            "fresh_code": tb1.tb_frame.f_code is not tb2.tb_frame.f_code}


def report_on_a_pending_exception(cached):
    if cached:
        report(12)
    exc = raised("the caller's")
    old_tb = exc.__traceback__
    depth = len(traceback.extract_tb(old_tb))
    report(12, exc=exc)
    tb = exc.__traceback__
    return {"type": type(exc).__name__, "args": list(exc.args),
            "depth": [depth, len(traceback.extract_tb(tb))],
            "chained": tb.tb_next is old_tb,
            "head": [tb.tb_frame.f_code.co_filename, tb.tb_lineno, tb.tb_frame.f_code.co_name],
            "globals": tb.tb_frame.f_globals is GLOBALS}


def printed_traceback_of_a_failed_import():
    try:
        import_fibre()
    except ImportError as exc:
        return traceback.format_exception(type(exc), exc, exc.__traceback__)
    return None


NO_CODE_WATCHERS = "no code watchers before 3.12"


def report_made_while_the_placeholder_is_made():
    probe = runtime_probe()
    if not hasattr(probe, "add_traceback_reentered"):
        return NO_CODE_WATCHERS
    exc = raised()
    result, reentered = probe.add_traceback_reentered(exc, GLOBALS, EXEC_NAME, "inner", 22,
                                                      TRACEBACK_FILE)
    result_is_exc = result is exc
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
    return {"result_is_exc": result_is_exc, "reentered": bool(reentered),
            "line": line, "same": same, "name": name, "count": cache()[0],
            "later": later.__traceback__.tb_frame.f_code is kept,
            "kept": [kept.co_name, kept.co_firstlineno, sys.getrefcount(kept) >= 3]}


class Unhashable:
    def __hash__(self):
        raise LookupError("no hash")


class FailingBase:
    def __init__(self, *args, **kwargs):
        if args and args[0] == "fail":
            raise LookupError("base")


def failing_base_siblings():
    """The siblings, with a SwitchBase that refuses an ip of "fail"."""
    install_siblings(switch_base=FailingBase)


def failures_without_a_namespace_key(missing):
    """A failure at each line of __init__ once the module namespace lacks `missing`."""
    m = import_fibre()
    F = m.FibreSwitch
    del vars(m)[missing]
    return [call_error(F, "a"), call_error(F, "fail", "u", "p"),
            call_error(F, "a", "u", "p", model=Unhashable())]
