"""What the module's errors tell of their cause, against the plain class.

For the same failing statement the interpreter names what was looked for: a
NameError's `name`, an AttributeError's `name` and `obj` (3.10+), an
ImportError's `name`, `path` and `name_from` (3.12+), from which a traceback
suggests a close name ("Did you mean"). Each case runs in a fresh
interpreter: the siblings it needs go into sys.modules, then the compiled
class and the plain one (tests/plain_fibre.py) meet the same fault, and
what their errors carry must be the same. The messages are the module's
own and are compared elsewhere.
"""
import sys

import pytest

DESCRIBE = r'''
import traceback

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
'''

# Sibling setups and what each class is then asked to do. `compiled` and
# `plain` are the two actions; `prepare` runs between the import and them.
CASES = {
    "import-missing-base": dict(
        siblings="install_module(SWITCH, SwitchBasis=RecordingSwitchBase)\n"
                 "install_module(ENUM, CommandType=StandInCommandType)\n",
        compiled="import_fibre", plain="plain_fibre"),
    "import-missing-enum-with-file": dict(
        siblings="install_module(SWITCH, SwitchBase=RecordingSwitchBase)\n"
                 "install_module(ENUM, CommandTyp=StandInCommandType, "
                 "__file__='/nowhere/enum.py')\n",
        compiled="import_fibre", plain="plain_fibre"),
    "class-body-missing-member": dict(
        siblings="import enum\n"
                 "class Kinds(enum.Enum):\n"
                 "    FIBRE_SWITCHES = 'fibre'\n"
                 "standard_siblings(command_type=Kinds)\n",
        compiled="import_fibre", plain="plain_fibre"),
    "class-body-attribute-error-of-its-own": dict(
        siblings="class Meta(type):\n"
                 "    def __getattribute__(cls, name):\n"
                 "        raise AttributeError('no such kind')\n"
                 "class Kinds(metaclass=Meta):\n"
                 "    pass\n"
                 "standard_siblings(command_type=Kinds)\n",
        compiled="import_fibre", plain="plain_fibre"),
    "class-body-named-attribute-error": dict(
        siblings="class Meta(type):\n"
                 "    def __getattribute__(cls, name):\n"
                 "        error = AttributeError('named')\n"
                 "        error.name = 'other'\n"
                 "        raise error\n"
                 "class Kinds(metaclass=Meta):\n"
                 "    pass\n"
                 "standard_siblings(command_type=Kinds)\n",
        compiled="import_fibre", plain="plain_fibre"),
    "construction-missing-class": dict(
        siblings="standard_siblings()\n",
        prepare="F = import_fibre().FibreSwitch\nP = plain_fibre()\n"
                "del vars(import_fibre())['FibreSwitch']\n"
                "vars(import_fibre())['FibreSwitc'] = F\n"
                "del P.__init__.__globals__['FibreSwitch']\n"
                "P.__init__.__globals__['FibreSwitc'] = P\n",
        compiled="lambda: F('a', 'b', 'c')", plain="lambda: P('a', 'b', 'c')"),
    "construction-super-without-init": dict(
        siblings="standard_siblings()\n"
                 "class NoInit:\n"
                 "    def __getattribute__(self, name):\n"
                 "        raise AttributeError(name)\n"
                 "import builtins\n"
                 "original_super = builtins.super\n"
                 "class NoInitSuper(original_super):\n"
                 "    def __new__(cls, *args):\n"
                 "        if len(args) == 2 and getattr(args[0], '__name__', '') == 'FibreSwitch':\n"
                 "            return NoInit()\n"
                 "        return original_super.__new__(cls, *args)\n"
                 "builtins.super = NoInitSuper\n",
        prepare="F = import_fibre().FibreSwitch\n"
                "P = plain_fibre(super=NoInitSuper)\n"
                "builtins.super = original_super\n",
        compiled="lambda: F('a', 'b', 'c')", plain="lambda: P('a', 'b', 'c')"),
    "construction-base-refuses-wait-str": dict(
        siblings="class Refusing:\n"
                 "    def __init__(self, *args, **kwargs):\n"
                 "        pass\n"
                 "    def __setattr__(self, name, value):\n"
                 "        raise AttributeError('refused')\n"
                 "standard_siblings(switch_base=Refusing)\n",
        prepare="F = import_fibre().FibreSwitch\nP = plain_fibre()\n",
        compiled="lambda: F('a', 'b', 'c')", plain="lambda: P('a', 'b', 'c')"),
}


@pytest.mark.parametrize("case", sorted(CASES))
def test_errors_carry_what_the_plain_class_s_carry(fresh, case):
    spec = CASES[case]
    result = fresh(DESCRIBE + spec.get("prepare", "") + """
compiled = outcome({compiled})
plain = outcome({plain})
emit({{"compiled": compiled, "plain": plain}})
""".format(compiled=spec["compiled"], plain=spec["plain"]), siblings=spec["siblings"])
    compiled, plain = result.value["compiled"], result.value["plain"]
    assert plain is not None, "the plain class met no fault: the case tests nothing"
    assert compiled == plain
