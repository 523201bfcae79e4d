"""Scenarios of tests/test_editable_install.py: the module of an editable
install, imported in that environment's own interpreter, on the stand-ins."""
from scenarios import import_fibre


def construct():
    fibre = import_fibre()
    switch = fibre.FibreSwitch("10.0.0.1", "admin", "secret")
    return {"file": fibre.__file__, "wait_str": switch.wait_str}
