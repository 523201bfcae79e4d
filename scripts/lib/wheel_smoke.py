#!/usr/bin/env python3
"""Smoke test of an installed wheel: the module imports from where it was
installed, constructs, and a wrong call carries the module's own traceback
entry at the argument-binding line. Run from outside the source tree so
that the installed package is the one imported. The siblings come from a
host package or from the stand-ins' distribution (standins/), installed
beside the wheel.

    python scripts/lib/wheel_smoke.py
"""
import os
import sys
import traceback

from zarvin.command.connection.telnet.switch import fibre
from zarvin.config.enum import CommandType

INIT = "zarvin.command.connection.telnet.switch.fibre.FibreSwitch.__init__"
# The entry names the driver's source as the Windows build wrote it, each
# separator a doubled backslash, on every platform.
SOURCE = "\\\\".join(["src", "zarvin", "command", "connection", "telnet", "switch", "fibre.py"])


def main():
    # The checkout this file sits in (scripts/lib/ of it).
    checkout = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    assert not os.path.abspath(fibre.__file__).startswith(os.path.join(checkout, "src")), \
        fibre.__file__
    switch = fibre.FibreSwitch("192.0.2.10", "admin", "secret", model="PPS")
    assert switch.wait_str == ".*#.*", switch.wait_str
    assert fibre.FibreSwitch.command_type is CommandType.FIBRE_SWITCH
    try:
        fibre.FibreSwitch("192.0.2.10", "admin")
    except TypeError as exc:
        entries = [(f.filename, f.lineno, f.name) for f in traceback.extract_tb(exc.__traceback__)]
        message = str(exc)
    else:
        raise AssertionError("a call without password was accepted")
    mine = [e for e in entries if e[2] == INIT]
    assert mine and mine[-1][:2] == (SOURCE, 18), entries
    assert message == "__init__() takes exactly 4 positional arguments (3 given)", message
    print("wheel smoke test passed: %s (%s), %s line %d" % (
        fibre.__file__, sys.version.split()[0], mine[-1][2], mine[-1][1]))


if __name__ == "__main__":
    main()
