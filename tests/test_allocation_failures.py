"""Allocation failures in the module's exec, in the suite itself.

In a fresh interpreter, the module's create and exec slots run again and
again, each time in a process forked from the one prepared for it, with the
k-th allocation from their start failing
(tests/reliability/fault_injector.cpp, built with the test-only modules), for
k = 0, 1, 2, ... until they come out with no allocation left to fail. They
run as the reliability cases' create_and_exec (scenarios/cases.py), the
operation that tests/reliability/nomemory.py sweeps as the import, here with
the module's spec found before the failures start
(scenarios/allocation_failures.py). Every exec that fails must raise an error
of its own: a slot that returns failure without an exception reaches the
caller as the import system's SystemError. After each failed exec the same
process imports again with no failure, and the class must construct: a failed
exec leaves nothing half made. A process that dies is left to
scripts/reliability, which sweeps far more (every operation, warm and
chained, with the sanitizers) and runs the same failures without the module
to tell the interpreter's own crashes apart; this sweep keeps the exec's
failure paths inside the suite that every change runs.
"""
import pytest

from scenarios import EXEC_NAME, TRACEBACK_FILE

pytestmark = pytest.mark.build_machine("fork, and glibc's backtrace in the fault injector")

def faults_of(results, again):
    """What the sweep's attempts show of the module's faults: a failure with
    nothing set (the interpreter's SystemError), or a process that cannot do
    the same again with no failure. Crashes are left out (see below)."""
    faults = []
    for r in results:
        if "crashed" in r:
            continue
        if r["first"][0] == "SystemError":
            faults.append("k=%d: %s: %s" % (r["k"], *r["first"]))
        if r["first"][0] != "ok" and r["again"] != again:
            faults.append("k=%d: after %s, the same again gave %r"
                          % (r["k"], r["first"][0], r["again"]))
    return faults


def test_every_failed_allocation_in_the_exec_raises(fresh, test_modules_dir):
    # The operation is the reliability cases' create_and_exec, by name: the
    # one that tests/reliability/nomemory.py sweeps as the import.
    results = fresh("allocation_failures.sweep", "create_and_exec", test_modules_dir,
                    timeout=600).value
    # CPython 3.13's own type and dict code can crash under a failed
    # allocation in class creation, with or without this module;
    # scripts/reliability tells those crashes from the module's by running
    # the same failures without it. Here they are no verdict.
    assert faults_of(results, ["ok", ".*#.*"]) == []
    inside = [r for r in results if r.get("inside") and "crashed" not in r]
    # The sweep reached the module's own allocations, and some of them failed
    # the import (the others are retried or optional by design).
    assert inside and any(r["first"][0] != "ok" for r in inside)
    # The last attempt had nothing left to fail: the operation gave back the
    # module, the one registered under its name.
    assert results[-1]["failed"] is False and results[-1]["first"] == ["ok", True]


# The first read of __code__ compiles the constructor's source: every failed
# allocation there must come out as an error of its own, where the parser of
# 3.9 to 3.13 can give up without one, and the same process reads the code
# object afterwards.
def test_every_failed_allocation_in_the_first_code_read_raises(fresh, test_modules_dir):
    results = fresh("allocation_failures.sweep", "first_code_read", test_modules_dir,
                    timeout=600).value
    assert faults_of(results, ["ok", 18]) == []
    inside = [r for r in results if r.get("inside") and "crashed" not in r]
    assert inside and any(r["first"][0] != "ok" for r in inside)
    assert results[-1]["failed"] is False and results[-1]["first"] == ["ok", True]


def test_a_failed_allocation_of_the_constructors_function_is_line_18s(fresh, test_modules_dir):
    # The allocations right after line 16 stores command_type are those of
    # line 18, which makes the constructor's function: the first of them
    # that the module asks for fails the import with MemoryError, reported
    # at line 18 (scenarios/allocation_failures.py).
    value = fresh("allocation_failures.failures_after_the_command_type", test_modules_dir, 8,
                  setup=("arming_siblings",)).value
    last = value["attempts"][-1]
    assert last["inside"], value
    assert last["error"] == {"type": "MemoryError", "message": "",
                             "entries": [[TRACEBACK_FILE, 18, EXEC_NAME]]}
    assert value["again"] == ".*#.*"
