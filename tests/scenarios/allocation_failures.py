"""Scenarios of tests/test_allocation_failures.py: an operation of the
reliability cases (scenarios/cases.py), or the first read of the
constructor's __code__, with each of its allocations failing in turn, in the
suite itself."""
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


def again_import():
    """The import and a construction with no failure, after a failed exec."""
    sys.modules.pop(FIBRE, None)
    return import_fibre().FibreSwitch("a", "b", "c").wait_str


def first_code_read(spec):
    """The first read of the constructor's __code__, which compiles it."""
    return import_fibre().FibreSwitch.__init__.__code__


def code_line(spec=None):
    return first_code_read(spec).co_firstlineno


# What each sweep runs under the failures (an operation of the reliability
# cases, or the first read of __code__), whether what it gave is right, and
# what must work again in the same process after a failure. The first read
# of __code__ needs the module imported, and nothing to have read it, before
# the failures start.
SWEEPS = {
    "create_and_exec": (lambda spec: cases.create_and_exec(spec),
                        lambda value: value is sys.modules.get(FIBRE), again_import, False),
    "first_code_read": (first_code_read, lambda code: code.co_firstlineno == 18, code_line, True),
}


def attempt(sweep_name, k, injector, spec):
    """The sweep's operation with its k-th allocation failing, in a process
    forked from this one; after a failure, what must work again there with
    none."""
    operation, holds, again_after, _ = SWEEPS[sweep_name]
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
                first = ["ok", holds(value)]
            else:
                first = [type(error).__name__, str(error)]
            again = None
            if error is not None:
                again = outcome(again_after)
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


def sweep(sweep_name, injector_dir):
    """Runs the operation of SWEEPS[sweep_name] with allocation k = 0, 1,
    2, ... failing, until eight attempts in a row had no allocation left to
    fail; returns what each attempt gave. The spec is found before: the
    finder's work has failure paths of the interpreter's own (3.7's turns a
    failed allocation into an AttributeError), and only the module's own work
    is swept here."""
    sys.path.insert(0, injector_dir)
    import _fault_injector
    spec = importlib.util.find_spec(FIBRE)
    if SWEEPS[sweep_name][3]:
        import_fibre()
    else:
        ctypes.CDLL(spec.origin)  # loaded, not imported: the injector tells its frames by address
    results, clean, k = [], 0, 0
    while clean < 8 and k < 5000:
        result = attempt(sweep_name, k, _fault_injector, spec)
        results.append(result)
        clean = clean + 1 if result.get("failed") is False else 0
        k += 1
    return results


# ---- one statement's allocations ------------------------------------------------
#
# The class statement's namespace arms the injector as the body stores
# command_type (line 16) in it: the allocations that follow are those of
# line 18, which makes the constructor's function and stores it, until the
# metaclass is called (line 15 again).

arming = []


class ArmingNamespace(dict):
    def __setitem__(self, key, value):
        dict.__setitem__(self, key, value)
        if key == "command_type" and arming:
            injector, k, origin = arming.pop()
            injector.arm(k, origin, -1)


class ArmingMeta(type):
    @classmethod
    def __prepare__(mcs, name, bases, **kwargs):
        return ArmingNamespace()


def arming_siblings():
    from scenarios import RecordingSwitchBase, install_siblings
    install_siblings(switch_base=ArmingMeta("SwitchBase", (RecordingSwitchBase,), {}))


def failures_after_the_command_type(injector_dir, attempts):
    """The import with the k-th allocation after line 16 failing, for k = 0,
    1, ... up to the first that fails inside the module: each failure's
    error and whether the module asked for the allocation; then an import
    with none failing."""
    from scenarios import error_info
    sys.path.insert(0, injector_dir)
    import _fault_injector
    spec = importlib.util.find_spec(FIBRE)
    ctypes.CDLL(spec.origin)  # loaded, not imported: the injector tells its frames by address
    found = []
    for k in range(attempts):
        arming[:] = [(_fault_injector, k, spec.origin)]
        error = None
        try:
            import_fibre()
        except BaseException as exc:  # noqa: B902 - the error is the result
            error = exc
        finally:
            failed, inside = _fault_injector.disarm()
        found.append({"k": k, "failed": failed, "inside": inside,
                      "error": None if error is None else error_info(error)})
        if inside or error is None:
            break
    arming[:] = []
    sys.modules.pop(FIBRE, None)
    return {"attempts": found, "again": import_fibre().FibreSwitch("a", "b", "c").wait_str}
