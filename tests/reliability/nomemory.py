"""Out of memory at every allocation: one sweep per operation.

A sweep runs its operation with the k-th allocation failing
(`_testcapi.set_nomemory(k, k + 1)`), for k = 0, 1, 2, ... until the
operation has come out clean (no allocation left to fail) many times in a
row. Every attempt must either give the operation's own outcome (its value,
or on a failure path its own error with its traceback entry) or raise
MemoryError. A crash, a SystemError, any other error, a wrong value, or an
exception left pending behind a returned value is a fault. After every
attempt, with the allocator restored, the operation and a plain construction
must work again.

The interpreter has failure paths of its own that lose an exception or
crash under memory pressure (for instance while it clears a Python frame
whose frame object outlives it, or when its compiler fails to make a list of
constants). The probes run the interpreter alone, without the module, the
same way. When the fault injector (fault_injector.cpp, built by
scripts/reliability; its folder in FIBRE_FAULT_INJECTOR_DIR) is there, each
failed allocation is known by its site (the innermost calls on the stack
that asked for it), and a fault of a sweep is the interpreter's, counted and
shown apart, only when a probe failed at the same site with the same
outcome: the same signal, or the same error with the same text. Any other
fault is the module's, and fails the run. Without the injector no site is
known, and every fault counts against the module.

Two modes:
- fresh: every attempt runs in a process forked from a prepared one, so each
  sees the module as it was before its first use (no traceback placeholder
  cached yet, no lazily made attribute yet);
- warm: all attempts run one after another in one process, after one clean
  run, so each sees what the attempts before it left behind.
The import has a third sweep, chained: attempts follow each other in one
process, every failed import leaving its state for the next to redo, until
one succeeds.
- retry: as a long-running host would, every attempt with allocation k
  failing is followed in the same (forked) process by the same operation with
  no failure: the import then imports, and its class constructs and reports
  each kind of error at its own line; a construction then constructs and
  reports at the right lines; a getter then reads every attribute right.
  A crash in that second run is never the interpreter's to excuse: it shows
  what the failed attempt left behind.

    python nomemory.py           every group in a child process of its own
    python nomemory.py GROUP     one group here, JSON lines on stdout

Exit status 0 only when no sweep found a fault.
"""
import ctypes
import json
import os
import re
import subprocess
import sys
import types
import warnings

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

import _testcapi  # noqa: E402

from scenarios import cases  # noqa: E402
from scenarios import CODE_FILE, FIBRE  # noqa: E402

MARK = "@@nomemory@@"
CLEAN_RUN = 16        # clean attempts in a row that end a sweep
LIMIT = 5000          # a sweep that does not settle by then is a fault
SANITIZER_EXIT = 86   # the status scripts/reliability gives a sanitizer report

_injector_dir = os.environ.get("FIBRE_FAULT_INJECTOR_DIR")
if _injector_dir:
    sys.path.insert(0, _injector_dir)
    import _fault_injector  # noqa: E402
_module_path = None
_last = {"failed": None, "inside": None, "site": None}
_report_fd = [-1]  # where a forked attempt tells where its allocation failed
CLEAN_PHASE = b"c\n"  # written there when the run without failures begins


def module_path():
    """The module's shared object, loaded (without importing the module)."""
    global _module_path
    if _module_path is None:
        import importlib.util
        _module_path = importlib.util.find_spec(FIBRE).origin
        ctypes.CDLL(_module_path)
    return _module_path


def _arm(k, _stop):
    if _injector_dir:
        _fault_injector.arm(k, module_path(), _report_fd[0])
    else:
        _testcapi.set_nomemory(k, k + 1)


def _disarm():
    if _injector_dir:
        failed, inside = _fault_injector.disarm()
        if failed is not None and _last["failed"] is None:
            _last["failed"], _last["inside"] = failed, inside
            _last["site"] = _fault_injector.last_site() if failed else None
    else:
        _testcapi.remove_mem_hooks()
# A call through ctypes' Python API binding raises whatever exception is
# pending when it returns: it finds an exception left behind a value.
_pending_check = ctypes.pythonapi.Py_IsInitialized


class Stray(Exception):
    """An exception found pending after the operation returned a value."""


def attempt_with_failure(case, k):
    """Runs the case with allocation k failing; returns the outcome."""
    _last["failed"] = _last["inside"] = _last["site"] = None
    if case.setup:
        case.setup()
    try:
        _arm(k, k + 1)
        try:
            value = case.run()
        except BaseException as exc:  # noqa: B902 - judged below
            try:
                _disarm()
            except MemoryError:
                _disarm()  # as below
            return exc
        try:
            _disarm()
        except MemoryError:
            # The failing allocation was the frame of this very call, after
            # the operation had returned: the operation saw none. The second
            # call, with nothing left to fail, disarms.
            _disarm()
        try:
            _pending_check()
        except BaseException as exc:  # noqa: B902
            return Stray("%s: %s" % (type(exc).__name__, exc))
        return value
    finally:
        _disarm()
        if case.teardown:
            case.teardown()


def outcome_text(outcome):
    """What a probe's outcome is compared by: the error's type and text, with
    the addresses that differ from process to process left out, and the
    name of a Python function whose result the interpreter checked (the
    probe's function is not the case's, the failure is the same)."""
    if isinstance(outcome, BaseException):
        text = re.sub(r"<function \S+ at 0x[0-9a-fA-F]+>", "<a Python function>", str(outcome))
        return "%s: %s" % (type(outcome).__name__, re.sub(r"0x[0-9a-fA-F]+", "0x?", text))
    return "a value of type %s" % type(outcome).__name__


def unequal_outcome(case):
    """What the case gives when its keyword name compares unequal."""
    try:
        return outcome_text(case.unequal())
    except BaseException as exc:  # noqa: B902 - compared as an outcome
        return outcome_text(exc)


def classify(case, outcome):
    """{"kind", "detail", "anomaly", "outcome", "site"}.

    kind is "clean", "memory" or "fault"; for a fault, anomaly names what
    went wrong: "stray" (an exception pending behind a value), "lost-text"
    (the expected error, without its text), "wrong-outcome" (any other wrong
    value or error); outcome is what a probe must show to make it the
    interpreter's (outcome_text), and site where the failed allocation was.
    """
    verdict = {"kind": "clean", "detail": None, "anomaly": None,
               "outcome": outcome_text(outcome), "site": _last["site"]}
    if isinstance(outcome, Stray):
        verdict.update(kind="fault", detail="exception pending behind a value: %s" % outcome,
                       anomaly="stray")
        return verdict
    if isinstance(outcome, BaseException) and type(outcome) is MemoryError:
        verdict.update(kind="memory")
        return verdict
    wrong = case.judge(outcome)
    if wrong:
        where = ""
        if _last["failed"]:
            where = " (the failed allocation was %s the module)" % (
                "inside" if _last["inside"] else "outside")
        lost_text = (case.error is not None and type(outcome) is case.error
                     and outcome.args == ())
        verdict.update(kind="fault", detail=wrong + where,
                       anomaly="lost-text" if lost_text else "wrong-outcome")
        if lost_text:
            # Whichever error it was, its text was lost the same way.
            verdict["outcome"] = "the expected error, without its text"
        elif case.error is not None and not isinstance(outcome, BaseException):
            # Whichever error it was, it was lost the same way.
            verdict["outcome"] = "a value in place of the expected error"
        elif case.unequal is not None and verdict["outcome"] == unequal_outcome(case):
            # Before 3.11 the interpreter's comparison of a text subclass
            # with a Python __eq__ answers "unequal" when it fails to make
            # the method's name, the error dropped; whatever then follows
            # (the module's argument error, the interpreter's own for a
            # Python function) is what an unequal name gives.
            verdict["outcome"] = "what a keyword name that compares unequal gives"
    return verdict


def still_works(case, with_module=True):
    wrong = case.judge(case.attempt())
    if wrong:
        return "after the attempt the case itself went wrong: " + wrong
    if not with_module:
        return None
    plain = cases.construction_cases()[0]
    wrong = plain.judge(plain.attempt())
    if wrong:
        return "after the attempt a plain construction went wrong: " + wrong
    return None


def small_blocks():
    """Many blocks of every small size the object allocator hands out."""
    return [bytes(n) for n in range(0, 512, 8) for _ in range(256)]


def one_attempt(case, k, check_after=True, with_module=True):
    # Before the attempt the small sizes' free blocks are taken, so that what
    # the attempt allocates comes from fresh ground, whatever the process did
    # before; after it, many blocks are taken again, which walks a free list
    # that a block released twice broke now, in this attempt, where the
    # module's sweeps and the probes alike show it.
    drained = small_blocks()
    verdict = classify(case, attempt_with_failure(case, k))
    if verdict["kind"] != "fault":
        small_blocks()
    del drained
    if verdict["kind"] != "fault" and check_after:
        after = still_works(case, with_module)
        if after:
            verdict.update(kind="fault", detail=after, anomaly="broken-after")
    return verdict


def in_fork(fn):
    """Runs fn() in a forked child; a child that dies is a fault."""
    sys.stdout.flush()
    sys.stderr.flush()
    read_end, write_end = os.pipe()
    where_read, where_write = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read_end)
        os.close(where_read)
        _report_fd[0] = where_write
        try:
            result = fn()
        except BaseException as exc:  # noqa: B902
            result = {"kind": "fault", "detail": "harness: %s: %s" % (type(exc).__name__, exc),
                      "anomaly": "harness"}
        os.write(write_end, json.dumps(result).encode())
        os._exit(0)
    os.close(write_end)
    os.close(where_write)
    chunks = []
    while True:
        chunk = os.read(read_end, 65536)
        if not chunk:
            break
        chunks.append(chunk)
    os.close(read_end)
    _, status = os.waitpid(pid, 0)
    told = b""
    while True:
        chunk = os.read(where_read, 65536)
        if not chunk:
            break
        told += chunk
    os.close(where_read)
    # The injector's line for the failed allocation: where, then the site.
    failures = [line for line in told.split(b"\n") if line[:1] in (b"i", b"o")]
    where = site = None
    if failures:
        where = "inside" if failures[-1][:1] == b"i" else "outside"
        site = failures[-1][1:].decode(errors="replace") or None
    note = " (the failed allocation was %s the module)" % where if where else ""
    if os.WIFSIGNALED(status):
        how = "signal %d" % os.WTERMSIG(status)
    else:
        how = "status %d" % os.WEXITSTATUS(status)
    # A line of its own: a site's line can end in "c" too.
    if CLEAN_PHASE.strip() in told.split(b"\n") and \
            (os.WIFSIGNALED(status) or os.WEXITSTATUS(status) != 0):
        return {"kind": "fault", "detail": "crashed with %s in the run without failures after "
                "the failed one%s" % (how, note), "anomaly": "crash-after-failure",
                "outcome": how, "site": site}
    if os.WIFSIGNALED(status):
        return {"kind": "fault", "detail": "crashed with %s%s" % (how, note),
                "anomaly": "crash", "outcome": how, "site": site}
    if os.WEXITSTATUS(status) == SANITIZER_EXIT:
        # The sanitizers' runtime watches every block, the interpreter's as
        # well as the module's: a report is the interpreter's only where its
        # own probe gets the same report at the same kind of allocation, as
        # for a crash.
        return {"kind": "fault", "detail": "sanitizer report%s" % note, "anomaly": "sanitizer",
                "outcome": how, "site": site}
    if not chunks or os.WEXITSTATUS(status) != 0:
        return {"kind": "fault", "detail": "child exited with %s%s" % (how, note),
                "anomaly": "crash", "outcome": how, "site": site}
    return json.loads(b"".join(chunks))


def sweep(name, mode, attempt, out=None):
    """Calls attempt(k) until CLEAN_RUN clean attempts in a row."""
    k = clean_in_a_row = memory = 0
    faults = []
    while clean_in_a_row < CLEAN_RUN and k < LIMIT:
        result = attempt(k)
        if result["kind"] == "clean":
            clean_in_a_row += 1
        else:
            clean_in_a_row = 0
            if result["kind"] == "memory":
                memory += 1
            else:
                faults.append(dict(result, k=k))
        k += 1
    if k >= LIMIT:
        faults.append({"k": k, "detail": "the sweep did not settle", "anomaly": "unsettled"})
    (out or emit)({"sweep": name, "mode": mode, "injected": k - clean_in_a_row,
                   "memory_errors": memory, "faults": faults})


def emit(value):
    sys.stdout.write(MARK + json.dumps(value) + "\n")
    sys.stdout.flush()


# ---- groups ----------------------------------------------------------------------

FRESH_GETTERS = ("get-__name__", "get-func_name", "get-__dict__", "get-func_dict",
                 "get-__annotations__", "get-_is_coroutine", "get-__doc__", "repr")


def create_and_exec_case():
    """The module's create and exec: only the two slots and what they call
    run under the failure, not the finder's work or the import lock. (The
    finder under the failure is the interpreter's: on 3.7 its __import__ of
    the parent package loses `fromlist` to a failed keyword lookup, imports
    the top package instead, and finds no spec.)"""
    import importlib.util
    good = cases.good_import_case()
    found = {}

    def setup():
        cases.install_controlled_siblings()
        found["spec"] = importlib.util.find_spec(FIBRE)

    return cases.Case("import", lambda: cases.create_and_exec(found["spec"]), good.check,
                      setup=setup)


def clean_phase():
    """Tells the parent that the run without failures begins."""
    if _report_fd[0] >= 0:
        os.write(_report_fd[0], CLEAN_PHASE)


# A construction of each outcome after a retry: the good one and one error
# at each line of the constructor that reports (binding, base call, model).
RETRY_CONSTRUCTIONS = ("positional", "all-keywords", "too-few", "multiple-values",
                       "base-raises", "unhashable-model")


def class_works():
    """None when the class constructs and reports its errors at the right
    lines, else what went wrong."""
    for case in cases.construction_cases():
        if case.name in RETRY_CONSTRUCTIONS:
            wrong = case.judge(case.attempt(), any_function=True)
            if wrong:
                return "%s: %s" % (case.name, wrong)
    return None


def function_type_whole():
    """None when the constructor's type is the whole type: no creation from
    Python, weak references and an instance dict, no extra attributes."""
    import weakref
    fn = cases.fibre().FibreSwitch.__init__
    function_type = type(fn)
    try:
        function_type()
    except TypeError as exc:
        if str(exc) != "cannot create 'compiled_function' instances":
            return "the type refuses creation with %r" % str(exc)
    else:
        return "the type made an instance"
    if weakref.ref(fn)() is not fn or type(fn.__dict__) is not dict:
        return "no weak reference or instance dict"
    extra = [name for name in ("__vectorcalloffset__",) if hasattr(function_type, name)]
    if extra or repr(function_type) != "<class 'compiled_function'>":
        return "the type shows %s as %r" % (extra, function_type)
    return None


def getters_work():
    for case in cases.attribute_cases():
        if case.name.startswith("get-") or case.name == "repr":
            wrong = case.judge(case.attempt())
            if wrong:
                return "%s: %s" % (case.name, wrong)
    return None


def retried(case, k, again):
    """The case with allocation k failing, then `again()` with none."""
    verdict = classify(case, attempt_with_failure(case, k))
    if verdict["kind"] == "fault":
        return verdict
    clean_phase()
    wrong = again()
    if wrong:
        verdict.update(kind="fault", detail="after the failed attempt: " + wrong,
                       anomaly="broken-after")
    return verdict


def group_retry():
    """Each failed attempt followed by the same operation without failures."""
    cases.install_controlled_siblings()
    case = create_and_exec_case()
    module_path()

    def import_again():
        good = cases.good_import_case()
        return good.judge(good.attempt()) or function_type_whole() or class_works()
    sweep("import", "retry", lambda k: in_fork(lambda: retried(case, k, import_again)))
    imported()
    for c in cases.construction_cases():
        if c.name in RETRY_CONSTRUCTIONS:
            sweep(c.name, "retry", lambda k, c=c: in_fork(lambda: retried(c, k, class_works)))
    for c in cases.attribute_cases():
        if c.name in FRESH_GETTERS:
            sweep(c.name, "retry", lambda k, c=c: in_fork(lambda: retried(c, k, getters_work)))


def group_import():
    """The import, never done in this process: fresh attempts, then retries."""
    cases.install_controlled_siblings()
    case = create_and_exec_case()
    module_path()
    sweep("import", "fresh", lambda k: in_fork(lambda: import_then_works(case, k)))
    record = in_fork(lambda: import_retries(case))
    if "sweep" not in record:
        record = {"sweep": "import", "mode": "chained", "injected": 0, "memory_errors": 0,
                  "faults": [dict(record, k=0)]}
    emit(record)


def import_retries(case):
    """One process; every failed import leaves its state to the next."""
    k = memory = 0
    faults = []
    while k < LIMIT:
        verdict = classify(case, attempt_with_failure(case, k))
        k += 1
        if verdict["kind"] == "clean":
            break
        if verdict["kind"] == "memory":
            memory += 1
        else:
            faults.append(dict(verdict, k=k - 1))
    after = still_works(cases.construction_cases()[0])
    if after:
        faults.append({"k": k, "detail": after, "anomaly": "broken-after"})
    return {"sweep": "import", "mode": "chained", "injected": k - 1, "memory_errors": memory,
            "faults": faults}


def import_then_works(case, k):
    verdict = classify(case, attempt_with_failure(case, k))
    if verdict["kind"] == "memory":
        # The failed import leaves the module unrecorded: the next one works.
        again = case.judge(case.attempt())
        if again:
            verdict.update(kind="fault", detail="import after the failed one: " + again,
                           anomaly="broken-after")
            return verdict
    if verdict["kind"] != "fault":
        after = still_works(cases.construction_cases()[0])
        if after:
            verdict.update(kind="fault", detail=after, anomaly="broken-after")
    return verdict


def imported():
    good = cases.good_import_case()
    wrong = good.judge(good.attempt())
    if wrong:
        raise SystemExit("the module does not import: " + wrong)


def group_fresh():
    imported()
    # The compile probe in this process too, before the first read's sweep:
    # whether a block that the assembler releases twice breaks its free list
    # depends on where the allocator's memory lies (from 3.12 a count whose
    # low half reads negative is immortal and left alone), which differs
    # from process to process; the forks of one process share it.
    probe = compile_probe()
    sweep(probe.name, "probe",
          lambda k: in_fork(lambda: one_attempt(probe, k, with_module=False)))
    # First, while nothing in this process has read __code__ yet.
    code_case = cases.first_code_read_case()
    sweep(code_case.name, "fresh", lambda k: in_fork(lambda: one_attempt(code_case, k)))
    swept = cases.construction_cases()
    swept += [c for c in cases.attribute_cases() if c.name in FRESH_GETTERS]
    for case in swept:
        sweep(case.name, "fresh", lambda k, case=case: in_fork(lambda: one_attempt(case, k)))


def group_warm():
    imported()
    for case in cases.construction_cases() + cases.attribute_cases():
        # The whole sweep in one forked process, so that one that dies is
        # reported as such and the next sweep starts from the same state.
        record = in_fork(lambda case=case: warm_sweep(case))
        if "sweep" not in record:
            record = {"sweep": case.name, "mode": "warm", "injected": 0, "memory_errors": 0,
                      "faults": [dict(record, k=-1)]}
        emit(record)


def warm_sweep(case):
    case.attempt()
    captured = []
    sweep(case.name, "warm", lambda k: one_attempt(case, k), out=captured.append)
    return captured[0]


_compile_string = ctypes.pythonapi.Py_CompileStringObject
_compile_string.restype = ctypes.py_object
_compile_string.argtypes = [ctypes.c_char_p, ctypes.py_object, ctypes.c_int, ctypes.c_void_p,
                            ctypes.c_int]
_INIT_SOURCE_UTF8 = cases.INIT_SOURCE.encode()
_PY_FILE_INPUT = 257


def compile_as_the_module_does():
    """The same text under the same file name: where the parser gives up,
    its error names the file and line as the module's would."""
    return _compile_string(_INIT_SOURCE_UTF8, CODE_FILE, _PY_FILE_INPUT, None, -1)


def compile_probe():
    return cases.Case("probe-compile", compile_as_the_module_does,
                      lambda v: isinstance(v, types.CodeType))


def binds_password(*, password):
    return password


def probe_cases():
    """Operations of the interpreter alone, swept the same way.

    The interpreter has failure paths of its own that go wrong under memory
    pressure. What these show on an interpreter, without the module, is the
    interpreter's; the same kind of anomaly in a sweep of the module is shown
    apart as such, not counted as the module's fault.
    """
    def make_class(n):
        return lambda: type("T", (), {"a%d" % i: i for i in range(n)})

    def raises(*_):
        raise cases.Refused("refused")

    probes = [cases.Case("probe-class-%d-attributes" % n, make_class(n),
                         lambda v: isinstance(v, type)) for n in range(10)]
    probes += [
        cases.Case("probe-format-error", lambda: int("x"), error=ValueError,
                   message="invalid literal for int() with base 10: 'x'", line=None),
        # An error of the interpreter's C code whose text is formatted as the
        # module formats its own argument errors ("%.200s", "%zd").
        cases.Case("probe-argument-count-error", lambda: divmod(1), error=TypeError,
                   message=cases.interpreter_message(lambda: divmod(1)), line=None),
        cases.Case("probe-collect", lambda: __import__("gc").collect(),
                   lambda v: isinstance(v, int)),
        cases.Case("probe-compare", lambda: "password" == cases.HostileKey("secret", eq=1),
                   lambda v: v == 1),
        # The interpreter's own binding of a keyword name that is a text
        # subclass with a Python __eq__, as the module compares it with its
        # parameter names: one name, so the comparison answers once.
        cases.Case("probe-keyword-binding",
                   lambda: binds_password(**{cases.HostileKey("secret", eq=1): "p"}),
                   lambda v: v == "p", unequal=lambda: binds_password(secret="p")),
        # A text's comparison with a key whose own __eq__ raises, as the
        # module compares a keyword name that is a text subclass.
        cases.Case("probe-compare-raises",
                   lambda: "password" == cases.HostileKey("password", eq="raise"),
                   error=cases.Refused, message="keyword comparison refused", line=None),
        cases.Case("probe-python-raises", raises, error=cases.Refused,
                   message="refused", line=None),
        # A Python function that raises, called from the interpreter's C
        # code, as the module calls a key's __eq__ or the base constructor.
        cases.Case("probe-python-raises-called-from-c", lambda: list(map(raises, [1])),
                   error=cases.Refused, message="refused", line=None),
        # What the module's first read of __code__ asks of the compiler, by
        # the same call.
        compile_probe(),
    ]
    return probes


def group_probes():
    # Each attempt is followed by the operation once more, as in the module's
    # sweeps: damage that the failed attempt left in the interpreter's heap
    # (the assembler of 3.10 to 3.13 releases its new bytes objects twice
    # when one of them cannot be made) shows in the next allocations, and a
    # crash of the module's sweep there is the interpreter's only where the
    # probe, given the same chance, crashes too.
    module_path()
    for case in probe_cases():
        sweep(case.name, "probe",
              lambda k, case=case: in_fork(lambda: one_attempt(case, k, with_module=False)))


GROUPS = {"probes": group_probes, "import": group_import, "fresh": group_fresh,
          "warm": group_warm, "retry": group_retry}


# What the interpreter alone cannot show: the run without failures after a
# failed attempt, and the module's state after it.
NEVER_THE_INTERPRETERS = ("crash-after-failure", "broken-after", "unsettled")


# The kind of allocation: the allocating call and the one that asked for it
# (a list for the compiler's constants, a frame object made while a frame is
# cleared, the buffer of an error message's text), whoever came before.
SITE_DEPTH = 2


def kind_of_allocation(site):
    return site.split(" < ")[:SITE_DEPTH] if site else None


def excused(fault, probes):
    """The probe that failed at the same kind of allocation with the same
    outcome, without the module, or None."""
    if fault.get("anomaly") in NEVER_THE_INTERPRETERS or not fault.get("site"):
        return None
    kind = kind_of_allocation(fault["site"])
    for probe in probes:
        for seen in probe["faults"]:
            if (seen.get("anomaly"), seen.get("outcome")) == \
                    (fault.get("anomaly"), fault.get("outcome")) and \
                    kind_of_allocation(seen.get("site")) == kind:
                return "%s k=%d: %s" % (probe["sweep"], seen["k"], seen["detail"])
    return None


def main():
    if len(sys.argv) > 1:
        warnings.simplefilter("ignore", RuntimeWarning)
        GROUPS[sys.argv[1]]()
        return 0
    interpreter = os.environ.get("FIBRE_RELIABILITY_LABEL") or "%d.%d%s" % (
        sys.version_info[0], sys.version_info[1], "d" if hasattr(sys, "gettotalrefcount") else "")
    results, failures = [], []
    for group in GROUPS:
        proc = subprocess.run([sys.executable, os.path.abspath(__file__), group],
                              capture_output=True, text=True, timeout=1800)
        got = [json.loads(line[len(MARK):]) for line in proc.stdout.splitlines()
               if line.startswith(MARK)]
        results += got
        if proc.returncode != 0 or not got:
            failures.append("group %s: child exited with %d\n%s" % (group, proc.returncode,
                                                                     proc.stderr[-4000:]))
    probes = [r for r in results if r["mode"] == "probe"]
    results = [r for r in results if r["mode"] != "probe"]
    injected = sum(r["injected"] for r in results)
    memory = sum(r["memory_errors"] for r in results)
    faults, theirs = [], []
    for r in results:
        r["theirs"] = []
        mine = []
        for f in r["faults"]:
            evidence = excused(f, probes)
            if evidence:
                r["theirs"].append(dict(f, why="shown without the module by " + evidence))
            else:
                mine.append(f)
        r["faults"] = mine
        faults += mine
        theirs += r["theirs"]
    for p in probes:
        shown = sorted({"%s (%s)" % (f.get("anomaly"), f.get("outcome")) for f in p["faults"]})
        print("  probe  %s: %d allocation failures injected; the interpreter alone shows: %s"
              % (p["sweep"], p["injected"], "; ".join(shown) or "nothing"))
    for r in results:
        print("  %-5s %-6s %s: %d allocation failures injected, %d MemoryError%s" % (
            "FAULT" if r["faults"] else "ok", r["mode"], r["sweep"], r["injected"],
            r["memory_errors"],
            ", %d of the interpreter's own" % len(r["theirs"]) if r["theirs"] else ""))
        for f in r["faults"]:
            print("        k=%d: %s%s" % (f["k"], f["detail"],
                                         " at %s" % f["site"] if f.get("site") else ""))
        for f in r["theirs"]:
            print("        k=%d: the interpreter's (%s): %s at %s"
                  % (f["k"], f["why"], f["detail"], f["site"]))
    for f in failures:
        print(f)
    retries = [r for r in results if r["mode"] == "retry"]
    print("allocation failure sweep on %s: %d sweeps, %d allocation failures injected "
          "(%d raised MemoryError), %d faults; %d faults of the interpreter's own machinery "
          "shown apart%s; of these, %d sweeps with %d failed attempts retried without failures"
          % (interpreter, len(results), injected, memory, len(faults) + len(failures),
             len(theirs), "" if _injector_dir else " (no fault injector: none told apart)",
             len(retries), sum(r["injected"] for r in retries)))
    return 1 if faults or failures or not results else 0


if __name__ == "__main__":
    sys.exit(main())
