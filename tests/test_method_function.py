"""The compiled function type: binding, calling conventions and receiver rules.

The constructor's own function uses one convention only; the others, the
function flags and every error of the call path are reached through the probe
module, whose entries report what they received. The probe links its own copy
of the runtime, so its functions are of its own compiled_function type.
"""
import asyncio.coroutines
import builtins
import gc
import inspect
import sys
import types
import typing
import weakref

import pytest

from zarvin.command.connection.telnet.switch.fibre import FibreSwitch

from scenarios import INIT_NAME, TRACEBACK_FILE, Key

# The function flags, by the names the probe exports them under: the tables
# below are built before the probe is imported, so a case names its flags and
# flag_word() reads their values from the probe when the case runs.
RF = "RECEIVER_FIRST"
CANCEL = "CANCEL_RECEIVER_FIRST"   # cancels RF
COROUTINE = "COROUTINE"


def flag_word(probe, names):
    """The flag word of the named flags, as the probe defines them."""
    word = 0
    for name in names:
        word |= getattr(probe, name)
    return word


class Receiver:
    """A value that can only arrive where the receiver goes."""

    def __repr__(self):
        return "<receiver>"


SELF = object()   # in expectations: the function itself (its m_self)
NULL = object()   # in expectations: the entry got a NULL pointer
RECV = Receiver()


def resolve(expected, function, probe):
    def one(value):
        if value is SELF:
            return function
        if value is NULL:
            return probe.NULL
        if isinstance(value, tuple):
            return tuple(one(v) for v in value)
        return value
    return one(expected)


def same(actual, expected):
    """Deep comparison that tells objects apart by identity where it matters."""
    if isinstance(expected, tuple):
        return (isinstance(actual, tuple) and len(actual) == len(expected)
                and all(same(a, e) for a, e in zip(actual, expected)))
    if isinstance(expected, (str, int, dict)):
        return type(actual) is type(expected) and actual == expected
    return actual is expected


# ---- the constructor's function, in this process (reads only) ----------------

def test_read_from_the_class_is_the_namespace_entry():
    function = FibreSwitch.__dict__["__init__"]
    assert FibreSwitch.__init__ is function
    assert FibreSwitch.__init__ is FibreSwitch.__init__
    assert type(function).__name__ == "compiled_function"
    assert function.__get__(None, FibreSwitch) is function
    assert function.__get__(None, int) is function


def test_read_from_an_instance_binds_anew_each_time():
    switch = FibreSwitch("10.0.0.1", "admin", "secret")
    first, second = switch.__init__, switch.__init__
    assert first is not second
    for bound in (first, second):
        assert type(bound) is types.MethodType
        assert bound.__func__ is FibreSwitch.__dict__["__init__"]
        assert bound.__self__ is switch
    # The owner type is not consulted.
    bound = FibreSwitch.__dict__["__init__"].__get__(switch, int)
    assert bound.__self__ is switch and bound.__func__ is FibreSwitch.__dict__["__init__"]


# ---- the constructor's function, reached every way (fresh child) --------------

WAYS = ["class", "class attribute", "bound method", "call slot", "call slot, no dict"]


def test_every_way_of_calling_reaches_the_entry_alike(fresh, test_modules_dir,
                                                      construction_path):
    value = fresh("method_function.every_way_of_calling", WAYS, setup=construction_path).value
    assert sorted(value) == sorted(WAYS)
    for way, results in value.items():
        # The valid calls: one base call, on the instance being initialised;
        # the class hands back that instance, every other way None.
        for result in results[:3]:
            assert result.pop("base_calls") == 1, way
            assert result.pop("base_self_is_instance") is True, way
            assert result.pop("returned") == ("FibreSwitch" if way == "class" else "NoneType"), way
    reference = value.pop("class")
    assert reference[0] == {"args": ["a", "u", "p"], "kwargs": [], "wait_str": ".*#.*"}
    assert reference[1]["kwargs"] == ["model", "port"]
    assert reference[2]["args"] == ["a", "u", "p"]
    line18 = [[TRACEBACK_FILE, 18, INIT_NAME]]
    assert reference[3:] == [
        {"type": "TypeError", "entries": line18,
         "message": "__init__() takes exactly 4 positional arguments (3 given)"},
        {"type": "TypeError", "entries": line18,
         "message": "__init__() takes exactly 4 positional arguments (5 given)"},
        {"type": "TypeError", "entries": line18,
         "message": "__init__() got multiple values for keyword argument 'ip'"},
    ]
    for way, results in value.items():
        assert results == reference, way


# Argument vectors around the size kept on the C stack (24 pointers, the
# instance included where one is put in front): too many positional values,
# and a valid call whose extra keywords fill the vector, through F(*args)
# and the other ways.
VECTOR_COUNTS = [22, 23, 24, 25, 26]
CALL_WAYS = ["class", "class attribute", "bound method"]


def test_argument_vectors_around_the_stack_size(fresh):
    value = fresh("method_function.argument_vectors_around_the_stack_size", VECTOR_COUNTS).value
    assert [(count, way) for count, way, _, _ in value] == [
        (count, way) for count in VECTOR_COUNTS for way in CALL_WAYS]
    for count, way, message, extras in value:
        given = count + 1  # the instance counts
        assert message == ("__init__() takes exactly 4 positional arguments (%d given)"
                           % given), (count, way)
        assert extras == count - 3, (count, way)


# The slot before the arguments, lent to the callee by a vector caller
# (PY_VECTORCALL_ARGUMENTS_OFFSET): the callee may put the instance there
# for the call and must give it back as it was.
def test_a_lent_slot_is_given_back(fresh, test_modules_dir):
    value = fresh("method_function.lent_slot").value
    assert [(way, names) for way, names, _, _, _ in value] == [
        (way, names) for way in CALL_WAYS for names in ([], ["model"], ["password", "model"])]
    for way, names, restored, result, first in value:
        assert restored, (way, names)
        assert result == ("FibreSwitch" if way == "class" else "NoneType")
        assert first == "a"


def test_the_class_lets_go_of_its_init_as_the_plain_class_does(fresh):
    # The construction shortcut tells the class's __init__ by what it is, not
    # by an address it would have to hold (holding the function would hold
    # the module's dictionary): once the class lets go of it, the function
    # goes, and what the class holds from then on is what constructs, with
    # objects made in between that may take the freed function's address.
    found = fresh("method_function.init_after_the_class_lets_go").value
    assert found["plain"] == {"gone": True, "made": "FibreSwitch",
                              "base_ran": [["b", "u", "p"]], "new_ran": [["c", "u", "p"]],
                              "base_after": 0}
    assert found["compiled"] == found["plain"]


def test_attributes_set_on_the_constructor_function_go_into_its_dict(fresh):
    value = fresh("method_function.attributes_set_on_the_constructor_function").value
    assert value == {"dict": {"note": "kept"}, "same": True, "read": "kept",
                     "via_class": "kept", "not_on_instances": True}


# ---- conventions through the probe ----------------------------------------------

class DefiningClass:
    pass


CONVENTIONS = [
    # id, kind, flag names, args, kwargs, expected report
    ("varargs_keywords", "varargs_keywords", (), (1, 2), {"k": 3},
     ("varargs_keywords", SELF, (1, 2), {"k": 3})),
    ("noargs", "noargs", (), (), {}, ("classic", SELF, NULL)),
    ("one_arg", "one_arg", (), (7,), {}, ("classic", SELF, 7)),
    ("fastcall_keywords", "fastcall_keywords", (), (1, 2), {"z": 3, "a": 4},
     ("fastcall_keywords", SELF, NULL, (1, 2), ("z", "a"), (3, 4))),
    ("fastcall_keywords no keywords", "fastcall_keywords", (), (1,), {},
     ("fastcall_keywords", SELF, NULL, (1,), NULL, ())),
    ("defining_class", "defining_class", (), (1,), {"k": 2},
     ("defining_class", SELF, DefiningClass, (1,), ("k",), (2,))),
    ("other flag bits ignored", "noargs_coexist", (), (), {}, ("classic", SELF, NULL)),
    ("coroutine flag alone", "one_arg", (COROUTINE,), (7,), {}, ("classic", SELF, 7)),
    # Receiver first: the first positional argument stands in for m_self.
    ("rf varargs_keywords", "varargs_keywords", (RF,), (RECV, 1), {"k": 2},
     ("varargs_keywords", RECV, (1,), {"k": 2})),
    ("rf noargs", "noargs", (RF,), (RECV,), {}, ("classic", RECV, NULL)),
    ("rf one_arg", "one_arg", (RF,), (RECV, 7), {}, ("classic", RECV, 7)),
    ("rf fastcall_keywords", "fastcall_keywords", (RF,), (RECV, 1), {"k": 2},
     ("fastcall_keywords", RECV, NULL, (1,), ("k",), (2,))),
    ("rf defining_class", "defining_class", (RF, COROUTINE), (RECV,), {},
     ("defining_class", RECV, DefiningClass, (), NULL, ())),
    ("rf cancelled", "fastcall_keywords", (RF, CANCEL), (RECV, 1), {},
     ("fastcall_keywords", SELF, NULL, (RECV, 1), NULL, ())),
    ("rf cancelled varargs_keywords", "varargs_keywords", (RF, CANCEL), (RECV,), {"k": 1},
     ("varargs_keywords", SELF, (RECV,), {"k": 1})),
    # Classic rows that only a changed definition reaches.
    ("flags 0x1", "retag_varargs", (), (1, 2), {}, ("classic", SELF, (1, 2))),
    ("flags 0x4", "retag_noargs", (), (), {}, ("classic", SELF, NULL)),
    ("flags 0x8", "retag_one_arg", (), (5,), {}, ("classic", SELF, 5)),
    ("rf flags 0x8", "retag_one_arg", (RF,), (RECV, 5), {}, ("classic", RECV, 5)),
]


@pytest.mark.parametrize("kind, flags, args, kwargs, expected",
                         [c[1:] for c in CONVENTIONS], ids=[c[0] for c in CONVENTIONS])
def test_entry_receives_by_convention(probe, kind, flags, args, kwargs, expected):
    function = probe.make(kind, flags=flag_word(probe, flags), defining_class=DefiningClass)
    before = probe.entry_calls()
    report = function(*args, **kwargs)
    assert probe.entry_calls() == before + 1
    assert same(report, resolve(expected, function, probe)), report


def test_defining_class_left_empty_reaches_the_entry_as_null(probe):
    function = probe.make("defining_class")
    assert same(function(), resolve(("defining_class", SELF, NULL, (), NULL, ()), function, probe))


def test_varargs_keywords_gets_the_keyword_dict_unchanged(probe):
    function = probe.make("varargs_keywords")
    for kwargs in ({}, {"k": 1}):
        report = probe.call(function, (1,), kwargs)
        assert report[3] is kwargs
    assert probe.call(function, (), None)[3] is probe.NULL


LONG_QUALNAME = "q" * 300

ERRORS = [
    # id, kind, flag names, args, kwargs, type, message
    ("noargs given one", "noargs", (), (1,), {}, TypeError,
     "noargs() takes no arguments (1 given)"),
    ("noargs keywords", "noargs", (), (), {"k": 1}, TypeError,
     "noargs() takes no keyword arguments"),
    ("one_arg given none", "one_arg", (), (), {}, TypeError,
     "one_arg() takes exactly one argument (0 given)"),
    ("one_arg given two", "one_arg", (), (1, 2), {}, TypeError,
     "one_arg() takes exactly one argument (2 given)"),
    ("one_arg keywords", "one_arg", (), (1,), {"k": 1}, TypeError,
     "one_arg() takes no keyword arguments"),
    ("rf noargs no receiver", "noargs", (RF,), (), {}, TypeError, "noargs() needs an argument"),
    ("rf noargs receiver checked before keywords", "noargs", (RF,), (), {"k": 1}, TypeError,
     "noargs() needs an argument"),
    ("rf noargs one after the receiver", "noargs", (RF,), (RECV, 1), {}, TypeError,
     "noargs() takes no arguments (1 given)"),
    ("rf one_arg only the receiver", "one_arg", (RF,), (RECV,), {}, TypeError,
     "one_arg() takes exactly one argument (0 given)"),
    ("rf fastcall no receiver", "fastcall_keywords", (RF,), (), {"k": 1}, TypeError,
     "fastcall_keywords() needs an argument"),
    ("rf defining_class no receiver", "defining_class", (RF,), (), {}, TypeError,
     "defining_class() needs an argument"),
    ("rf varargs_keywords no receiver", "varargs_keywords", (RF,), (), {}, TypeError,
     "unbound method probe.varargs_keywords() needs an argument"),
    ("rf varargs_keywords keywords only", "varargs_keywords", (RF,), (), {"k": 1}, TypeError,
     "unbound method probe.varargs_keywords() needs an argument"),
    ("name cut at 200", "long_name", (), (1,), {}, TypeError,
     "n" * 200 + "() takes no arguments (1 given)"),
    ("flags 0x1 keywords", "retag_varargs", (), (1,), {"k": 1}, TypeError,
     "retag_varargs() takes no keyword arguments"),
    ("flags 0x4 given one", "retag_noargs", (), (1,), {}, TypeError,
     "retag_noargs() takes no arguments (1 given)"),
    ("flags 0x4 keywords", "retag_noargs", (), (), {"k": 1}, TypeError,
     "retag_noargs() takes no keyword arguments"),
    ("flags 0x8 given none", "retag_one_arg", (), (), {}, TypeError,
     "retag_one_arg() takes exactly one argument (0 given)"),
    ("flags 0x8 given two", "retag_one_arg", (), (1, 2), {}, TypeError,
     "retag_one_arg() takes exactly one argument (2 given)"),
    ("flags 0x8 keywords", "retag_one_arg", (), (1,), {"k": 1}, TypeError,
     "retag_one_arg() takes no keyword arguments"),
    ("rf flags 0x8 no receiver", "retag_one_arg", (RF,), (), {}, TypeError,
     "unbound method probe.retag_one_arg() needs an argument"),
]


@pytest.mark.parametrize("kind, flags, args, kwargs, error, message",
                         [c[1:] for c in ERRORS], ids=[c[0] for c in ERRORS])
def test_call_errors(probe, kind, flags, args, kwargs, error, message):
    function = probe.make(kind, flags=flag_word(probe, flags))
    before = probe.entry_calls()
    with pytest.raises(error) as info:
        function(*args, **kwargs)
    assert str(info.value) == message
    assert type(info.value) is error
    assert probe.entry_calls() == before


def test_unbound_message_cuts_the_qualified_name_at_200(probe):
    function = probe.make("varargs_keywords", flags=probe.RECEIVER_FIRST,
                          qualname=LONG_QUALNAME)
    with pytest.raises(TypeError) as info:
        function()
    assert str(info.value) == "unbound method %s() needs an argument" % ("q" * 200)


def test_bad_classic_flags_are_a_system_error(probe):
    function = probe.make("retag_bad")
    before = probe.entry_calls()
    with pytest.raises(SystemError, match="call flags"):
        function(1)
    assert probe.entry_calls() == before


@pytest.mark.parametrize("kind", ["varargs", "fastcall"])
def test_creation_refuses_unsupported_flags(probe, kind):
    with pytest.raises(SystemError, match="call flags"):
        probe.make(kind)


def test_failure_inside_the_entry_is_returned_unchanged(probe):
    function = probe.make("one_arg_raise")
    with pytest.raises(ValueError) as info:
        function(1)
    assert str(info.value) == "raised by the entry"
    assert info.value.__context__ is None and info.value.__cause__ is None


# ---- keyword dict to vector -------------------------------------------------------

def test_keywords_reach_the_entry_in_dict_order(probe):
    function = probe.make("fastcall_keywords")
    kwargs = {"a": 1, "b": 2, "c": 3}
    del kwargs["b"]
    kwargs["b"] = 4
    kwargs["ip"] = 5
    report = probe.call(function, (0,), kwargs)
    assert report[3:] == ((0,), ("a", "c", "b", "ip"), (1, 3, 4, 5))
    # A call written with keywords keeps the order it was written in.
    assert function(z=1, y=2, x=3)[4:] == (("z", "y", "x"), (1, 2, 3))


def test_empty_keyword_dict_is_like_none(probe):
    function = probe.make("fastcall_keywords")
    assert probe.call(function, (1,), {})[4] is probe.NULL
    assert probe.call(function, (1,), None)[4] is probe.NULL
    noargs = probe.make("noargs")
    assert probe.call(noargs, (), {}) == probe.call(noargs, (), None)


def test_text_subclass_keys_pass_as_they_are(probe):
    function = probe.make("fastcall_keywords")
    key = Key("k")
    report = probe.call(function, (), {key: 1, "plain": 2})
    assert report[4] == ("k", "plain") and report[4][0] is key


def fresh_key(kind, seed):
    """A key that only the test holds, so that its count moves with the call
    alone: small ints, one-byte bytes and short literal text are shared."""
    return {"int": lambda: int("10000%d" % seed),
            "text": lambda: "".join(["key", str(seed)]),
            "bytes": lambda: ("bytes%d" % seed).encode()}[kind]()


@pytest.mark.parametrize("kinds", [["int"], ["text", "int"], ["int", "text"],
                                   ["bytes", "text", "text"]],
                         ids=["int", "text then int", "int then text", "bytes first"])
def test_keys_that_are_not_text_stop_the_call(probe, kinds):
    function = probe.make("fastcall_keywords")
    keys = [fresh_key(kind, i) for i, kind in enumerate(kinds)]
    values = [object() for _ in keys]
    kwargs = dict(zip(keys, values))
    before_refs = [sys.getrefcount(v) for v in values] + [sys.getrefcount(k) for k in keys]
    before = probe.entry_calls()
    with pytest.raises(TypeError) as info:
        probe.call(function, (1,), kwargs)
    assert str(info.value) == "keywords must be strings"
    assert probe.entry_calls() == before
    del info
    after_refs = [sys.getrefcount(v) for v in values] + [sys.getrefcount(k) for k in keys]
    assert after_refs == before_refs


def test_a_keyword_call_leaves_no_reference_behind(probe):
    function = probe.make("noargs")  # refuses keywords after the vector is built
    key, value = Key("k"), object()
    refs = sys.getrefcount(key), sys.getrefcount(value)
    for _ in range(3):
        with pytest.raises(TypeError):
            probe.call(function, (), {key: value})
    assert (sys.getrefcount(key), sys.getrefcount(value)) == refs


# ---- binding --------------------------------------------------------------------

def test_probe_function_binds_in_a_class_body(probe):
    function = probe.make("fastcall_keywords")
    plain = probe.make("fastcall_keywords", flags=probe.RECEIVER_FIRST)
    holder = type("Holder", (), {"method": function, "rf_method": plain})
    assert holder.method is function
    obj = holder()
    bound = obj.method
    assert type(bound) is types.MethodType and bound is not obj.method
    assert bound.__func__ is function and bound.__self__ is obj
    # Without the receiver rule the instance is the first positional value...
    assert same(bound(1, k=2), ("fastcall_keywords", function, probe.NULL, (obj, 1), ("k",), (2,)))
    # ...with it, the instance becomes the receiver.
    assert same(obj.rf_method(1), ("fastcall_keywords", obj, probe.NULL, (1,), probe.NULL, ()))


# ---- the type -------------------------------------------------------------------

def test_the_type_cannot_be_instantiated(probe):
    function_type = type(probe.make("noargs"))
    assert function_type.__name__ == "compiled_function"
    assert function_type is not type(FibreSwitch.__dict__["__init__"])
    with pytest.raises(TypeError, match="compiled_function"):
        function_type()
    with pytest.raises(TypeError):
        object.__new__(function_type)
    subclass = type("Sub", (function_type,), {})
    with pytest.raises(TypeError):
        subclass()


# The type answers as the interpreter's own built-in function type does, with
# its own name in place of that one's.
BUILTIN_TYPE = types.BuiltinFunctionType


def as_builtin(text):
    return text.replace(BUILTIN_TYPE.__name__, "compiled_function")


def test_the_type_answers_as_a_built_in_type(probe):
    function_type = type(probe.make("noargs"))
    answers = {name: getattr(function_type, name)
               for name in ("__name__", "__qualname__", "__module__", "__doc__")}
    assert answers == {"__name__": "compiled_function", "__qualname__": "compiled_function",
                       "__module__": "builtins", "__doc__": None}
    assert repr(function_type) == "<class 'compiled_function'>"
    assert inspect.getmodule(function_type) is builtins

    def annotated(x: function_type) -> typing.Optional[function_type]:
        return x

    def builtin_annotated(x: BUILTIN_TYPE) -> typing.Optional[BUILTIN_TYPE]:
        return x

    assert str(inspect.signature(annotated)) == as_builtin(
        str(inspect.signature(builtin_annotated)))
    assert repr(typing.Optional[function_type]) == as_builtin(repr(typing.Optional[BUILTIN_TYPE]))
    assert repr(typing.List[function_type]) == as_builtin(repr(typing.List[BUILTIN_TYPE]))


def test_the_instances_keep_their_own_module_and_doc(probe):
    function = probe.make("noargs", module="the.module")
    function_type = type(function)
    assert (function.__module__, function.__doc__) == ("the.module", "noargs doc")
    function.__doc__ = "changed"
    function.__module__ = "elsewhere"
    assert (function.__module__, function.__doc__, function.func_doc) == (
        "elsewhere", "changed", "changed")
    assert (function_type.__module__, function_type.__doc__) == ("builtins", None)
    del function.__doc__
    assert function.__doc__ is None
    # The entry that answers __doc__ for instances checks what it is given.
    entry = function_type.__dict__["__doc__"]
    assert entry.__get__(None, function_type) is None
    for wrong in (entry.__get__, lambda obj: entry.__set__(obj, "x")):
        with pytest.raises(TypeError) as caught:
            wrong(1)
        assert str(caught.value) == ("descriptor '__doc__' for 'compiled_function' objects "
                                     "doesn't apply to a 'int' object")


TYPE_CHANGES = [
    "T.new_attribute = 1",
    "T.__name__ = 'renamed'",
    "T.__qualname__ = 'renamed'",
    "T.__module__ = 'elsewhere'",
    "T.__doc__ = 'text'",
    "T.__call__ = lambda *args: None",
    "T.__get__ = None",
    "T.__repr__ = object.__repr__",
    "setattr(T, 'other name', 1)",
    "del T.__call__",
    "del T.__doc__",
    "del T.__module__",
    "del T.__name__",
    "del T.__repr__",
    "del T.__reduce__",
    "del T.__dict__",
    "del T.missing",
]


@pytest.mark.parametrize("statement", TYPE_CHANGES)
def test_the_type_refuses_every_change(probe, statement):
    function = probe.make("noargs")
    function_type = type(function)
    with pytest.raises(TypeError) as builtin_error:
        exec(statement, {"T": BUILTIN_TYPE})
    before = dict(vars(function_type))
    with pytest.raises(TypeError) as caught:
        exec(statement, {"T": function_type})
    assert str(caught.value) == as_builtin(str(builtin_error.value))
    assert dict(vars(function_type)) == before
    assert callable(function) and same(function(), ("classic", function, probe.NULL))


TYPE_STATEMENTS = ["T.__call__ = None", "del T.__call__", "T.x = 1", "T.__name__ = 'n'"]


def test_the_module_type_answers_as_a_type(fresh):
    result = fresh("method_function.module_type_answers_as_a_type", TYPE_STATEMENTS)
    assert result.value == {
        "type": ["compiled_function", "compiled_function", "builtins", None],
        "function": ["__init__", "FibreSwitch.__init__",
                     "zarvin.command.connection.telnet.switch.fibre", None],
        "signature": "(x: compiled_function)", "optional": True, "getmodule": "builtins",
        "refused": ["T.__call__ = None", "del T.__call__", "T.x = 1", "T.__name__ = 'n'"],
        "callable": True, "wait_str": ".*#.*",
    }


def test_functions_leave_the_count_of_their_type_as_it_was(probe):
    """Making and dropping functions of every kind moves no count of the
    type: a reference taken per function and never given back would show
    here as one per function. (From 3.12 the static type is immortal and its
    count never moves.)"""
    function_type = type(probe.make("noargs"))
    kinds = ("noargs", "one_arg", "fastcall_keywords", "defining_class", "varargs_keywords")
    for _ in range(2):  # the first round may fill caches once
        gc.collect()
        before = sys.getrefcount(function_type)
        functions = [probe.make(kind) for kind in kinds for _ in range(200)]
        for function in functions[::50]:
            function.__name__, function.__doc__, function.__dict__, repr(function)
        del functions
        gc.collect()
    assert sys.getrefcount(function_type) == before


def test_weak_reference_is_cleared_when_the_function_goes(probe):
    fired = []
    function = probe.make("noargs")
    ref = weakref.ref(function, fired.append)
    assert ref() is function
    del function
    assert ref() is None
    assert fired == [ref]


def test_attributes_set_on_a_function_go_into_its_dict(probe):
    function = probe.make("noargs")
    function.tag = 1
    setattr(function, "other name", 2)
    assert function.__dict__ == {"tag": 1, "other name": 2}
    assert function.__dict__ is function.func_dict is vars(function)
    del function.tag
    assert function.__dict__ == {"other name": 2}
    with pytest.raises(AttributeError):
        function.tag
    # The type's own attributes are data descriptors: they never go to the dict.
    function.__name__ = "renamed"
    assert "__name__" not in function.__dict__


# ---- the coroutine marker -----------------------------------------------------------

def test_coroutine_flag_reports_the_asyncio_marker(probe):
    expected = getattr(asyncio.coroutines, "_is_coroutine", True)
    for names in ((COROUTINE,), (COROUTINE, RF), (COROUTINE, RF, CANCEL)):
        function = probe.make("noargs", flags=flag_word(probe, names))
        assert function._is_coroutine is expected
        assert function._is_coroutine is expected
    assert probe.make("noargs", flags=probe.RECEIVER_FIRST)._is_coroutine is False


@pytest.mark.parametrize("coroutines_module", ["without the marker", "failing to import"],
                         ids=["marker missing", "import fails"])
def test_coroutine_flag_without_the_marker_reports_true(fresh, test_modules_dir,
                                                         coroutines_module):
    value = fresh("method_function.coroutine_flag_without_the_marker", coroutines_module,
                  setup=()).value
    assert value == [True, True, True]


# ---- fast_call's shortcuts ---------------------------------------------------------

FAST_CALLS = [
    # id, kind, flag names, args, expected report or (error type, message)
    ("noargs direct", "noargs", (), (), ("classic", SELF, NULL)),
    ("one_arg direct", "one_arg", (), (7,), ("classic", SELF, 7)),
    # The direct entry call hands over m_self: the receiver rule is the
    # adapters' and the call slot's.
    ("noargs direct ignores the receiver rule", "noargs", (RF,), (), ("classic", SELF, NULL)),
    ("one_arg given none goes to the adapter", "one_arg", (), (),
     (TypeError, "one_arg() takes exactly one argument (0 given)")),
    ("noargs given one goes to the adapter", "noargs", (), (1,),
     (TypeError, "noargs() takes no arguments (1 given)")),
    ("fastcall adapter", "fastcall_keywords", (), (1, 2),
     ("fastcall_keywords", SELF, NULL, (1, 2), NULL, ())),
    ("fastcall adapter, receiver first", "fastcall_keywords", (RF,), (RECV, 2),
     ("fastcall_keywords", RECV, NULL, (2,), NULL, ())),
    ("no adapter: call slot", "varargs_keywords", (), (1,), ("varargs_keywords", SELF, (1,), NULL)),
    ("noargs entry returns NULL alone", "noargs_null", (), (),
     (SystemError, "NULL result without error in PyObject_Call")),
    ("one_arg entry returns NULL alone", "one_arg_null", (), (1,),
     (SystemError, "NULL result without error in PyObject_Call")),
    ("adapter entry returns NULL alone", "fastcall_null", (), (),
     (SystemError, "NULL result without error in PyObject_Call")),
]


@pytest.mark.parametrize("kind, flags, args, expected",
                         [c[1:] for c in FAST_CALLS], ids=[c[0] for c in FAST_CALLS])
def test_fast_call(probe, kind, flags, args, expected):
    function = probe.make(kind, flags=flag_word(probe, flags))
    if isinstance(expected[0], type):
        error, message = expected
        with pytest.raises(error) as info:
            probe.fast_call(function, *args)
        assert type(info.value) is error and str(info.value) == message
    else:
        assert same(probe.fast_call(function, *args), resolve(expected, function, probe))


def test_fast_call_of_other_callables(probe):
    assert probe.fast_call(len, [1, 2]) == 2
    assert probe.fast_call(str.upper, "a") == "A"
    # Built-in functions and method descriptors of every convention take the
    # array as it is, and report their own argument errors.
    assert probe.fast_call(divmod, 7, 2) == (3, 1)
    assert probe.fast_call(str.replace, "a-b", "-", "+") == "a+b"
    assert probe.fast_call(dict.get, {"k": 1}, "k") == 1
    with pytest.raises(TypeError, match="takes no arguments"):
        probe.fast_call(str.upper, "a", "b")
    with pytest.raises(TypeError, match="needs an argument"):
        probe.fast_call(str.replace)
    assert probe.fast_call(lambda a, b: (b, a), 1, 2) == (2, 1)
    assert probe.fast_call(dict) == {}
    # The probe's copy of the type is not the module's: the general way, a
    # tuple and the call slot, reaches the constructor's entry.
    with pytest.raises(TypeError) as info:
        probe.fast_call(FibreSwitch.__dict__["__init__"])
    assert str(info.value) == "__init__() takes exactly 4 positional arguments (0 given)"
