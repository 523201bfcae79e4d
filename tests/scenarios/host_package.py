"""Scenarios of tests/test_host_package.py, in the interpreter of a virtual
environment that holds the driver's wheel, a host package's, the stand-ins',
or some of them: what each import finds there, with nothing put into
sys.modules first."""
import importlib
import os

from scenarios import ENUM, FIBRE, SWITCH


def module_missing_on_import(name):
    """The name of the module whose absence the import of `name` reports,
    or None when the import succeeds."""
    try:
        importlib.import_module(name)
    except ModuleNotFoundError as exc:
        return exc.name
    return None


def _where(module):
    return os.path.dirname(os.path.abspath(module.__file__))


def driver_beside_siblings():
    """The driver, constructed on whichever siblings the environment holds:
    whose they are, and where the driver's module sits against them."""
    fibre = importlib.import_module(FIBRE)
    switch = importlib.import_module(SWITCH)
    enum_module = importlib.import_module(ENUM)
    sw = fibre.FibreSwitch("192.0.2.10", "admin", "secret", model="PPS")
    return {
        "base_is_the_siblings": fibre.FibreSwitch.__bases__ == (switch.SwitchBase,),
        "command_type_is_the_siblings":
            fibre.FibreSwitch.command_type is enum_module.CommandType.FIBRE_SWITCH,
        "command_type": fibre.FibreSwitch.command_type.value,
        "switch_owner": getattr(switch, "OWNER", None),
        "enum_owner": getattr(enum_module, "OWNER", None),
        "same_folder": _where(fibre) == _where(switch),
        "wait_str": sw.wait_str,
        # What the host's own constructor kept, where the base is the host's.
        "host_seen": getattr(sw, "host_seen", None),
        "fibre_file": fibre.__file__,
    }


def host_alone():
    """The host's siblings without the driver: they still import and work,
    and the driver is gone."""
    switch = importlib.import_module(SWITCH)
    enum_module = importlib.import_module(ENUM)
    base = switch.SwitchBase("192.0.2.10", "admin", "secret", model="PPS")
    missing = module_missing_on_import(FIBRE)
    return {"switch_owner": switch.OWNER, "enum_owner": enum_module.OWNER,
            "host_seen": base.host_seen, "fibre_type": enum_module.CommandType.FIBRE_SWITCH.value,
            "missing": missing}


def driver_without_siblings():
    """The driver with no host and no stand-ins: its import names the
    missing sibling, and the zarvin tree is a namespace package."""
    zarvin = importlib.import_module("zarvin")
    missing = module_missing_on_import(FIBRE)
    return {"missing": missing, "namespace": getattr(zarvin, "__file__", None) is None}
