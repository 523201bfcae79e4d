"""The function attributes of FibreSwitch.__init__, its __reduce__ and repr.

The class, and with it its one function object, is built once per process,
so every case that changes an attribute runs in a fresh interpreter. Cases
that only read run here against the installed package.
"""
import re
import sys

import pytest

import zarvin.command.connection.telnet.switch.fibre as fibre
from zarvin.command.connection.telnet.switch.fibre import FibreSwitch

from scenarios import ADDRESS, FIBRE

CODE_FILE = "src\\zarvin\\command\\connection\\telnet\\switch\\fibre.py"

DEFAULTS_WARNING = ["RuntimeWarning",
                    "changes to compiled_function's __defaults__ will not currently affect the "
                    "values used in function calls", "<case>"]
KWDEFAULTS_WARNING = ["RuntimeWarning",
                      "changes to compiled_function's __kwdefaults__ will not currently affect "
                      "the values used in function calls", "<case>"]


def init():
    return FibreSwitch.__dict__["__init__"]


# ---- what a read gives, in this process -------------------------------------

@pytest.mark.parametrize("name, expected", [
    ("__name__", "__init__"),
    ("func_name", "__init__"),
    ("__qualname__", "FibreSwitch.__init__"),
    ("__module__", FIBRE),
    ("__doc__", None),
    ("func_doc", None),
    ("__closure__", None),
    ("func_closure", None),
    ("__defaults__", None),
    ("func_defaults", None),
    ("__kwdefaults__", None),
])
def test_plain_values(name, expected):
    value = getattr(init(), name)
    assert value == expected
    assert type(value) is type(expected)


@pytest.mark.parametrize("alias, name", [
    ("func_doc", "__doc__"), ("func_name", "__name__"), ("func_dict", "__dict__"),
    ("func_globals", "__globals__"), ("func_closure", "__closure__"),
    ("func_code", "__code__"), ("func_defaults", "__defaults__"),
])
def test_func_alias_reads_the_same_object(alias, name):
    f = init()
    assert getattr(f, alias) is getattr(f, name)


def test_name_is_interned_text():
    import sys
    name = init().__name__
    assert name is sys.intern("__init__")
    assert init().__name__ is name


def test_globals_is_the_module_dictionary():
    f = init()
    assert f.__globals__ is vars(fibre)
    assert f.__globals__["FibreSwitch"] is FibreSwitch


def test_dict_is_one_dict_on_every_read():
    f = init()
    first = f.__dict__
    assert type(first) is dict
    assert f.__dict__ is first and f.func_dict is first


def test_is_coroutine_is_false_on_every_read():
    f = init()
    assert f._is_coroutine is False
    assert f._is_coroutine is False


def test_code_object_describes_the_constructor():
    code = init().__code__
    assert code is init().func_code
    assert code.co_name == "__init__"
    assert code.co_filename == CODE_FILE
    assert "\\\\" not in code.co_filename
    assert code.co_firstlineno == 18
    assert code.co_argcount == 4
    if sys.version_info >= (3, 8):
        assert code.co_posonlyargcount == 0
    else:
        # Positional-only parameters (PEP 570) and their count came with 3.8.
        assert not hasattr(code, "co_posonlyargcount")
    assert code.co_kwonlyargcount == 0
    assert code.co_nlocals == 6
    assert code.co_varnames == ("self", "ip", "username", "password", "kwargs", "wait_str_map")
    assert code.co_flags & 0x8, "CO_VARKEYWORDS: the constructor takes **kwargs"
    assert not code.co_flags & 0x4, "no *args"
    assert code.co_freevars == () and code.co_cellvars == ()


def test_code_object_flags_and_qualified_name_are_a_methods():
    code = init().__code__
    # CO_OPTIMIZED | CO_NEWLOCALS | CO_VARKEYWORDS, and CO_NOFREE where the
    # interpreter still sets it (before 3.10), as for the plain twin's.
    assert code.co_flags & ~0x40 == 0x0B
    if sys.version_info >= (3, 11):
        assert code.co_qualname == "FibreSwitch.__init__"


# A Python function made from the constructor's code object, the way
# decorators and tracers copy a function, does what the constructor does,
# as the same idiom on the plain class's __init__ does.
def test_a_function_made_from_the_code_object_runs_the_constructor(fresh):
    results = fresh("function_attributes.function_from_code").value
    assert results["compiled"][:6] == [None, ".*#.*", ["a", "u", "p"], {"model": "PPS"},
                                       ".*#.*", "TypeError"]
    assert results["compiled"][7] == 18
    assert results["compiled"] == results["plain"][:7] + [18]


# The first read of __code__ compiles the constructor's source. Up to 3.11
# the compiler counts its nesting on from the thread's depth: at the bottom
# of a stack that ran into the recursion limit, where a plain function's
# code is simply there, the compile must still succeed, and the limit be
# the one set before.
@pytest.mark.parametrize("limit", [1000, 150])
def test_first_code_read_deep_in_the_stack_gives_the_code(fresh, limit):
    result = fresh("function_attributes.first_code_read_deep_in_the_stack", limit).value
    assert result == {"plain": "code", "compiled": "code", "limit": limit, "again": 18}


# The compile runs code that may read __code__ itself: the first code object
# stored stays, every reader gets it, and the function and the module's field
# hold it once each, as an object with two holders is held; a second one is
# let go. The test-only module's watcher reads from 3.12.
@pytest.mark.parametrize("reentrant", [False, True], ids=["alone", "read-inside-the-compile"])
def test_first_code_read_stores_one_code_object(fresh, request, reentrant):
    if reentrant and sys.version_info >= (3, 12):
        request.getfixturevalue("test_modules_dir")
    result = fresh("function_attributes.first_code_read_references", reentrant).value
    expected = {"count": result["control"], "control": result["control"]}
    if reentrant:
        expected.update(inside=True, same=True)
    assert result == expected


@pytest.mark.parametrize("args", [(), (1, 2), (None,)])
def test_reduce_gives_the_qualified_name_whatever_the_arguments(args):
    f = init()
    result = f.__reduce__(*args)
    assert result == "FibreSwitch.__init__"
    assert result is f.__qualname__


def test_reduce_refuses_keywords():
    with pytest.raises(TypeError, match=r"__reduce__\(\) takes no keyword arguments"):
        init().__reduce__(protocol=2)


def test_repr_names_the_kind_the_qualified_name_and_the_address():
    f = init()
    text = repr(f)
    match = re.fullmatch(r"<compiled_function FibreSwitch\.__init__ at (%s)>" % ADDRESS, text)
    assert match, text
    assert int(match.group(1), 16) == id(f)
    assert str(f) == text


def test_the_type_cannot_be_called():
    with pytest.raises(TypeError, match="cannot create 'compiled_function' instances"):
        type(init())()


# ---- changes, each in a fresh interpreter -------------------------------------

# The child runs each case's statements (compiled as "<case>") with every
# warning recorded, then evaluates its expression in the same namespace.
def case(id, op, after, expected, error=None, warnings=()):
    return pytest.param(op, after, expected, error, list(warnings), id=id)


NAME_ERROR = ["TypeError", "__name__ must be set to a string object"]
QUALNAME_ERROR = ["TypeError", "__qualname__ must be set to a string object"]
NON_DICT = ["TypeError", "setting function's dictionary to a non-dict"]
DICT_DELETE = ["TypeError", "function's dictionary may not be deleted"]
DEFAULTS_ERROR = ["TypeError", "__defaults__ must be set to a tuple object"]
KWDEFAULTS_ERROR = ["TypeError", "__kwdefaults__ must be set to a dict object"]
ANNOTATIONS_ERROR = ["TypeError", "__annotations__ must be set to a dict object"]
DEFAULTS_AS_ERROR = DEFAULTS_WARNING[:2]
KWDEFAULTS_AS_ERROR = KWDEFAULTS_WARNING[:2]
BOTH_NAMES = "[f.__name__, f.func_name]"

CHANGES = [
    # __doc__ takes any object; deletion leaves None.
    case("doc-set-text", "f.__doc__ = 'Opens the switch.'", "[f.__doc__, f.func_doc]",
         ["Opens the switch.", "Opens the switch."]),
    case("doc-set-any-object", "f.func_doc = 42", "f.__doc__", 42),
    case("doc-delete", "f.__doc__ = 'x'\ndel f.func_doc", "[f.__doc__, f.func_doc]", [None, None]),
    case("doc-delete-unset", "del f.__doc__", "f.__doc__", None),
    # __name__ takes text only; deletion is refused with the same message.
    case("name-set-number", "f.__name__ = 1", BOTH_NAMES, ["__init__", "__init__"], NAME_ERROR),
    case("name-set-bytes", "f.__name__ = b'open'", BOTH_NAMES, ["__init__", "__init__"],
         NAME_ERROR),
    case("name-delete", "del f.__name__", BOTH_NAMES, ["__init__", "__init__"], NAME_ERROR),
    case("func_name-delete", "del f.func_name", BOTH_NAMES, ["__init__", "__init__"], NAME_ERROR),
    case("name-set-text", "f.func_name = 'open'", BOTH_NAMES, ["open", "open"]),
    case("name-set-text-subclass", "class Name(str): pass\nf.__name__ = Name('open')",
         "[type(f.__name__).__name__, f.__name__]", ["Name", "open"]),
    case("name-keeps-qualname", "f.__name__ = 'open'", "f.__qualname__", "FibreSwitch.__init__"),
    # __qualname__ likewise, and the repr and __reduce__ follow it.
    case("qualname-set-number", "f.__qualname__ = 1", "f.__qualname__", "FibreSwitch.__init__",
         QUALNAME_ERROR),
    case("qualname-delete", "del f.__qualname__", "f.__qualname__", "FibreSwitch.__init__",
         QUALNAME_ERROR),
    case("qualname-set-text", "f.__qualname__ = 'Switch.open'",
         "[f.__qualname__, f.__reduce__() is f.__qualname__, f.__name__,"
         " repr(f).startswith('<compiled_function Switch.open at 0x')]",
         ["Switch.open", True, "__init__", True]),
    # __dict__: replaced by dicts only, never deleted.
    case("dict-replace", "d = {'vendor': 'acme'}\nf.__dict__ = d",
         "[f.__dict__ is d, f.func_dict is d, f.vendor]", [True, True, "acme"]),
    case("func_dict-replace", "f.func_dict = {'a': 1}", "f.__dict__", {"a": 1}),
    case("dict-replace-subclass", "class D(dict): pass\nf.__dict__ = D(x=1)",
         "[type(f.__dict__).__name__, f.x]", ["D", 1]),
    case("dict-set-list", "f.tag = 1\nf.__dict__ = []", "f.__dict__", {"tag": 1}, NON_DICT),
    case("func_dict-set-list", "f.tag = 1\nf.func_dict = [('a', 1)]", "f.func_dict", {"tag": 1},
         NON_DICT),
    case("dict-set-none", "f.__dict__ = None", "f.__dict__", {}, NON_DICT),
    case("dict-delete", "f.tag = 1\ndel f.__dict__", "f.__dict__", {"tag": 1}, DICT_DELETE),
    case("func_dict-delete", "del f.func_dict", "f.__dict__", {}, DICT_DELETE),
    case("attribute-goes-to-dict", "f.tag = 't'", "[f.__dict__, f.func_dict is f.__dict__]",
         [{"tag": "t"}, True]),
    case("attribute-delete", "f.tag = 't'\ndel f.tag", "[f.__dict__, hasattr(f, 'tag')]",
         [{}, False]),
    # The attributes are data descriptors, __reduce__ a plain method.
    case("dict-key-does-not-shadow-attributes",
         "f.__dict__.update(__name__='shadow', __qualname__='shadow', __doc__='shadow')",
         "[f.__name__, f.__qualname__, f.__doc__]", ["__init__", "FibreSwitch.__init__", None]),
    case("dict-key-hides-reduce", "f.__dict__['__reduce__'] = lambda: 'hidden'",
         "f.__reduce__()", "hidden"),
    # __defaults__: tuples or None, each change announced by one warning.
    case("defaults-set-tuple", "d = ('secret',)\nf.__defaults__ = d",
         "[f.__defaults__ is d, f.func_defaults is d, f.__kwdefaults__]", [True, True, None],
         warnings=[DEFAULTS_WARNING]),
    case("func_defaults-set-tuple", "f.func_defaults = (1, 2)", "f.__defaults__ == (1, 2)", True,
         warnings=[DEFAULTS_WARNING]),
    case("defaults-set-tuple-subclass", "class T(tuple): pass\nf.__defaults__ = T((1,))",
         "type(f.__defaults__).__name__", "T", warnings=[DEFAULTS_WARNING]),
    case("defaults-set-list", "f.__defaults__ = ['secret']", "f.__defaults__", None,
         DEFAULTS_ERROR),
    case("defaults-set-list-keeps-value", "f.__defaults__ = (1,)\nf.func_defaults = [2]",
         "f.__defaults__ == (1,)", True, DEFAULTS_ERROR, [DEFAULTS_WARNING]),
    case("defaults-set-none", "f.__defaults__ = (1,)\nf.__defaults__ = None", "f.__defaults__",
         None, warnings=[DEFAULTS_WARNING] * 2),
    case("defaults-delete", "del f.__defaults__", "[f.__defaults__, f.func_defaults]",
         [None, None], warnings=[DEFAULTS_WARNING]),
    case("defaults-delete-after-set", "f.__defaults__ = (1,)\ndel f.func_defaults",
         "f.__defaults__", None, warnings=[DEFAULTS_WARNING] * 2),
    case("defaults-warning-as-error",
         "f.__defaults__ = (1,)\nwarnings.simplefilter('error', RuntimeWarning)\n"
         "f.__defaults__ = (2,)",
         "f.__defaults__ == (1,)", True, DEFAULTS_AS_ERROR, [DEFAULTS_WARNING]),
    case("defaults-delete-warning-as-error",
         "f.__defaults__ = (1,)\nwarnings.simplefilter('error', RuntimeWarning)\n"
         "del f.__defaults__",
         "f.__defaults__ == (1,)", True, DEFAULTS_AS_ERROR, [DEFAULTS_WARNING]),
    case("defaults-warning-as-error-unset",
         "warnings.simplefilter('error', RuntimeWarning)\nf.__defaults__ = (2,)",
         "f.__defaults__", None, DEFAULTS_AS_ERROR),
    # __kwdefaults__: dicts or None, with a warning of its own.
    case("kwdefaults-set-dict", "d = {'model': 'PPS'}\nf.__kwdefaults__ = d",
         "[f.__kwdefaults__ is d, f.__defaults__]", [True, None], warnings=[KWDEFAULTS_WARNING]),
    case("kwdefaults-set-none", "f.__kwdefaults__ = {}\nf.__kwdefaults__ = None",
         "f.__kwdefaults__", None, warnings=[KWDEFAULTS_WARNING] * 2),
    case("kwdefaults-set-tuple", "f.__kwdefaults__ = ('model',)", "f.__kwdefaults__", None,
         KWDEFAULTS_ERROR),
    case("kwdefaults-set-list-keeps-value",
         "d = {'a': 1}\nf.__kwdefaults__ = d\nf.__kwdefaults__ = [('a', 2)]",
         "f.__kwdefaults__ is d", True, KWDEFAULTS_ERROR, [KWDEFAULTS_WARNING]),
    case("kwdefaults-delete", "f.__kwdefaults__ = {'a': 1}\ndel f.__kwdefaults__",
         "f.__kwdefaults__", None, warnings=[KWDEFAULTS_WARNING] * 2),
    case("kwdefaults-warning-as-error",
         "d = {'a': 1}\nf.__kwdefaults__ = d\nwarnings.simplefilter('error', RuntimeWarning)\n"
         "f.__kwdefaults__ = {'b': 2}",
         "f.__kwdefaults__ is d", True, KWDEFAULTS_AS_ERROR, [KWDEFAULTS_WARNING]),
    case("kwdefaults-delete-warning-as-error",
         "d = {'a': 1}\nf.__kwdefaults__ = d\nwarnings.simplefilter('error', RuntimeWarning)\n"
         "del f.__kwdefaults__",
         "f.__kwdefaults__ is d", True, KWDEFAULTS_AS_ERROR, [KWDEFAULTS_WARNING]),
    # __annotations__: made on first read, emptied by None or deletion.
    case("annotations-first-read", "a = f.__annotations__\nb = f.__annotations__",
         "[a, a is b, type(a).__name__]", [{}, True, "dict"]),
    case("annotations-set-none", "a = f.__annotations__\nf.__annotations__ = None\n"
         "b = f.__annotations__", "[b, b is a, b is f.__annotations__]", [{}, False, True]),
    case("annotations-delete", "a = f.__annotations__\ndel f.__annotations__\n"
         "b = f.__annotations__", "[b, b is a, b is f.__annotations__]", [{}, False, True]),
    case("annotations-set-dict", "d = {'ip': str}\nf.__annotations__ = d",
         "[f.__annotations__ is d, f.__annotations__['ip'] is str]", [True, True]),
    case("annotations-set-list", "a = f.__annotations__\nf.__annotations__ = []",
         "f.__annotations__ is a", True, ANNOTATIONS_ERROR),
    case("annotations-set-tuple-unset", "f.__annotations__ = ()", "f.__annotations__", {},
         ANNOTATIONS_ERROR),
    # __module__ is a plain writable member.
    case("module-set-object", "f.__module__ = 42", "f.__module__", 42),
    case("module-set-none", "f.__module__ = None", "f.__module__", None),
    case("module-delete", "del f.__module__", "f.__module__", None),
    case("module-delete-twice", "del f.__module__\ndel f.__module__", "f.__module__", None),
    case("module-delete-then-set", "del f.__module__\nf.__module__ = 'elsewhere'",
         "f.__module__", "elsewhere"),
]


@pytest.mark.parametrize("op, after, expected, error, warnings", CHANGES)
def test_change(fresh, op, after, expected, error, warnings):
    result = fresh("function_attributes.change", op, after)
    assert result.value == {"error": error, "warnings": warnings, "after": expected}


READ_ONLY = {
    "__globals__": "f.__globals__ is m.__dict__",
    "func_globals": "f.func_globals is m.__dict__",
    "__closure__": "f.__closure__ is None",
    "func_closure": "f.func_closure is None",
    "__code__": "f.__code__ is f.func_code and f.__code__.co_name == '__init__'",
    "func_code": "f.func_code is f.__code__ and f.func_code.co_firstlineno == 18",
    "_is_coroutine": "f._is_coroutine is False",
}


@pytest.mark.parametrize("statement", ["f.%s = {}", "del f.%s"], ids=["set", "delete"])
@pytest.mark.parametrize("name", sorted(READ_ONLY))
def test_read_only(fresh, name, statement):
    result = fresh("function_attributes.change", statement % name, READ_ONLY[name])
    assert result.value == {
        "error": ["AttributeError",
                  "attribute '%s' of 'compiled_function' objects is not writable" % name],
        "warnings": [], "after": True,
    }


def test_changed_defaults_do_not_reach_calls(fresh):
    result = fresh("function_attributes.changed_defaults_do_not_reach_calls")
    assert result.value == {
        "args": ["192.0.2.1", "admin", "pw"], "kwargs": {}, "wait_str": ".*#.*",
        "short": "__init__() takes exactly 4 positional arguments (3 given)",
        # Introspection sees the new value even though calls do not.
        "signature": "(self, ip, username, password='from-defaults', **kwargs)",
    }


def test_is_coroutine_never_imports_asyncio(fresh):
    result = fresh("function_attributes.is_coroutine_without_asyncio")
    assert result.value == {"reads": [True, True], "loaded": False,
                            "asyncio": False, "inspect": False}


# ---- the attributes newer versions gave Python functions ------------------------

# __builtins__ (3.10), __type_params__ (3.12) and __annotate__ (3.14), and
# __annotations__ as __annotate__ makes it. Each operation runs on the
# constructor and on the plain class's __init__ (tests/plain_fibre.py), each
# in a namespace of its own, and must give the same: the value, or the same
# error and message with the type's name changed. On a version without an
# attribute both have none (or keep it in their __dict__ once set).
NEWER_ATTRIBUTES = [
    ("builtins-read", "", "f.__builtins__ is vars(builtins)"),
    ("builtins-set", "f.__builtins__ = {}", "f.__builtins__ is vars(builtins)"),
    ("builtins-delete", "del f.__builtins__", "f.__builtins__ is vars(builtins)"),
    ("type-params-read", "", "f.__type_params__"),
    ("type-params-set-tuple", "f.__type_params__ = (int,)", "f.__type_params__"),
    ("type-params-set-tuple-subclass", "f.__type_params__ = Pair((1, 2))",
     "[type(f.__type_params__).__name__, f.__type_params__]"),
    ("type-params-set-list", "f.__type_params__ = [int]", "f.__type_params__"),
    ("type-params-set-none", "f.__type_params__ = None", "f.__type_params__"),
    ("type-params-delete", "del f.__type_params__", "f.__type_params__"),
    ("annotate-read", "", "f.__annotate__"),
    ("annotate-set-none", "f.__annotate__ = None", "[f.__annotate__, f.__annotations__]"),
    ("annotate-set-non-callable", "f.__annotate__ = 42", "f.__annotations__"),
    ("annotate-delete", "del f.__annotate__", "f.__annotations__"),
    ("annotate-makes-annotations", "f.__annotate__ = make",
     "[f.__annotations__, f.__annotations__ is f.__annotations__, asked]"),
    ("annotate-replaces-read-annotations", "f.__annotations__\nf.__annotate__ = make",
     "[f.__annotations__, asked]"),
    ("annotate-gives-non-dict", "f.__annotate__ = lambda format: [format]", "f.__annotations__"),
    ("annotate-raises", "f.__annotate__ = lambda format: 1 / 0", "f.__annotations__"),
    ("annotations-set-drops-annotate", "f.__annotate__ = make\nf.__annotations__ = {'b': 2}",
     "[f.__annotate__, f.__annotations__, asked]"),
    ("annotations-delete-drops-annotate", "f.__annotate__ = make\ndel f.__annotations__",
     "[f.__annotate__, f.__annotations__, asked]"),
    ("annotate-then-none", "f.__annotate__ = make\nf.__annotate__ = None",
     "[f.__annotate__, f.__annotations__, asked]"),
    ("annotation-strings", "f.__annotate__ = make",
     "annotationlib.get_annotations(f, format=annotationlib.Format.STRING) "
     "if annotationlib else None"),
]

@pytest.mark.parametrize("op, after", [pytest.param(op, after, id=id)
                                       for id, op, after in NEWER_ATTRIBUTES])
def test_newer_attributes_behave_as_a_plain_function_s(fresh, op, after):
    result = fresh("function_attributes.newer_attribute", op, after)
    assert result.value["compiled"] == result.value["plain"]
