"""Allocation failures in the module's exec, in the suite itself.

In a fresh interpreter, the module's create and exec slots run again and
again, each time in a process forked from the one prepared for it, with the
k-th allocation from their start failing (tests/reliability/fault_injector.cpp,
built with the test-only modules), for k = 0, 1, 2, ... until they come out
with no allocation left to fail. Every exec that fails must raise an error of
its own: a slot that returns failure without an exception reaches the caller
as the import system's SystemError. After each failed exec the same process
imports again with no failure, and the class must construct: a failed exec
leaves nothing half made. A process that dies is left to scripts/reliability,
which sweeps far more (every operation, warm and chained, with the
sanitizers) and runs the same failures without the module to tell the
interpreter's own crashes apart; this sweep keeps the exec's failure paths
inside the suite that every change runs.
"""
import pytest

pytestmark = pytest.mark.build_machine("fork, and glibc's backtrace in the fault injector")

SWEEP = r'''
import _imp
import ctypes
import importlib.util
import os

sys.path.insert(0, INJECTOR_DIR)
import _fault_injector

spec = importlib.util.find_spec(FIBRE)
origin = spec.origin
ctypes.CDLL(origin)  # loaded, not imported: the injector tells its frames by address


def outcome(action):
    try:
        return ["ok", action()]
    except BaseException as exc:  # noqa: B902 - the error is the result
        return [type(exc).__name__, str(exc)]


def attempt(k):
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        status = 1
        try:
            os.close(read_end)
            # Only the module's create and exec slots run armed, called as the
            # import system calls them: the finder's work and the import lock
            # have failure paths of the interpreter's own.
            try:
                _fault_injector.arm(k, origin, -1)
                try:
                    first = ["ok", _imp.exec_dynamic(_imp.create_dynamic(spec))]
                except BaseException as exc:  # noqa: B902 - the error is the result
                    first = [type(exc).__name__, str(exc)]
            finally:
                failed, inside = _fault_injector.disarm()
            again = None
            if first[0] != "ok":
                sys.modules.pop(FIBRE, None)
                again = outcome(lambda: import_fibre().FibreSwitch("a", "b", "c").wait_str)
            os.write(write_end, json.dumps({"k": k, "failed": failed, "inside": inside,
                                            "first": first, "again": again}).encode())
            status = 0
        finally:
            os._exit(status)
    os.close(write_end)
    data = b""
    while True:
        chunk = os.read(read_end, 65536)
        if not chunk:
            break
        data += chunk
    os.close(read_end)
    _, status = os.waitpid(pid, 0)
    return json.loads(data) if data else {"k": k, "crashed": status}


results, clean, k = [], 0, 0
while clean < 8 and k < 5000:
    result = attempt(k)
    results.append(result)
    clean = clean + 1 if result.get("failed") is False else 0
    k += 1
emit(results)
'''


def test_every_failed_allocation_in_the_exec_raises(fresh, test_modules_dir):
    results = fresh("INJECTOR_DIR = %r\n%s" % (test_modules_dir, SWEEP), timeout=600).value
    faults = []
    for r in results:
        if "crashed" in r:
            # CPython 3.13's own type and dict code can crash under a failed
            # allocation in class creation, with or without this module;
            # scripts/reliability tells those crashes from the module's by
            # running the same failures without it. Here they are no verdict.
            continue
        if r["first"][0] == "SystemError":
            faults.append("k=%d: %s: %s" % (r["k"], *r["first"]))
        if r["first"][0] != "ok" and r["again"] != ["ok", ".*#.*"]:
            faults.append("k=%d: after %s, the import again gave %r"
                          % (r["k"], r["first"][0], r["again"]))
    assert faults == []
    inside = [r for r in results if r.get("inside") and "crashed" not in r]
    # The sweep reached the module's own allocations, and some of them failed
    # the import (the others are retried or optional by design).
    assert inside and any(r["first"][0] != "ok" for r in inside)
    assert results[-1]["failed"] is False and results[-1]["first"] == ["ok", 0]
