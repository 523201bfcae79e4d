"""Scenarios of tests/test_class_body.py: the module body, its sibling
imports and the class statement of FibreSwitch, each under siblings of its
own (the setups below)."""
import sys

from scenarios import (ENUM, SWITCH, RecordingSwitchBase, StandInCommandType, body_globals,
                       call_probe, calls, entries, import_fibre, install_module,
                       install_siblings, load_by_hand)

# What the metaclasses and substitutes below saw, in order.
log = []


# Classes the stand-in siblings are made of; each case picks its own.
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


class LoggingMeta(type):
    """Logs the preparation and the call of the FibreSwitch class statement."""

    @classmethod
    def __prepare__(mcs, name, bases, **kwargs):
        if name == "FibreSwitch":
            log.append(("prepare", name, bases, kwargs))
        return {}

    def __new__(mcs, name, bases, ns, **kwargs):
        if name == "FibreSwitch":
            log.append(("call", name, bases, list(ns), kwargs))
        return super().__new__(mcs, name, bases, ns)


class LoggedBase(RecordingSwitchBase, metaclass=LoggingMeta):
    """The base that a Substitute stands for."""


# ---- siblings under which the body fails ----------------------------------------

def switch_base_read_raises():
    """A switch module whose read of SwitchBase fails with no AttributeError."""
    def _getattr(name):
        if name == "SwitchBase":
            raise LookupError("not this one")
        raise AttributeError(name)
    install_module(SWITCH, __getattr__=_getattr)
    install_module(ENUM, CommandType=StandInCommandType)


def switch_module_import_fails():
    sys.modules[SWITCH] = None
    install_module(ENUM, CommandType=StandInCommandType)


def missing_command_type():
    install_module(SWITCH, SwitchBase=RecordingSwitchBase)
    install_module(ENUM)


def missing_fibre_switch_member():
    class NoMember(type):
        def __getattr__(cls, name):
            raise AttributeError("CommandType has no %s here" % name)
    install_siblings(command_type=NoMember("CommandType", (), {}))


def mro_entries_returns_list():
    install_siblings(switch_base=Substitute([RecordingSwitchBase]))


def mro_entries_raises():
    install_siblings(switch_base=Substitute(OverflowError("no entries")))


def metaclass_conflict():
    install_siblings(switch_base=Substitute((A1, A2)))


def prepare_raises():
    class Meta(type):
        @classmethod
        def __prepare__(mcs, name, bases, **kwargs):
            raise RuntimeError("no namespace for %s" % name)
    install_siblings(switch_base=Meta("SwitchBase", (RecordingSwitchBase,), {}))


def prepare_returns_none():
    class Meta(type):
        @classmethod
        def __prepare__(mcs, name, bases, **kwargs):
            return None
    install_siblings(switch_base=Meta("SwitchBase", (RecordingSwitchBase,), {}))


def non_dict_namespace_and_replaced_base():
    class B(RecordingSwitchBase, metaclass=MappingMeta):
        pass
    install_siblings(switch_base=Substitute((B,)))


# A lookup error other than AttributeError is the lookup's failure, not the
# attribute's absence: the base's __mro_entries__, the metaclass's
# __prepare__.
def base_lookup_raises_lookup_error():
    class Opaque:
        def __getattribute__(self, name):
            raise LookupError("no %s here" % name)
    install_siblings(switch_base=Opaque())


# A base whose attribute slot fails with no exception set (the test-only
# module's probe type): the lookup failed, and says so.
def base_lookup_fails_silently():
    install_siblings(switch_base=call_probe().SilentAttributes())


class PlainInstanceBase:
    """A class of nothing: an instance of it, as a base, has no
    __mro_entries__, and its class is the metaclass, which refuses the
    class statement's three arguments."""


def plain_instance_base():
    install_siblings(switch_base=PlainInstanceBase())


def metaclass_lookup_raises_lookup_error():
    class MetaMeta(type):
        def __getattribute__(cls, name):
            if name == "__prepare__":
                raise LookupError("no %s here" % name)
            return type.__getattribute__(cls, name)

    class Meta(type, metaclass=MetaMeta):
        pass
    install_siblings(switch_base=Meta("SwitchBase", (RecordingSwitchBase,), {}))


def metaclass_raises():
    class Meta(type):
        def __new__(mcs, name, bases, ns, **kwargs):
            if name == "FibreSwitch":
                raise ValueError("refused %s" % sorted(ns))
            return super().__new__(mcs, name, bases, ns)
    install_siblings(switch_base=Meta("SwitchBase", (RecordingSwitchBase,), {}))


# ---- siblings under which the body succeeds ----------------------------------------

def recording_meta_base():
    install_siblings(switch_base=RecordingMeta("SwitchBase", (RecordingSwitchBase,), {}))


def mapping_meta_base():
    class B(RecordingSwitchBase, metaclass=MappingMeta):
        pass
    # B's own class statement logged its namespace: only FibreSwitch's counts.
    del log[:]
    install_siblings(switch_base=B)


def substitute_for_logged_base():
    install_siblings(switch_base=Substitute((LoggedBase,)))


def substitute_for_no_base():
    install_siblings(switch_base=Substitute(()))


def registry_entry_for_switch_base():
    install_module(SWITCH)
    install_module(SWITCH + ".SwitchBase", __mro_entries__=lambda bases: (RecordingSwitchBase,))
    install_module(ENUM, CommandType=StandInCommandType)


# ---- the scenarios ----------------------------------------------------------------

def failing_body():
    module, error = load_by_hand()
    return {"error": error, "stored": body_globals(module)}


def replaced_error_of_the_attribute_read():
    try:
        import_fibre()
    except ImportError as exc:
        return {"message": str(exc), "context": repr(exc.__context__),
                "cause": repr(exc.__cause__), "entries": entries(exc)}
    # No ImportError: no result, which fails the test.
    return None


def plain_import():
    m = import_fibre()
    F = m.FibreSwitch
    return {
        "name": F.__name__, "qualname": F.__qualname__, "module": F.__module__,
        "bases": F.__bases__ == (RecordingSwitchBase,),
        "metaclass": type(F) is type(RecordingSwitchBase),
        "command_type": F.__dict__["command_type"] is StandInCommandType.FIBRE_SWITCH,
        "orig_bases": "__orig_bases__" in F.__dict__, "doc": F.__dict__.get("__doc__"),
        "globals": [m.SwitchBase is RecordingSwitchBase, m.CommandType is StandInCommandType,
                    m.FibreSwitch is F],
        "own": sorted(k for k in F.__dict__ if k not in ("__dict__", "__weakref__")),
    }


def prepare_sees_the_class_statement():
    m = import_fibre()
    F = m.FibreSwitch
    (kind1, pargs, pkwargs, ns), (kind2, cargs, ckwargs) = log
    return {
        "order": [kind1, kind2], "type": type(F) is RecordingMeta,
        "prepare": [len(pargs), pargs[0], pargs[1] == (m.SwitchBase,), pkwargs],
        "call": [len(cargs), cargs[0], cargs[1] is pargs[1], cargs[2] is ns, ckwargs],
        "stores": ns.stores,
        "values": [ns["__module__"], ns["__qualname__"],
                   ns["command_type"] is StandInCommandType.FIBRE_SWITCH,
                   ns["__init__"] is F.__dict__["__init__"]],
    }


def mapping_that_is_no_dict():
    m = import_fibre()
    F = m.FibreSwitch
    ns, = log
    return {"stores": ns.stores, "type": type(F) is MappingMeta,
            "command_type": F.command_type is StandInCommandType.FIBRE_SWITCH,
            "wait_str": F("10.0.0.1", "admin", "secret", model="PPS").wait_str}


def mro_entries_substitute_base():
    m = import_fibre()
    F = m.FibreSwitch
    entries_call, prepare, call = log
    sw = F("10.0.0.1", "admin", "secret", model="PPS")
    return {
        "mro_entries_arg": entries_call[1] == (m.SwitchBase,),
        "bases": F.__bases__ == (LoggedBase,), "metaclass": type(F) is LoggingMeta,
        "orig_bases": F.__dict__["__orig_bases__"] == (m.SwitchBase,),
        "prepare": [prepare[1], prepare[2] == (LoggedBase,), prepare[3]],
        "call": [call[1], call[2] is prepare[2], call[3], call[4]],
        "constructed": [calls[-1]["args"], sw.wait_str],
    }


def mro_entries_empty_tuple():
    m = import_fibre()
    F = m.FibreSwitch
    return {"metaclass": type(F) is type, "bases": F.__bases__ == (object,),
            "orig_bases": F.__dict__["__orig_bases__"] == (m.SwitchBase,),
            "keys": [k for k in F.__dict__ if not k.startswith("__") or k == "__orig_bases__"]}


def most_derived_metaclass(base_names):
    """The class built on a Substitute for the classes of this module named
    in `base_names`, in that order."""
    install_siblings(switch_base=Substitute(tuple(globals()[name] for name in base_names)))
    F = import_fibre().FibreSwitch
    return {"metaclass": type(F).__name__, "bases": [b.__name__ for b in F.__bases__]}


def registry_entry_stands_in():
    m = import_fibre()
    F = m.FibreSwitch
    return {"switch_base": m.SwitchBase is sys.modules[SWITCH + ".SwitchBase"],
            "bases": F.__bases__ == (RecordingSwitchBase,),
            "orig_bases": F.__orig_bases__ == (m.SwitchBase,)}
