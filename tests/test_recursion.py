"""Runaway recursion through the constructor ends in RecursionError.

Two ways for a construction to reach itself again without end: the class's
global name bound to a subclass (super(FibreSwitch, self) then names the
subclass, whose MRO leads back to the same __init__), and a base __init__
that constructs FibreSwitch again. The plain-Python class raises
RecursionError for both, and wherever it does, so must the module: in
threads with small stacks, in a main thread under any stack size limit, and
at the depth that sys.setrecursionlimit sets. Every case runs in a child
process, since the fault this guards against is a crash.
"""
import os
import subprocess
import sys

import pytest

from conftest import TESTS_DIR

# The child, run by path with its arguments (it prints each outcome as it
# has it, so that a crash of the compiled class still leaves the plain one's).
CHILD = os.path.join(TESTS_DIR, "scenarios", "recursion.py")

TRIGGERS = ["rebind", "base"]
KIB, MIB = 1024, 1024 * 1024


def run_child(trigger, thread_size=0, limit=0, stack_limit=None):
    """The outcomes {"plain": ..., "compiled": ...} of one child, and its status."""
    def limits():
        import resource  # POSIX: the main thread's limits are set only there
        resource.setrlimit(resource.RLIMIT_STACK, (stack_limit, stack_limit))
        # An unlimited stack may grow until the address space runs out:
        # bounded, a runaway ends there, not in the machine's swap.
        resource.setrlimit(resource.RLIMIT_AS, (4 * 1024 * MIB, 4 * 1024 * MIB))
    proc = subprocess.run(
        [sys.executable, CHILD, trigger, str(thread_size), str(limit)],
        capture_output=True, text=True, timeout=600,
        preexec_fn=None if stack_limit is None else limits)
    outcomes = dict(line.split(": ", 1) for line in proc.stdout.splitlines() if ": " in line)
    return outcomes, proc


def check_like_plain(outcomes, proc):
    """Where the plain class raised RecursionError, the compiled one must too."""
    detail = "status %d\n--- stdout\n%s\n--- stderr\n%s" % (
        proc.returncode, proc.stdout, proc.stderr[-3000:])
    plain = outcomes.get("plain", "")
    if not plain.startswith("RecursionError"):
        # The interpreter itself cannot stand this stack: nothing to match.
        return
    assert outcomes.get("compiled", "").startswith("RecursionError"), detail
    assert proc.returncode == 0, detail


@pytest.mark.parametrize("trigger", TRIGGERS)
@pytest.mark.parametrize("thread_size", [256 * KIB, 512 * KIB, 1 * MIB, 2 * MIB, 4 * MIB, 8 * MIB],
                         ids=lambda size: "%dKiB" % (size // KIB))
def test_thread_stack_sizes(trigger, thread_size):
    outcomes, proc = run_child(trigger, thread_size=thread_size)
    check_like_plain(outcomes, proc)


@pytest.mark.build_machine("setrlimit of the stack size before exec")
@pytest.mark.parametrize("trigger", TRIGGERS)
@pytest.mark.parametrize("stack_kib", [1024, 2048, 3072, 4096, 6144, 8192, None],
                         ids=lambda kib: "%sKiB" % kib if kib else "unlimited")
def test_main_thread_stack_limits(trigger, stack_kib):
    import resource
    limit = resource.RLIM_INFINITY if stack_kib is None else stack_kib * KIB
    outcomes, proc = run_child(trigger, stack_limit=limit)
    check_like_plain(outcomes, proc)


@pytest.mark.parametrize("trigger", TRIGGERS)
def test_recursion_limit_is_respected(trigger):
    # With the limit at 100 the plain class stops after a few dozen levels;
    # the compiled one must stop near there too, not thousands deep.
    outcomes, proc = run_child(trigger, limit=100)
    assert proc.returncode == 0, proc.stderr
    plain = outcomes["plain"].split()
    compiled = outcomes["compiled"].split()
    assert plain[0] == compiled[0] == "RecursionError", outcomes
    # Levels of the construction: frames of __init__ for the rebinding (the
    # base never runs), base calls for the base that constructs again.
    index = 1 if trigger == "rebind" else 2
    plain_depth, compiled_depth = int(plain[index]), int(compiled[index])
    assert plain_depth > 10, outcomes
    # A quarter: a compiled level may pass one guard more or less than the
    # plain class's frames do (3.7's tp_init road passes the two of a bound
    # method's call), where a level with no guard at all would go half as
    # deep again.
    slack = 2 + plain_depth // 4
    if sys.version_info < (3, 9) and os.environ.get("FIBRE_BUILD") == "public":
        # There the public build calls through argument tuples, each call
        # passing one guard more than the interpreter's road: it may stop
        # up to twice as early, never deeper.
        assert plain_depth // 2 - slack <= compiled_depth <= plain_depth + slack, outcomes
    elif sys.version_info < (3, 12) or trigger == "rebind":
        # One count for every level, as many guards on each road as the
        # interpreter's own road passes.
        assert abs(compiled_depth - plain_depth) <= slack, outcomes
    else:
        # From 3.12 Python frames are counted apart from the constructor's
        # levels: the base's frame and the constructor's level each reach
        # the limit alone, where the plain class's two frames share it.
        assert plain_depth - 2 <= compiled_depth <= 2 * plain_depth + 2, outcomes


# Runaways one after another on one thread, through the rebinding: from 3.12
# the compiled class's levels are native nesting alone, which the module
# counts itself. A refused level is neither kept nor given back, so every
# runaway stops at the same depth and the class constructs afterwards; and
# it stops at the limit itself, where the plain class's frames, counted from
# the frames already on the stack, stop too. Before 3.12 one count serves
# both, and the runaways must only stop alike.
@pytest.mark.parametrize("limit, runs, in_thread", [
    (100, 5, False),
    (250, 4, False),
    (120, 5, True),
    # More runaways than the limit has levels: a level kept per runaway
    # would leave none for a construction.
    (40, 45, False),
], ids=["limit-100", "limit-250", "limit-120-in-a-thread", "limit-40-45-times"])
def test_repeated_runaways_stop_at_the_same_depth(fresh, limit, runs, in_thread):
    result = fresh("recursion.repeated_runaways", limit, runs, in_thread, setup=()).value
    plain, compiled = result["plain"], result["compiled"]
    assert result["after"] == ".*#.*", result
    assert len(set(map(tuple, plain))) == 1, result
    assert len(set(map(tuple, compiled))) == 1, result
    plain_levels, plain_depth = plain[0]
    if sys.version_info >= (3, 12):
        # The interpreter refuses the frame past the limit: the plain class
        # runs as many levels as the stack had room for.
        assert plain_levels + plain_depth == limit, result
        assert compiled[0][0] == limit, result
