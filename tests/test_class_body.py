"""The module body: the sibling imports and the class statement of FibreSwitch.

Every case runs in a fresh interpreter with stand-in siblings, since the
module builds its class once per process.
"""
import re
import textwrap

import pytest

from fresh_helpers import EXEC_NAME, FIBRE, TRACEBACK_FILE

# Classes the stand-in siblings are made of; each case picks its own.
CLASSES = """
log = []

class RecordingNamespace(dict):
    def __init__(self):
        super().__init__()
        self.stores = []
    def __setitem__(self, key, value):
        self.stores.append(key)
        super().__setitem__(key, value)

class RecordingMeta(type):
    @classmethod
    def __prepare__(mcs, *args, **kwargs):
        ns = RecordingNamespace()
        if args and args[0] == "FibreSwitch":
            log.append(("prepare", args, kwargs, ns))
        return ns
    def __new__(mcs, *args, **kwargs):
        if args[0] == "FibreSwitch":
            log.append(("call", args, kwargs))
        return super().__new__(mcs, *args, **kwargs)

class MappingNamespace:
    # A mapping that is no dictionary at all.
    def __init__(self):
        self.items = {}
        self.stores = []
    def __setitem__(self, key, value):
        self.stores.append(key)
        self.items[key] = value
    def __getitem__(self, key):
        return self.items[key]

class MappingMeta(type):
    @classmethod
    def __prepare__(mcs, name, bases, **kwargs):
        ns = MappingNamespace()
        log.append(ns)
        return ns
    def __new__(mcs, name, bases, ns, **kwargs):
        return super().__new__(mcs, name, bases, dict(ns.items))

class Substitute:
    # A SwitchBase that is no class: it stands for the bases it names.
    def __init__(self, entries):
        self.entries = entries
    def __mro_entries__(self, bases):
        log.append(("mro_entries", bases))
        if isinstance(self.entries, BaseException):
            raise self.entries
        return self.entries

class M1(type):
    pass

class M2(type):
    pass

class SubM1(M1):
    pass

class A1(RecordingSwitchBase, metaclass=M1):
    pass

class A2(metaclass=M2):
    pass

class SubA1(metaclass=SubM1):
    pass
"""


def siblings(switch_setup):
    return CLASSES + "\n" + textwrap.dedent(switch_setup)


# A switch module whose read of SwitchBase fails with no AttributeError.
SWITCH_BASE_READ_RAISES = """
        def _getattr(name):
            if name == "SwitchBase":
                raise LookupError("not this one")
            raise AttributeError(name)
        install_module(SWITCH, __getattr__=_getattr)
        install_module(ENUM, CommandType=StandInCommandType)
"""

FAILURES = [
    ("missing-SwitchBase", """
        install_module(SWITCH)
        install_module(ENUM, CommandType=StandInCommandType)
     """, "ImportError", re.escape("cannot import name SwitchBase"), 11, []),
    ("SwitchBase-read-raises-other-error", SWITCH_BASE_READ_RAISES,
     "ImportError", re.escape("cannot import name SwitchBase"), 11, []),
    ("switch-module-import-fails", """
        sys.modules[SWITCH] = None
        install_module(ENUM, CommandType=StandInCommandType)
     """, "ModuleNotFoundError", re.escape("import of %s halted; None in sys.modules"
                                           % "zarvin.command.connection.telnet.switch.switch"),
     11, []),
    ("missing-CommandType", """
        install_module(SWITCH, SwitchBase=RecordingSwitchBase)
        install_module(ENUM)
     """, "ImportError", re.escape("cannot import name CommandType"), 12, ["SwitchBase"]),
    ("missing-FIBRE_SWITCH", """
        class NoMember(type):
            def __getattr__(cls, name):
                raise AttributeError("CommandType has no %s here" % name)
        standard_siblings(command_type=NoMember("CommandType", (), {}))
     """, "AttributeError", re.escape("CommandType has no FIBRE_SWITCH here"), 16,
     ["SwitchBase", "CommandType"]),
    ("mro_entries-returns-list", """
        standard_siblings(switch_base=Substitute([RecordingSwitchBase]))
     """, "TypeError", re.escape("__mro_entries__ must return a tuple"), 15,
     ["SwitchBase", "CommandType"]),
    ("mro_entries-raises", """
        standard_siblings(switch_base=Substitute(OverflowError("no entries")))
     """, "OverflowError", re.escape("no entries"), 15, ["SwitchBase", "CommandType"]),
    ("metaclass-conflict", """
        standard_siblings(switch_base=Substitute((A1, A2)))
     """, "TypeError", re.escape(
        "metaclass conflict: the metaclass of a derived class must be a (non-strict) subclass "
        "of the metaclasses of all its bases"), 15, ["SwitchBase", "CommandType"]),
    ("prepare-raises", """
        class Meta(type):
            @classmethod
            def __prepare__(mcs, name, bases, **kwargs):
                raise RuntimeError("no namespace for %s" % name)
        standard_siblings(switch_base=Meta("SwitchBase", (RecordingSwitchBase,), {}))
     """, "RuntimeError", re.escape("no namespace for FibreSwitch"), 15,
     ["SwitchBase", "CommandType"]),
    ("prepare-returns-None", """
        class Meta(type):
            @classmethod
            def __prepare__(mcs, name, bases, **kwargs):
                return None
        standard_siblings(switch_base=Meta("SwitchBase", (RecordingSwitchBase,), {}))
     """, "TypeError", re.escape("'NoneType' object does not support item assignment"), 15,
     ["SwitchBase", "CommandType"]),
    ("non-dict-namespace-and-replaced-base", """
        class B(RecordingSwitchBase, metaclass=MappingMeta):
            pass
        standard_siblings(switch_base=Substitute((B,)))
     """, "SystemError", ".*bad argument to internal function", 15,
     ["SwitchBase", "CommandType"]),
    # A lookup error other than AttributeError is the lookup's failure, not
    # the attribute's absence: the base's __mro_entries__, the metaclass's
    # __prepare__.
    ("base-lookup-raises-LookupError", """
        class Opaque:
            def __getattribute__(self, name):
                raise LookupError("no %s here" % name)
        standard_siblings(switch_base=Opaque())
     """, "LookupError", re.escape("no __mro_entries__ here"), 15, ["SwitchBase", "CommandType"]),
    ("metaclass-lookup-raises-LookupError", """
        class MetaMeta(type):
            def __getattribute__(cls, name):
                if name == "__prepare__":
                    raise LookupError("no %s here" % name)
                return type.__getattribute__(cls, name)
        class Meta(type, metaclass=MetaMeta):
            pass
        standard_siblings(switch_base=Meta("SwitchBase", (RecordingSwitchBase,), {}))
     """, "LookupError", re.escape("no __prepare__ here"), 15, ["SwitchBase", "CommandType"]),
    ("metaclass-raises", """
        class Meta(type):
            def __new__(mcs, name, bases, ns, **kwargs):
                if name == "FibreSwitch":
                    raise ValueError("refused %s" % sorted(ns))
                return super().__new__(mcs, name, bases, ns)
        standard_siblings(switch_base=Meta("SwitchBase", (RecordingSwitchBase,), {}))
     """, "ValueError",
     re.escape("refused ['__init__', '__module__', '__qualname__', 'command_type']"), 15,
     ["SwitchBase", "CommandType"]),
]


@pytest.mark.parametrize("setup, error_type, message, line, stored",
                         [case[1:] for case in FAILURES], ids=[case[0] for case in FAILURES])
def test_failing_body_reports_its_line(fresh, setup, error_type, message, line, stored):
    result = fresh("""
        module, error = load_by_hand()
        emit({"error": error, "stored": body_globals(module)})
    """, siblings=siblings(setup))
    error = result.value["error"]
    assert error["type"] == error_type
    assert re.fullmatch(message, error["message"]), error["message"]
    assert error["entries"] == [[TRACEBACK_FILE, line, EXEC_NAME]]
    # What the body stored before the failure stays; FibreSwitch never arrives.
    assert result.value["stored"] == stored


def test_other_error_of_the_attribute_read_is_replaced(fresh):
    result = fresh("""
        try:
            import_fibre()
        except ImportError as exc:
            emit({"message": str(exc), "context": repr(exc.__context__),
                  "cause": repr(exc.__cause__), "entries": entries(exc)})
    """, siblings=SWITCH_BASE_READ_RAISES)
    assert result.value == {"message": "cannot import name SwitchBase", "context": "None",
                            "cause": "None", "entries": [[TRACEBACK_FILE, 11, EXEC_NAME]]}


def test_plain_import_builds_the_class(fresh):
    result = fresh("""
        m = import_fibre()
        F = m.FibreSwitch
        emit({
            "name": F.__name__, "qualname": F.__qualname__, "module": F.__module__,
            "bases": F.__bases__ == (RecordingSwitchBase,),
            "metaclass": type(F) is type(RecordingSwitchBase),
            "command_type": F.__dict__["command_type"] is StandInCommandType.FIBRE_SWITCH,
            "orig_bases": "__orig_bases__" in F.__dict__, "doc": F.__dict__.get("__doc__"),
            "globals": [m.SwitchBase is RecordingSwitchBase, m.CommandType is StandInCommandType,
                        m.FibreSwitch is F],
            "own": sorted(k for k in F.__dict__ if k not in ("__dict__", "__weakref__")),
        })
    """)
    assert result.value == {
        "name": "FibreSwitch", "qualname": "FibreSwitch", "module": FIBRE,
        "bases": True, "metaclass": True, "command_type": True, "orig_bases": False,
        "doc": None, "globals": [True, True, True],
        # type() itself adds __doc__ = None: the namespace brought no docstring.
        "own": ["__doc__", "__init__", "__module__", "command_type"],
    }


def test_prepare_sees_the_class_statement(fresh):
    result = fresh("""
        m = import_fibre()
        F = m.FibreSwitch
        (kind1, pargs, pkwargs, ns), (kind2, cargs, ckwargs) = log
        emit({
            "order": [kind1, kind2], "type": type(F) is RecordingMeta,
            "prepare": [len(pargs), pargs[0], pargs[1] == (m.SwitchBase,), pkwargs],
            "call": [len(cargs), cargs[0], cargs[1] is pargs[1], cargs[2] is ns, ckwargs],
            "stores": ns.stores,
            "values": [ns["__module__"], ns["__qualname__"],
                       ns["command_type"] is StandInCommandType.FIBRE_SWITCH,
                       ns["__init__"] is F.__dict__["__init__"]],
        })
    """, siblings=siblings(
        'standard_siblings(switch_base=RecordingMeta("SwitchBase", (RecordingSwitchBase,), {}))'))
    assert result.value == {
        "order": ["prepare", "call"], "type": True,
        "prepare": [2, "FibreSwitch", True, {}],
        "call": [3, "FibreSwitch", True, True, {}],
        "stores": ["__module__", "__qualname__", "command_type", "__init__"],
        "values": [FIBRE, "FibreSwitch", True, True],
    }


def test_mapping_that_is_no_dict_gets_every_store(fresh):
    result = fresh("""
        m = import_fibre()
        F = m.FibreSwitch
        ns, = log
        emit({"stores": ns.stores, "type": type(F) is MappingMeta,
              "command_type": F.command_type is StandInCommandType.FIBRE_SWITCH,
              "wait_str": F("10.0.0.1", "admin", "secret", model="PPS").wait_str})
    """, siblings=siblings("""
        class B(RecordingSwitchBase, metaclass=MappingMeta):
            pass
        del log[:]
        standard_siblings(switch_base=B)
    """))
    assert result.value == {
        "stores": ["__module__", "__qualname__", "command_type", "__init__"], "type": True,
        "command_type": True, "wait_str": ".*#.*"}


def test_mro_entries_substitute_base(fresh):
    result = fresh("""
        m = import_fibre()
        F = m.FibreSwitch
        entries_call, prepare, call = log
        sw = F("10.0.0.1", "admin", "secret", model="PPS")
        emit({
            "mro_entries_arg": entries_call[1] == (m.SwitchBase,),
            "bases": F.__bases__ == (Base,), "metaclass": type(F) is Meta,
            "orig_bases": F.__dict__["__orig_bases__"] == (m.SwitchBase,),
            "prepare": [prepare[1], prepare[2] == (Base,), prepare[3]],
            "call": [call[1], call[2] is prepare[2], call[3], call[4]],
            "constructed": [calls[-1]["args"], sw.wait_str],
        })
    """, siblings=siblings("""
        class Meta(type):
            @classmethod
            def __prepare__(mcs, name, bases, **kwargs):
                if name == "FibreSwitch":
                    log.append(("prepare", name, bases, kwargs))
                return {}
            def __new__(mcs, name, bases, ns, **kwargs):
                if name == "FibreSwitch":
                    log.append(("call", name, bases, list(ns), kwargs))
                return super().__new__(mcs, name, bases, ns)
        class Base(RecordingSwitchBase, metaclass=Meta):
            pass
        standard_siblings(switch_base=Substitute((Base,)))
    """))
    assert result.value == {
        "mro_entries_arg": True, "bases": True, "metaclass": True, "orig_bases": True,
        "prepare": ["FibreSwitch", True, {}],
        "call": ["FibreSwitch", True,
                 ["__module__", "__qualname__", "__orig_bases__", "command_type", "__init__"], {}],
        "constructed": [["10.0.0.1", "admin", "secret"], ".*#.*"],
    }


def test_mro_entries_empty_tuple_leaves_type_as_metaclass(fresh):
    result = fresh("""
        m = import_fibre()
        F = m.FibreSwitch
        emit({"metaclass": type(F) is type, "bases": F.__bases__ == (object,),
              "orig_bases": F.__dict__["__orig_bases__"] == (m.SwitchBase,),
              "keys": [k for k in F.__dict__ if not k.startswith("__") or k == "__orig_bases__"]})
    """, siblings=siblings("standard_siblings(switch_base=Substitute(()))"))
    assert result.value == {"metaclass": True, "bases": True, "orig_bases": True,
                            "keys": ["__orig_bases__", "command_type"]}


@pytest.mark.parametrize("bases", ["(A1, SubA1)", "(SubA1, A1)"])
def test_most_derived_metaclass_wins(fresh, bases):
    result = fresh("""
        m = import_fibre()
        F = m.FibreSwitch
        emit({"metaclass": type(F).__name__, "bases": [b.__name__ for b in F.__bases__]})
    """, siblings=siblings("standard_siblings(switch_base=Substitute(%s))" % bases))
    assert result.value == {"metaclass": "SubM1",
                            "bases": [b.strip() for b in bases.strip("()").split(",")]}


def test_registry_entry_stands_in_for_a_missing_attribute(fresh):
    result = fresh("""
        m = import_fibre()
        F = m.FibreSwitch
        emit({"switch_base": m.SwitchBase is sys.modules[SWITCH + ".SwitchBase"],
              "bases": F.__bases__ == (RecordingSwitchBase,),
              "orig_bases": F.__orig_bases__ == (m.SwitchBase,)})
    """, siblings="""
        install_module(SWITCH)
        install_module(SWITCH + ".SwitchBase", __mro_entries__=lambda bases: (RecordingSwitchBase,))
        install_module(ENUM, CommandType=StandInCommandType)
    """)
    assert result.value == {"switch_base": True, "bases": True, "orig_bases": True}


def test_real_siblings_give_the_package_class():
    """The installed package's own siblings, in this process."""
    from zarvin.command.connection.telnet.switch import fibre
    from zarvin.command.connection.telnet.switch.switch import SwitchBase
    from zarvin.config.enum import CommandType

    assert fibre.FibreSwitch.__bases__ == (SwitchBase,)
    assert type(fibre.FibreSwitch) is type
    assert fibre.FibreSwitch.command_type is CommandType.FIBRE_SWITCH
    assert fibre.SwitchBase is SwitchBase and fibre.CommandType is CommandType
