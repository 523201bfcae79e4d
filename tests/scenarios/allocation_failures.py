"""Scenarios of tests/test_allocation_failures.py: an operation of the
reliability cases (scenarios/cases.py) with each of its allocations failing
in turn, in the suite itself."""
import ctypes
import importlib.util
import json
import os
import sys

from scenarios import FIBRE, cases, import_fibre


def outcome(action):
    try:
        return ["ok", action()]
    except BaseException as exc:  # noqa: B902 - the error is the result
        return [type(exc).__name__, str(exc)]


def attempt(operation, k, injector, spec):
    """`operation` with its k-th allocation failing, in a process forked from
    this one; after a failure, the import again there with none."""
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        status = 1
        try:
            os.close(read_end)
            # Armed, only the operation runs: what it gave is described once
            # the allocators are back, so that the failure is never the
            # harness's own.
            value = error = None
            try:
                injector.arm(k, spec.origin, -1)
                try:
                    value = operation(spec)
                except BaseException as exc:  # noqa: B902 - the error is the result
                    error = exc
            finally:
                failed, inside = injector.disarm()
            if error is None:
                first = ["ok", value is sys.modules.get(FIBRE)]
            else:
                first = [type(error).__name__, str(error)]
            again = None
            if error is not None:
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


def sweep(operation_name, injector_dir):
    """Runs cases.<operation_name>(spec) with allocation k = 0, 1, 2, ...
    failing, until eight attempts in a row had no allocation left to fail;
    returns what each attempt gave. The spec is found before: the finder's
    work has failure paths of the interpreter's own (3.7's turns a failed
    allocation into an AttributeError), and only the module's slots are
    swept here."""
    operation = getattr(cases, operation_name)
    sys.path.insert(0, injector_dir)
    import _fault_injector
    spec = importlib.util.find_spec(FIBRE)
    ctypes.CDLL(spec.origin)  # loaded, not imported: the injector tells its frames by address
    results, clean, k = [], 0, 0
    while clean < 8 and k < 5000:
        result = attempt(operation, k, _fault_injector, spec)
        results.append(result)
        clean = clean + 1 if result.get("failed") is False else 0
        k += 1
    return results
