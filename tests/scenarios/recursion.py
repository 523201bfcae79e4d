"""The child of tests/test_recursion.py, run by path:

    python tests/scenarios/recursion.py TRIGGER THREAD_SIZE LIMIT

Makes both classes on one recording base, runs the trigger on the plain one,
then on the compiled one, and prints each outcome as it has it, so that a
crash of the compiled one still leaves the plain one's. It is a script of
its own rather than a scenario of run.py: its parent sets the process's
stack limits before it starts, and reads what it printed up to a crash.
"""
import os
import sys
import threading

if __name__ == "__main__":
    # The scenarios import as the package they are, from the tests folder,
    # not from this file's own.
    _here = os.path.dirname(os.path.abspath(__file__))
    if sys.path and os.path.abspath(sys.path[0] or ".") == _here:
        del sys.path[0]
    sys.path.insert(0, os.path.dirname(_here))

from scenarios import (FIBRE, TRACEBACK_FILE, import_fibre, install_siblings,  # noqa: E402
                       plain_fibre)

levels = [0]
# What the run in progress constructs ("cls") and how it gets there ("trigger").
target = {}


class CountingBase:
    def __init__(self, *args, **kwargs):
        levels[0] += 1
        if target["trigger"] == "base":
            target["cls"]("a", "b", "c")


def run(name, cls, globals_of):
    """Prints how the trigger ends on `cls`, whose __init__ looks up the
    global FibreSwitch in `globals_of`."""
    trigger = target["trigger"]
    levels[0] = 0
    target["cls"] = cls
    if trigger == "rebind":
        class Sub(cls):
            pass
        globals_of["FibreSwitch"] = Sub
        call = lambda: Sub("a", "b", "c")  # noqa: E731
    else:
        call = lambda: cls("a", "b", "c")  # noqa: E731
    try:
        call()
        outcome = "returned"
    except RecursionError as exc:
        tb, depth = exc.__traceback__, 0
        while tb is not None:
            depth += tb.tb_frame.f_code.co_name == "__init__" or (
                tb.tb_frame.f_code.co_filename == TRACEBACK_FILE)
            tb = tb.tb_next
        outcome = "RecursionError %d %d" % (depth, levels[0])
    except BaseException as exc:  # noqa: B902 - any other end is the outcome
        outcome = "other %s" % type(exc).__name__
    finally:
        if trigger == "rebind":
            globals_of["FibreSwitch"] = cls
    print("%s: %s" % (name, outcome), flush=True)


def stack_depth():
    """The Python frames on the stack of the caller, its own included."""
    frame, depth = sys._getframe(1), 0
    while frame is not None:
        depth, frame = depth + 1, frame.f_back
    return depth


def runaway_levels(cls, globals_of):
    """One runaway through the rebinding (native nesting alone on the
    compiled class): how many levels of __init__ ran before RecursionError,
    and the Python frames of the stack it started from."""
    class Sub(cls):
        pass
    globals_of["FibreSwitch"] = Sub
    try:
        depth = stack_depth()
        Sub("a", "b", "c")
    except RecursionError as exc:
        tb, levels = exc.__traceback__, 0
        while tb is not None:
            levels += tb.tb_frame.f_code.co_name == "__init__" or (
                tb.tb_frame.f_code.co_filename == TRACEBACK_FILE)
            tb = tb.tb_next
        return levels, depth
    finally:
        globals_of["FibreSwitch"] = cls
    raise AssertionError("the runaway returned")


def repeated_runaways(limit, runs, in_thread):
    """`runs` runaways one after another on one thread (a new one when
    `in_thread`), on the plain class and on the compiled one, with the
    recursion limit at `limit`: each one's levels and starting depth, then
    whether the compiled class still constructs on that thread."""
    install_siblings()
    plain = plain_fibre()
    module = import_fibre()
    compiled = module.FibreSwitch
    outcome = {}

    def runaways():
        sys.setrecursionlimit(limit)
        for name, cls, globals_of in (("plain", plain, plain.__init__.__globals__),
                                      ("compiled", compiled, vars(module))):
            outcome[name] = [runaway_levels(cls, globals_of) for _ in range(runs)]
        try:
            outcome["after"] = compiled("a", "b", "c").wait_str
        except RecursionError as exc:
            outcome["after"] = "RecursionError: %s" % exc

    if in_thread:
        worker = threading.Thread(target=runaways)
        worker.start()
        worker.join()
    else:
        runaways()
    return outcome


def main(trigger, thread_size, limit):
    target["trigger"] = trigger
    install_siblings(switch_base=CountingBase)
    plain = plain_fibre()
    compiled = import_fibre().FibreSwitch

    def both():
        if limit:
            sys.setrecursionlimit(limit)
        run("plain", plain, plain.__init__.__globals__)
        run("compiled", compiled, vars(sys.modules[FIBRE]))

    if thread_size:
        threading.stack_size(thread_size)
        worker = threading.Thread(target=both)
        worker.start()
        worker.join()
    else:
        both()
    print("done", flush=True)


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]))
