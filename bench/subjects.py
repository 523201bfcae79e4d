"""The three classes under measurement, all on one minimal SwitchBase.

Imported first by every measuring process: it puts the benchmark's own
SwitchBase where the compiled module and its plain-Python peer import it
from, so that all three classes run the same base constructor.
"""
import sys
import types

SWITCH = "zarvin.command.connection.telnet.switch.switch"
COMPILED = "zarvin.command.connection.telnet.switch.fibre"
PEER = "zarvin.command.connection.telnet.switch.fibre_peer"


class SwitchBase:
    def __init__(self, ip, username, password, **kwargs):
        self.ip = ip
        self.username = username
        self.password = password
        self.options = kwargs


def install_base():
    """Registers the benchmark's SwitchBase and loads the enum sibling."""
    import zarvin.command.connection.telnet.switch  # noqa: F401 - the package itself
    import zarvin.config.enum  # noqa: F401
    module = types.ModuleType(SWITCH)
    module.SwitchBase = SwitchBase
    sys.modules[SWITCH] = module


def load(kind):
    """The class of `kind`: compiled, peer or floor."""
    import importlib
    if kind == "compiled":
        return importlib.import_module(COMPILED).FibreSwitch
    if kind == "peer":
        return importlib.import_module(PEER).FibreSwitch
    if kind == "floor":
        class FloorSwitch(SwitchBase):
            pass
        return FloorSwitch
    raise ValueError(kind)


# One construction per load, written as calling code would write it, so the
# call site passes its keyword names as interned constants.
def run_positional(cls, n):
    for _ in range(n):
        cls('192.0.2.1', 'admin', 'secret')


def run_model(cls, n):
    for _ in range(n):
        cls('192.0.2.1', 'admin', 'secret', model='PPS')


def run_keywords(cls, n):
    for _ in range(n):
        cls(ip='192.0.2.1', username='admin', password='secret', model='PPS', port=23)


def run_empty(cls, n):
    for _ in range(n):
        pass


LOADS = {"positional": run_positional, "model": run_model, "keywords": run_keywords}
LOAD_TEXT = {
    "positional": "FibreSwitch('192.0.2.1', 'admin', 'secret')",
    "model": "FibreSwitch('192.0.2.1', 'admin', 'secret', model='PPS')",
    "keywords": "FibreSwitch(ip=..., username=..., password=..., model='PPS', port=23)",
}
KINDS = ("compiled", "peer", "floor")
