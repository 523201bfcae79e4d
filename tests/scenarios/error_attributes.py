"""Scenarios of tests/test_error_attributes.py: what the module's errors tell
of their cause, against the plain class.

A sibling setup puts what a case needs into sys.modules; the case's actions
then make the compiled class and the plain one (tests/plain_fibre.py) meet
the same fault, and the scenario reports what each error carries.
"""
import builtins
import enum
import sys
import traceback

from scenarios import (ENUM, SWITCH, RecordingSwitchBase, StandInCommandType, import_fibre,
                       install_module, install_siblings, plain_fibre)

ABSENT = "<absent>"


def describe(exc):
    """The error's type, its cause attributes, and the suggestion a traceback
    would print for it (3.12+, where the traceback module makes them)."""
    found = {"type": type(exc).__name__}
    for name in ("name", "obj", "path", "name_from"):
        value = getattr(exc, name, ABSENT)
        if name == "obj" and value is not ABSENT and value is not None:
            value = ("class " + type.__getattribute__(value, "__name__")
                     if isinstance(value, type)
                     else "instance of " + type(value).__name__)
        found[name] = value
    if sys.version_info >= (3, 12):
        last = traceback.format_exception_only(type(exc), exc)[-1]
        found["suggestion"] = last.partition("Did you mean")[2].strip() or None
    return found


def outcome(action):
    try:
        action()
    except BaseException as exc:  # noqa: B902 - the error is the result
        return describe(exc)
    return None


# The sibling setups.
def switch_base_misnamed():
    install_module(SWITCH, SwitchBasis=RecordingSwitchBase)
    install_module(ENUM, CommandType=StandInCommandType)


def command_type_misnamed_in_a_file():
    install_module(SWITCH, SwitchBase=RecordingSwitchBase)
    install_module(ENUM, CommandTyp=StandInCommandType, __file__="/nowhere/enum.py")


def kinds_without_the_member():
    class Kinds(enum.Enum):
        FIBRE_SWITCHES = "fibre"
    install_siblings(command_type=Kinds)


def kinds_refusing_every_attribute():
    class Meta(type):
        def __getattribute__(cls, name):
            raise AttributeError("no such kind")

    class Kinds(metaclass=Meta):
        pass
    install_siblings(command_type=Kinds)


def kinds_naming_another_attribute():
    class Meta(type):
        def __getattribute__(cls, name):
            error = AttributeError("named")
            error.name = "other"
            raise error

    class Kinds(metaclass=Meta):
        pass
    install_siblings(command_type=Kinds)


class NoInit:
    def __getattribute__(self, name):
        raise AttributeError(name)


original_super = builtins.super


class NoInitSuper(original_super):
    def __new__(cls, *args):
        if len(args) == 2 and getattr(args[0], "__name__", "") == "FibreSwitch":
            return NoInit()
        return original_super.__new__(cls, *args)


def super_without_init():
    """The siblings, and a super whose object for FibreSwitch has no __init__."""
    install_siblings()
    builtins.super = NoInitSuper


class Refusing:
    def __init__(self, *args, **kwargs):
        pass

    def __setattr__(self, name, value):
        raise AttributeError("refused")


def refusing_base():
    """The siblings, with a SwitchBase that refuses every attribute store."""
    install_siblings(switch_base=Refusing)


# What each class is then asked to do: (compiled action, plain action), made
# after the siblings are in place.
def _the_imports():
    return import_fibre, plain_fibre


def _construction_missing_class():
    F = import_fibre().FibreSwitch
    P = plain_fibre()
    del vars(import_fibre())["FibreSwitch"]
    vars(import_fibre())["FibreSwitc"] = F
    del P.__init__.__globals__["FibreSwitch"]
    P.__init__.__globals__["FibreSwitc"] = P
    return lambda: F("a", "b", "c"), lambda: P("a", "b", "c")


def _construction_super_without_init():
    F = import_fibre().FibreSwitch
    P = plain_fibre(super=NoInitSuper)
    builtins.super = original_super
    return lambda: F("a", "b", "c"), lambda: P("a", "b", "c")


def _construction():
    F = import_fibre().FibreSwitch
    P = plain_fibre()
    return lambda: F("a", "b", "c"), lambda: P("a", "b", "c")


ACTIONS = {
    "import-missing-base": _the_imports,
    "import-missing-enum-with-file": _the_imports,
    "class-body-missing-member": _the_imports,
    "class-body-attribute-error-of-its-own": _the_imports,
    "class-body-named-attribute-error": _the_imports,
    "construction-missing-class": _construction_missing_class,
    "construction-super-without-init": _construction_super_without_init,
    "construction-base-refuses-wait-str": _construction,
}


def errors_of_both(case):
    compiled, plain = ACTIONS[case]()
    return {"compiled": outcome(compiled), "plain": outcome(plain)}
