"""Operations that the reliability checks repeat, each with its expected outcome.

The leak hunt runs every case many times and watches the reference and block
counts; the allocation-failure sweep runs every case with one allocation
failing at a time. Both need the same things: a way to run the operation, and
a judgement whether what came out is right (the value on the success path,
the exact error and traceback entry on a failure path).

Every case runs in a process of its own that installed the siblings below and
imported the module; nothing here imports the module at import time.
"""
import functools
import gc
import sys
import types

from scenarios import (
    ENUM, EXEC_NAME, FIBRE, INIT_NAME, SWITCH, TRACEBACK_FILE, UNHASHABLE_LIST_KEY, WAIT,
    HostileKey, Refused, StandInCommandType, armed, armed_key, call_probe, entries,
    import_fibre, install_siblings, install_transparent_super,
    interpreter_message)


class ControlledBase:
    """A SwitchBase whose constructor does what the keyword `action` asks."""

    def __init__(self, ip, username, password, **kwargs):
        self.ip = ip
        self.username = username
        self.password = password
        self.options = kwargs
        action = kwargs.get("action")
        if action == "raise":
            raise Refused("base refuses")
        if action == "collect":
            gc.collect()


def install_controlled_siblings(switch_base=ControlledBase, command_type=StandInCommandType):
    """The stand-in siblings of these cases: their base is ControlledBase."""
    install_siblings(switch_base, command_type)


def fibre():
    return sys.modules[FIBRE]


class Model:
    """A model value with a hostile hash or comparison."""

    def __init__(self, hash_raises=False, eq_raises=False):
        self.hash_raises, self.eq_raises = hash_raises, eq_raises

    def __hash__(self):
        if self.hash_raises:
            raise Refused("model hash refused")
        return hash("PPS")  # meets the map's one key, so __eq__ runs

    def __eq__(self, other):
        if self.eq_raises:
            raise Refused("model comparison refused")
        return NotImplemented


class Case:
    """One operation and what it must give.

    `run()` does the operation and returns what `check(value)` judges. For a
    failure path, `error` is the exception type, `message` its exact text (or
    None when the interpreter words it), and `line` the source line of the
    module's one traceback entry (None: the error carries no entry of the
    module), reported under `function`. `baseline`, where given, does to the
    same hostile object what the interpreter does on this path without the
    module: what the interpreter leaks by itself there is not the module's.
    `unequal`, where given, is the same operation with its hostile keyword
    name replaced by a plain text that matches no parameter: what the
    operation gives when the interpreter's comparison answers "unequal".
    """

    def __init__(self, name, run, check=None, error=None, message=None, line=None,
                 function=INIT_NAME, setup=None, teardown=None, baseline=None, unequal=None):
        self.name, self.run, self.check = name, run, check
        self.error, self.message, self.line, self.function = error, message, line, function
        self.setup, self.teardown = setup, teardown
        self.baseline = baseline
        self.unequal = unequal

    def attempt(self):
        """Runs the case once; returns the value or the exception raised."""
        if self.setup:
            self.setup()
        try:
            return self.run()
        except BaseException as exc:  # noqa: B902 - every outcome is judged
            return exc
        finally:
            if self.teardown:
                self.teardown()

    def judge(self, outcome, memory_error_allowed=False, any_function=False):
        """None when the outcome is right, else what is wrong with it.

        With `any_function` an entry's function name is not judged: the
        placeholder of a line is the first report's at that line, and line 18
        is also where a failed exec reports the making of the constructor.
        """
        if isinstance(outcome, BaseException):
            if memory_error_allowed and type(outcome) is MemoryError:
                return None
            if self.error is None:
                return "raised %s: %s" % (type(outcome).__name__, outcome)
            if type(outcome) is not self.error:
                return "raised %s (%s), expected %s" % (type(outcome).__name__, outcome,
                                                        self.error.__name__)
            if self.message is not None and str(outcome) != self.message:
                return "message %r, expected %r" % (str(outcome), self.message)
            expected = [] if self.line is None else [[TRACEBACK_FILE, self.line, self.function]]
            got = entries(outcome)
            if any_function:
                expected = [e[:2] for e in expected]
                got = [e[:2] for e in got]
            if got != expected:
                return "traceback entries %r, expected %r" % (got, expected)
            return None
        if self.error is not None:
            return "returned %r, expected %s" % (outcome, self.error.__name__)
        if self.check is not None and not self.check(outcome):
            return "returned a wrong value: %r" % (outcome,)
        return None


# ---- constructions --------------------------------------------------------------

def constructed(args, options=None):
    """A check: an instance built from `args` with the base's keywords `options`."""
    def check(obj):
        return (type(obj).__name__ in ("FibreSwitch", "ReadOnlyWaitStr")
                and obj.wait_str is fibre().FibreSwitch("x", "y", "z").wait_str
                and obj.wait_str == WAIT
                and (obj.ip, obj.username, obj.password) == args
                and obj.options == (options or {}))
    return check


def count_message(given):
    return "__init__() takes exactly 4 positional arguments (%d given)" % given


def multiple_message(name):
    return "__init__() got multiple values for keyword argument '%s'" % name


class _Globals:
    """Swaps the module global FibreSwitch out and back for one attempt."""

    def __init__(self, replacement):
        self.replacement = replacement
        self.saved = None

    def setup(self):
        module = fibre()
        self.saved = module.FibreSwitch
        if self.replacement is None:
            del module.FibreSwitch
        else:
            module.FibreSwitch = self.replacement

    def teardown(self):
        fibre().FibreSwitch = self.saved
        self.saved = None


def construction_cases():
    F = fibre().FibreSwitch

    class ReadOnlyWaitStr(F):
        wait_str = property(lambda self: "fixed")

    def store_key_hash_not_int():
        # Plain Python storing the same key: the interpreter's own error.
        {}[armed_key(HostileKey("extra", hash="not-int"))] = 1

    def unbound():
        obj = F.__new__(F)
        F.__init__(self=obj, ip="i", username="u", password="p", port=23)
        return obj

    def two_call_sites():
        # Each site leaves extra keywords among named parameters, and each
        # replaces the names tuple the other one derived.
        F(ip="i", username="u", password="p", port=23)
        return F("i", "u", password="p", model="PPS", port=23)

    missing = _Globals(None)
    not_a_base = _Globals(int)
    return [
        # success paths
        Case("positional", lambda: F("i", "u", "p"), constructed(("i", "u", "p"))),
        Case("all-keywords",
             lambda: F(ip="i", username="u", password="p", model="PPS", port=23),
             constructed(("i", "u", "p"), {"model": "PPS", "port": 23})),
        Case("other-model", lambda: F("i", "u", "p", model="other"),
             constructed(("i", "u", "p"), {"model": "other"})),
        Case("model-none", lambda: F("i", "u", "p", model=None),
             constructed(("i", "u", "p"), {"model": None})),
        Case("unbound-init-keywords", unbound, constructed(("i", "u", "p"), {"port": 23})),
        Case("text-subclass-keyword", lambda: F("i", **{HostileKey("username"): "u", "password": "p"}),
             constructed(("i", "u", "p"))),
        Case("keyword-eq-truthy", lambda: F("i", "u", **{HostileKey("secret", eq=1): "p"}),
             constructed(("i", "u", "p")), unequal=lambda: F("i", "u", secret="p")),
        Case("base-collects", lambda: F("i", "u", "p", action="collect"),
             constructed(("i", "u", "p"), {"action": "collect"})),
        Case("model-text-subclass", lambda: F("i", "u", "p", model=HostileKey("PPS")),
             constructed(("i", "u", "p"), {"model": "PPS"})),
        Case("keywords-two-sites", two_call_sites,
             constructed(("i", "u", "p"), {"model": "PPS", "port": 23})),
        # binding failures
        Case("too-few", lambda: F("i", "u"), error=TypeError, message=count_message(3), line=18),
        Case("too-many", lambda: F("i", "u", "p", "x"), error=TypeError,
             message=count_message(5), line=18),
        Case("missing-keyword", lambda: F("i", password="p"), error=TypeError,
             message=count_message(2), line=18),
        Case("multiple-values", lambda: F("i", "u", "p", ip="j"), error=TypeError,
             message=multiple_message("ip"), line=18),
        Case("self-keyword", lambda: F("i", "u", "p", self=1), error=TypeError,
             message=multiple_message("self"), line=18),
        Case("non-text-keyword", lambda: F("i", "u", "p", **{1: 2}), error=TypeError,
             message="keywords must be strings", line=None),
        Case("keyword-eq-raises", lambda: F("i", "u", **{HostileKey("password", eq="raise"): "p"}),
             error=Refused, message="keyword comparison refused", line=18),
        Case("keyword-eq-bad-truth",
             lambda: F("i", "u", **{HostileKey("password", eq="bad-truth"): "p"}),
             error=Refused, message="truth refused", line=18),
        Case("keyword-eq-falsy", lambda: F("i", "u", **{HostileKey("password", eq=[]): "p"}),
             error=TypeError, message=count_message(3), line=18),
        # Called through the class, the interpreter hashes the keywords once
        # more on the way in; read from the class, the function gets the
        # caller's dict as it is and the first hash is the module's own.
        Case("keyword-hash-raises",
             lambda: F.__init__(F.__new__(F), "i", "u", "p", **armed(HostileKey("extra", hash="raise"))),
             error=Refused, message="keyword hash refused", line=18),
        Case("keyword-hash-not-int",
             lambda: F.__init__(F.__new__(F), "i", "u", "p",
                                **armed(HostileKey("extra", hash="not-int"))),
             error=TypeError, message=interpreter_message(store_key_hash_not_int), line=18,
             baseline=store_key_hash_not_int),
        # body failures
        Case("base-raises", lambda: F("i", "u", "p", action="raise"), error=Refused,
             message="base refuses", line=19),
        Case("missing-global", lambda: F("i", "u", "p"), error=NameError,
             message="name 'FibreSwitch' is not defined", line=19,
             setup=missing.setup, teardown=missing.teardown),
        Case("super-refuses", lambda: F("i", "u", "p"), error=TypeError, line=19,
             setup=not_a_base.setup, teardown=not_a_base.teardown),
        Case("unhashable-model", lambda: F("i", "u", "p", model=[]), error=TypeError,
             message=UNHASHABLE_LIST_KEY, line=24),
        Case("model-hash-raises", lambda: F("i", "u", "p", model=Model(hash_raises=True)),
             error=Refused, message="model hash refused", line=24),
        Case("model-eq-raises", lambda: F("i", "u", "p", model=Model(eq_raises=True)),
             error=Refused, message="model comparison refused", line=24),
        Case("kwargs-key-eq-raises",
             lambda: F("i", "u", "p", **{HostileKey("other", eq="raise", eq_only_with="model",
                                             hash="model"): 1}),
             error=Refused, message="keyword comparison refused", line=24),
        Case("wait-str-read-only", lambda: ReadOnlyWaitStr("i", "u", "p"), error=AttributeError,
             line=24),
    ]


# ---- function attributes ------------------------------------------------------------

# The constructor's source lines as the module compiles them for its code
# object, which it does on the first read of __code__.
INIT_SOURCE = (
    "\n" * 17
    + "def __init__(self, ip, username, password, **kwargs):\n"
    + "    super(FibreSwitch, self).__init__(ip, username, password, **kwargs)\n"
    + "\n\n"
    + "    wait_str_map = {\"PPS\": \".*#.*\"}\n"
    + "\n"
    + "    self.wait_str = wait_str_map.get(kwargs.get(\"model\"), \".*#.*\")\n")


def first_code_read_case():
    """The first read of the constructor's __code__, which compiles it: to be
    swept in processes where nothing has read it yet."""
    fn = fibre().FibreSwitch.__init__
    return Case("first-get-__code__", lambda: fn.__code__,
                lambda code: code.co_firstlineno == 18 and code.co_argcount == 4
                and code.co_varnames[:5] == ("self", "ip", "username", "password", "kwargs"))


def attribute_cases():
    """Gets and sets of the constructor's function attributes.

    Each set case puts the attribute back as it found it, so that the cases
    can run in any order and any number of times.
    """
    fn = fibre().FibreSwitch.__init__
    module_dict = fibre().__dict__
    code = fn.__code__
    cases = []

    def get(name, expected):
        cases.append(Case("get-" + name, lambda: getattr(fn, name),
                          lambda value: expected(value)))

    def same(obj):
        return lambda value: value is obj

    get("__name__", lambda v: v == "__init__")
    get("func_name", lambda v: v == "__init__")
    get("__qualname__", lambda v: v == "FibreSwitch.__init__")
    get("__module__", lambda v: v == FIBRE)
    get("__doc__", same(None))
    get("func_doc", same(None))
    get("__dict__", lambda v: type(v) is dict)
    get("func_dict", lambda v: v is fn.__dict__)
    get("__globals__", same(module_dict))
    get("func_globals", same(module_dict))
    get("__code__", same(code))
    get("func_code", same(code))
    get("__closure__", same(None))
    get("func_closure", same(None))
    get("__defaults__", same(None))
    get("func_defaults", same(None))
    get("__kwdefaults__", same(None))
    get("_is_coroutine", same(False))
    get("__annotations__", lambda v: type(v) is dict)

    def fresh_annotations():
        # Emptied, the field is made anew by the next read: the lazy path.
        fn.__annotations__ = None
        made = fn.__annotations__
        fn.__annotations__ = None
        return made

    cases.append(Case("lazy-__annotations__", fresh_annotations,
                      lambda v: type(v) is dict and v == {}))
    cases.append(Case("repr", lambda: repr(fn),
                      lambda v: v.startswith("<compiled_function FibreSwitch.__init__ at 0x")))
    cases.append(Case("__reduce__", lambda: fn.__reduce__(1, 2),
                      lambda v: v == "FibreSwitch.__init__"))

    def set_and_restore(name, value, restore):
        def run():
            try:
                setattr(fn, name, value)
                return getattr(fn, name)
            finally:
                restore()
        return run

    def deleted(name, restore):
        def run():
            try:
                delattr(fn, name)
                return getattr(fn, name)
            finally:
                restore()
        return run

    def reset(name, value):
        return lambda: setattr(fn, name, value)

    text = "documented"
    cases += [
        Case("set-__doc__", set_and_restore("__doc__", text, reset("__doc__", None)), same(text)),
        Case("del-__doc__", deleted("__doc__", reset("__doc__", None)), same(None)),
        Case("set-__name__", set_and_restore("__name__", HostileKey("renamed"), reset("__name__", "__init__")),
             lambda v: v == "renamed"),
        Case("set-__name__-number", set_and_restore("__name__", 1, reset("__name__", "__init__")),
             error=TypeError, message="__name__ must be set to a string object"),
        Case("del-__name__", deleted("__name__", reset("__name__", "__init__")),
             error=TypeError, message="__name__ must be set to a string object"),
        Case("set-__qualname__",
             set_and_restore("__qualname__", "Q", reset("__qualname__", "FibreSwitch.__init__")),
             lambda v: v == "Q"),
        Case("set-__qualname__-number",
             set_and_restore("__qualname__", 1, reset("__qualname__", "FibreSwitch.__init__")),
             error=TypeError, message="__qualname__ must be set to a string object"),
        Case("set-__dict__", set_and_restore("__dict__", {"k": 1}, reset("__dict__", {})),
             lambda v: v == {"k": 1}),
        Case("set-__dict__-list", set_and_restore("__dict__", [], reset("__dict__", {})),
             error=TypeError, message="setting function's dictionary to a non-dict"),
        Case("del-__dict__", deleted("__dict__", reset("__dict__", {})),
             error=TypeError, message="function's dictionary may not be deleted"),
        Case("set-__defaults__",
             set_and_restore("__defaults__", (1,), reset("__defaults__", None)),
             lambda v: v == (1,)),
        Case("set-__defaults__-list",
             set_and_restore("__defaults__", [1], reset("__defaults__", None)),
             error=TypeError, message="__defaults__ must be set to a tuple object"),
        Case("set-__kwdefaults__",
             set_and_restore("__kwdefaults__", {"a": 1}, reset("__kwdefaults__", None)),
             lambda v: v == {"a": 1}),
        Case("set-__kwdefaults__-tuple",
             set_and_restore("__kwdefaults__", (), reset("__kwdefaults__", None)),
             error=TypeError, message="__kwdefaults__ must be set to a dict object"),
        Case("set-__annotations__",
             set_and_restore("__annotations__", {"x": int}, reset("__annotations__", None)),
             lambda v: v == {"x": int}),
        Case("set-__annotations__-list",
             set_and_restore("__annotations__", [], reset("__annotations__", None)),
             error=TypeError, message="__annotations__ must be set to a dict object"),
        Case("set-__module__", set_and_restore("__module__", 42, reset("__module__", FIBRE)),
             same(42)),
        Case("del-__module__", deleted("__module__", reset("__module__", FIBRE)), same(None)),
    ]
    for name in ("__globals__", "__code__", "__closure__", "_is_coroutine"):
        cases.append(Case("set-" + name, set_and_restore(name, None, lambda: None),
                          error=AttributeError))
    return cases


# ---- imports ------------------------------------------------------------------------

class RaisingMeta(type):
    """Refuses to make the class, after it read the lazy attributes of the new
    constructor function (so a failed import frees a function that made them)."""

    def __new__(mcs, name, bases, ns):
        fn = ns.get("__init__")
        if fn is not None:
            fn.__name__, fn.__dict__, fn.__annotations__, fn._is_coroutine, fn.__doc__
            repr(fn)
        raise Refused("metaclass refuses")


class RefusingNamespace(dict):
    def __init__(self, refused_key):
        super().__init__()
        self.refused_key = refused_key

    def __setitem__(self, key, value):
        if key == self.refused_key:
            raise Refused("namespace refuses " + key)
        super().__setitem__(key, value)


def refusing_prepare(key):
    class Meta(type):
        @classmethod
        def __prepare__(mcs, name, bases):
            return RefusingNamespace(key)
    return Meta("Base", (), {})


class MroEntries:
    def __init__(self, result):
        self.result = result

    def __mro_entries__(self, bases):
        return self.result


class _MetaA(type):
    pass


class _MetaB(type):
    pass


class _NoMember:
    pass


class PreparingRaisingMeta(RaisingMeta):
    """Prepares a namespace that is no dict, then refuses the class."""

    @classmethod
    def __prepare__(mcs, name, bases):
        return RefusingNamespace(None)


def registry_switch_base():
    """A switch module without SwitchBase, and in the module registry under
    the submodule's name an object that is no class: the import takes it from
    there and fails on it as a base."""
    install_controlled_siblings()
    sys.modules[SWITCH] = types.ModuleType(SWITCH)
    sys.modules[SWITCH + ".SwitchBase"] = types.ModuleType(SWITCH + ".SwitchBase")


def forget_registry_switch_base():
    sys.modules.pop(SWITCH + ".SwitchBase", None)


def create_and_exec(spec=None):
    """The module's create and exec slots, called as the import system does.

    The import lock and the import system's own bookkeeping stay out, so that
    what a check counts is the module's: that bookkeeping grows and shrinks
    with the imports of a process. The finder runs here unless the caller
    found the module's spec before (as the in-suite sweep does, so that only
    the two slots run under its failures).
    """
    import _imp
    import importlib.util
    spec = spec or importlib.util.find_spec(FIBRE)
    module = _imp.create_dynamic(spec)
    try:
        _imp.exec_dynamic(module)
    except BaseException:
        # As the import system does for a module whose exec failed.
        sys.modules.pop(FIBRE, None)
        raise
    return module


def import_failure_cases():
    """Failed imports, each with the siblings that make it fail.

    A failed exec leaves the module unrecorded, so each case can be repeated;
    the module imports for good only after the last of them.
    """
    import builtins

    def siblings(**kwargs):
        return lambda: install_controlled_siblings(**kwargs)

    def with_module(name, module):
        def setup():
            install_controlled_siblings()
            sys.modules[name] = module
        return setup

    def without_super():
        # The module takes its builtins from the module registry; the
        # import system keeps using the real ones.
        install_controlled_siblings()
        sys.modules["builtins"] = types.ModuleType("builtins")

    def restore_builtins():
        sys.modules["builtins"] = builtins

    not_defined = "name '%s' is not defined"
    cases = [
        ("no-switch-module", with_module(SWITCH, None), ModuleNotFoundError, None, 11),
        ("no-SwitchBase", with_module(SWITCH, types.ModuleType(SWITCH)), ImportError,
         "cannot import name SwitchBase", 11),
        ("no-CommandType", with_module(ENUM, types.ModuleType(ENUM)), ImportError,
         "cannot import name CommandType", 12),
        ("no-FIBRE_SWITCH", siblings(command_type=_NoMember), AttributeError, None, 16),
        ("metaclass-raises", siblings(switch_base=type.__new__(RaisingMeta, "Base", (), {})), Refused,
         "metaclass refuses", 15),
        ("namespace-refuses-__module__", siblings(switch_base=refusing_prepare("__module__")),
         Refused, "namespace refuses __module__", 15),
        ("namespace-refuses-command_type",
         siblings(switch_base=refusing_prepare("command_type")),
         Refused, "namespace refuses command_type", 16),
        ("namespace-refuses-__init__", siblings(switch_base=refusing_prepare("__init__")),
         Refused, "namespace refuses __init__", 18),
        ("mro-entries-list", siblings(switch_base=MroEntries([object])), TypeError,
         "__mro_entries__ must return a tuple", 15),
        ("metaclass-conflict",
         siblings(switch_base=MroEntries((_MetaA("A", (), {}), _MetaB("B", (), {})))),
         TypeError, None, 15),
        ("no-super", without_super, NameError, not_defined % "super", 1),
        ("registry-SwitchBase-no-class", registry_switch_base, TypeError, None, 15),
        ("mro-entries-then-metaclass-raises",
         siblings(switch_base=MroEntries((type.__new__(RaisingMeta, "Base", (), {}),))),
         Refused, "metaclass refuses", 15),
        ("prepared-mapping-then-metaclass-raises",
         siblings(switch_base=type.__new__(PreparingRaisingMeta, "Base", (), {})),
         Refused, "metaclass refuses", 15),
    ]
    teardowns = {"no-super": restore_builtins,
                 "registry-SwitchBase-no-class": forget_registry_switch_base}
    result = []
    for name, setup, error, message, line in cases:
        teardown = teardowns.get(name)
        result.append(Case("import-" + name, create_and_exec, error=error, message=message,
                           line=line, function=EXEC_NAME, setup=setup, teardown=teardown))
    return result


def good_import_case():
    def check(module):
        return (module.FibreSwitch("i", "u", "p").wait_str == WAIT
                and module.FibreSwitch.command_type is StandInCommandType.FIBRE_SWITCH)
    return Case("import", import_fibre, check, setup=install_controlled_siblings)


# ---- other bases ----------------------------------------------------------------------

class InitThroughDescriptor:
    """A base __init__ that is no plain function: what its get gives is
    called, with a keyword dict of its own."""

    def __get__(self, obj, owner=None):
        return functools.partial(ControlledBase.__init__, obj)


class DescriptorInitBase(ControlledBase):
    __init__ = InitThroughDescriptor()


_REAL_SUPER = super


def _with_replaced_super():
    # Cached at import: from then on the constructor goes through a super
    # object of this subclass, which zero-argument super() in other code can
    # also make.
    install_controlled_siblings()
    install_transparent_super()


def after_other_base_import(group):
    import builtins
    builtins.super = _REAL_SUPER


_OTHER_BASE_CASES = {"positional", "all-keywords", "keywords-two-sites", "base-raises",
                     "unhashable-model", "model-text-subclass"}
# group: (what comes before the import, the construction cases then hunted)
OTHER_BASES = {
    "descriptor-init": (lambda: install_controlled_siblings(switch_base=DescriptorInitBase),
                        _OTHER_BASE_CASES),
    "super-replaced": (_with_replaced_super, _OTHER_BASE_CASES),
}


# ---- the runtime alone -----------------------------------------------------------------

class _Plain:
    pass


def runtime_cases():
    """fast_call without arguments, on each kind of callee: the ones that take
    the shared empty tuple as their argument tuple and the ones that take
    none."""
    probe = call_probe()
    varargs = probe.make("varargs_keywords")
    noargs = probe.make("noargs")

    def python_function():
        return 1

    return [
        Case("fast_call-no-arguments-class", lambda: probe.fast_call(_Plain),
             lambda v: type(v) is _Plain),
        Case("fast_call-no-arguments-classic-function", lambda: probe.fast_call(varargs),
             lambda v: v[0] == "varargs_keywords" and v[2] == () and v[3] is probe.NULL),
        Case("fast_call-no-arguments-noargs-function", lambda: probe.fast_call(noargs),
             lambda v: v[0] == "classic" and v[2] is probe.NULL),
        Case("fast_call-no-arguments-python-function", lambda: probe.fast_call(python_function),
             lambda v: v == 1),
        Case("fast_call-no-arguments-builtin", lambda: probe.fast_call(dict),
             lambda v: v == {}),
    ]
