"""What runs in a fresh interpreter: the scenarios, and what they share.

The module builds its class once per process, so every case that depends on
the sibling modules runs in a child interpreter of its own. A scenario is a
function in a module of this package; conftest's `fresh` fixture runs it by
name in a child (through run.py), after the named setups (by default
install_siblings, which puts the stand-in siblings into sys.modules before
the import), and hands its return value back to the test as JSON. The leak
hunt and the allocation-failure sweeps of tests/reliability run the cases of
cases.py, by name, the same way. What several scenarios share is here,
written once.
"""
import enum
import importlib.util
import json
import os
import sys
import types

FIBRE = "zarvin.command.connection.telnet.switch.fibre"
SWITCH = "zarvin.command.connection.telnet.switch.switch"
ENUM = "zarvin.config.enum"
TRACEBACK_FILE = "src\\\\zarvin\\\\command\\\\connection\\\\telnet\\\\switch\\\\fibre.py"
# The file name the constructor's source is compiled under (its __code__'s
# co_filename): single backslashes, where the traceback entries have two.
CODE_FILE = "src\\zarvin\\command\\connection\\telnet\\switch\\fibre.py"
EXEC_NAME = "init " + FIBRE
INIT_NAME = FIBRE + ".FibreSwitch.__init__"
MARK = "@@fresh-result@@"
WAIT = ".*#.*"
# What %p prints in a repr: the C library's digits after "0x", lower-case
# hex without padding on Linux and macOS, 16 upper-case zero-padded digits
# with the Windows C runtime.
ADDRESS = r"0x(?:[0-9a-f]+|[0-9A-F]{16})"
# CPython's test C API module, for what only it can do (subinterpreters
# before 3.13's own module, taking every dict watcher). python.org's
# embeddable Windows distribution leaves it out.
HAS_TESTCAPI = importlib.util.find_spec("_testcapi") is not None
NO_TESTCAPI = "this interpreter ships no _testcapi (the embeddable Windows distribution has none)"

def interpreter_message(operation):
    """The message of the TypeError that plain Python's `operation` raises
    here: the interpreter's own wording, which the module passes on and which
    changes between versions (3.14 names the key's type in a dict lookup's
    or store's error: "cannot use 'list' as a dict key (unhashable type:
    'list')")."""
    try:
        operation()
    except TypeError as exc:
        return str(exc)
    raise AssertionError("plain Python raised no TypeError")


# A list as a dict key, as the model lookup at line 24 does with model=[].
UNHASHABLE_LIST_KEY = interpreter_message(lambda: {"PPS": ".*#.*"}.get([], ".*#.*"))


# What the recording SwitchBase saw, one entry per constructor call.
calls = []


class Watcher(str):
    """A keyword name that counts its __hash__ and __eq__ calls while armed.

    A plan says what a call does: "count" answers honestly, "differs"
    honestly only the first time, and a number n raises LookupError on the
    n-th call.
    """

    def __new__(cls, text, hash_plan, eq_plan):
        self = str.__new__(cls, text)
        self.hash_plan, self.eq_plan = hash_plan, eq_plan
        self.armed, self.hashes, self.eqs = False, 0, 0
        return self

    def __hash__(self):
        honest = str.__hash__(self)
        if not self.armed:
            return honest
        self.hashes += 1
        return act(self.hash_plan, self.hashes, honest, honest + 1)

    def __eq__(self, other):
        honest = str.__eq__(self, other)
        if not self.armed or honest is NotImplemented:
            return honest
        self.eqs += 1
        return act(self.eq_plan, self.eqs, honest, not honest)


def act(plan, count, honest, changed):
    """What the count-th call answers under `plan`."""
    if plan == "count":
        return honest
    if plan == "differs":
        return honest if count == 1 else changed
    if count == plan:  # raise on this call
        raise LookupError("call %d" % count)
    return honest


def install_module(name, **attrs):
    """Registers a new module object under `name` with the given attributes."""
    module = types.ModuleType(name)
    module.__dict__.update(attrs)
    sys.modules[name] = module
    return module


class RecordingSwitchBase:
    """Keeps what its constructor receives, in the order it received it."""

    def __init__(self, *args, **kwargs):
        calls.append({"self": self, "args": args, "kwargs": kwargs,
                      "kwarg_order": list(kwargs)})
        self.args = args
        self.kwargs = kwargs


class StandInCommandType(enum.Enum):
    FIBRE_SWITCH = "fibre"


def install_siblings(switch_base=RecordingSwitchBase, command_type=StandInCommandType):
    """The stand-in siblings, in sys.modules before the module imports them."""
    install_module(SWITCH, SwitchBase=switch_base)
    install_module(ENUM, CommandType=command_type)


class Refused(LookupError):
    """What the siblings and hostile objects of the scenarios raise."""


class Key(str):
    """A keyword name that is a text subclass, and nothing more: the
    interpreter compares and hashes it as text, by its own slots."""


class HostileKey(Key):
    """A keyword name with a comparison and hash of its own, in Python.

    `eq` is what __eq__ gives: "raise" raises Refused, "bad-truth" returns an
    object whose truth test raises, anything else is returned as it is.
    `eq_only_with` limits that behaviour to comparisons with one text; other
    comparisons are the plain text comparison. `hash` replaces the hash:
    "raise", "not-int", or a text whose hash is taken. `armed` switches the
    hostile hash on after the dict literal that carries the key was built.
    """

    def __new__(cls, text, eq=None, eq_only_with=None, hash=None):
        self = str.__new__(cls, text)
        self.eq, self.eq_only_with, self.hash_mode = eq, eq_only_with, hash
        self.armed = False
        return self

    def __eq__(self, other):
        if self.eq is None or (self.eq_only_with is not None and other != self.eq_only_with):
            return str.__eq__(self, other)
        if self.eq == "raise":
            raise Refused("keyword comparison refused")
        if self.eq == "bad-truth":
            return BadTruth()
        return self.eq

    def __hash__(self):
        if self.hash_mode is None:
            return str.__hash__(self)
        if self.hash_mode in ("raise", "not-int"):
            if not self.armed:
                return str.__hash__(self)
            if self.hash_mode == "raise":
                raise Refused("keyword hash refused")
            return "not an int"
        return hash(self.hash_mode)


def armed_key(key):
    key.armed = True
    return key


def armed(key, value=1):
    """A keyword dict holding `key`, whose hostile hash starts after the dict was built."""
    kwargs = {key: value}
    key.armed = True
    return kwargs


class BadTruth:
    def __bool__(self):
        raise Refused("truth refused")


TESTS_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The plain-Python twin of the class, the one copy that tests and bench share.
PLAIN_FIBRE = os.path.join(TESTS_DIR, "plain_fibre.py")


def plain_fibre(**names):
    """A new plain-Python FibreSwitch, run from plain_fibre.py's text.

    Its imports take the siblings that sys.modules holds now, so the twin
    stands on the same base as the compiled class; `names` go into its
    globals first (a `super` of the case's own). Each call makes a class of
    its own, with globals of its own; tracebacks show the file's lines.
    """
    with open(PLAIN_FIBRE, encoding="utf-8") as source:
        text = source.read()
    namespace = {"__name__": "plain_fibre"}
    namespace.update(names)
    exec(compile(text, PLAIN_FIBRE, "exec"), namespace)
    return namespace["FibreSwitch"]


def plain_fibre_line(statement):
    """The line of plain_fibre.py whose text, stripped, begins with `statement`."""
    with open(PLAIN_FIBRE, encoding="utf-8") as source:
        found = [n for n, line in enumerate(source, 1) if line.strip().startswith(statement)]
    assert len(found) == 1, (statement, found)
    return found[0]


def import_fibre():
    import importlib
    return importlib.import_module(FIBRE)


def entries(exc):
    """The module's own traceback entries of `exc`: (file, line, function)."""
    found = []
    tb = exc.__traceback__
    while tb is not None:
        code = tb.tb_frame.f_code
        if code.co_filename == TRACEBACK_FILE:
            found.append([code.co_filename, tb.tb_lineno, code.co_name])
        tb = tb.tb_next
    return found


def error_info(exc):
    return {"type": type(exc).__name__, "message": str(exc), "entries": entries(exc)}


def failing_import():
    """Imports the module, expecting failure; returns the error's description."""
    try:
        import_fibre()
    except BaseException as exc:  # noqa: B902 - the import's own error is the result
        return error_info(exc)
    raise AssertionError("the import succeeded")


def call_error(fn, *args, **kwargs):
    try:
        fn(*args, **kwargs)
    except BaseException as exc:  # noqa: B902
        return error_info(exc)
    return None


def emit(value):
    sys.stdout.write(MARK + json.dumps(value, default=repr) + "\n")
    sys.stdout.flush()


def load_by_hand():
    """Loads the module as the import system does, keeping the module object.

    Returns (module, error_info or None): after a failed exec the module's
    dictionary still shows what the module body stored before the failure.
    """
    import importlib.util
    spec = importlib.util.find_spec(FIBRE)
    module = importlib.util.module_from_spec(spec)
    sys.modules[FIBRE] = module
    try:
        spec.loader.exec_module(module)
    except BaseException as exc:  # noqa: B902 - the failure is the result
        sys.modules.pop(FIBRE, None)
        return module, error_info(exc)
    return module, None


def body_globals(module):
    """The module body's names present in the module's dictionary, in order."""
    return [k for k in module.__dict__ if k in ("SwitchBase", "CommandType", "FibreSwitch",
                                                 "__test__")]


class TransparentSuper(super):
    """Behaves as the builtin super; counts the objects made with arguments.

    Installed as builtins.super before the import, it makes the module cache
    an object other than the builtin type, so construction has to go the
    general way through it.
    """
    made = 0

    def __new__(cls, *args):
        if args:
            TransparentSuper.made += 1
        return TransparentSuper.__mro__[1].__new__(cls, *args)


def install_transparent_super():
    import builtins
    builtins.super = TransparentSuper
    return TransparentSuper


# The two ways construction can go, as the setups a scenario runs after:
# fresh(name, setup=CONSTRUCTION_PATHS[path]).
CONSTRUCTION_PATHS = {
    "fast": ("install_siblings",),
    "general": ("install_siblings", "install_transparent_super"),
}


def test_module(name):
    """A test-only native module (tests/native/), from the folder the suite
    was given in FIBRE_TEST_MODULES_DIR; the children inherit it."""
    import importlib
    folder = os.environ["FIBRE_TEST_MODULES_DIR"]
    if folder not in sys.path:
        sys.path.insert(0, folder)
    return importlib.import_module(name)


def call_probe():
    """The test-only module that calls compiled functions by each protocol."""
    return test_module("_fibre_call_probe")


def runtime_probe():
    """The test-only module with its own copy of the runtime's internals."""
    return test_module("_fibre_runtime_probe")


def no_switch_base():
    """A setup: a switch module without SwitchBase."""
    install_module(SWITCH)
    install_module(ENUM, CommandType=StandInCommandType)


# ---- other interpreters ---------------------------------------------------------

def in_subinterpreter(run, target):
    """Runs `target` ("module.function" of this package) in another
    interpreter, through `run(source)` (legacy_subinterpreter or
    isolated_interpreter), with the write end of a pipe as its argument;
    returns [what `run` returned, what `target` wrote to the pipe]."""
    read_end, write_end = os.pipe()
    module, _, function = target.rpartition(".")
    # The other interpreter runs source text: one line that imports the real code.
    status = run("import sys; sys.path.insert(0, %r); from scenarios.%s import %s; %s(%d)"
                 % (TESTS_DIR, module, function, function, write_end))
    os.close(write_end)
    with os.fdopen(read_end) as f:
        return [status, f.read().strip()]


def legacy_subinterpreter(source):
    import _testcapi
    return _testcapi.run_in_subinterp(source)


def isolated_interpreter(source):
    """Runs `source` in a new isolated interpreter (3.12 and later)."""
    if sys.version_info >= (3, 13):
        return isolated_interpreter_with_gil(source, "own")
    import _xxsubinterpreters as interpreters
    interp = interpreters.create(isolated=True)
    try:
        return interpreters.run_string(interp, source)
    finally:
        interpreters.destroy(interp)


def isolated_interpreter_with_gil(source, gil):
    """Runs `source` in a new isolated interpreter with a GIL of its own
    (gil "own") or the main interpreter's ("shared"), 3.13 and later. With
    its own GIL it refuses every module that does not say it may run under
    one; sharing the GIL, it refuses only a module that says it cannot be
    loaded into more than one interpreter."""
    import _interpreters as interpreters
    config = interpreters.new_config("isolated")
    config.gil = gil
    interp = interpreters.create(config)
    try:
        return interpreters.exec(interp, source)
    finally:
        interpreters.destroy(interp)
