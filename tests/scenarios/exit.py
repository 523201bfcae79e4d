"""Scenarios of tests/test_exit.py: what the module holds when the
interpreter exits.

A scenario stores objects on the module (the compiled one, or the plain
class's module, plain_fibre.py imported as a module) and in a module of the
user's (this one), each of which writes a line when it is finalized. The
lines are written with os.write, bound when the object is made, so that a
finalizer that runs late still tells that it ran, and whether sys still had
its stdout then: a print of the user's finalizer would reach no one after
that.
"""
import importlib
import os
import sys

from scenarios import import_fibre, install_siblings

EXIT_MARK = "@@exit@@"


class QuietBase:
    """A SwitchBase that reads no global: its module may be wiped by then."""

    def __init__(self, *args, **kwargs):
        self.args = args


class Finalized:
    def __init__(self, tag):
        self.tag = tag

    def __del__(self, write=os.write, sys=sys):
        write(1, ("%s %s %s\n" % (EXIT_MARK, self.tag, getattr(sys, "stdout", None) is not None))
              .encode())


class Constructs(Finalized):
    """Constructs the class when finalized, and tells how that went."""

    def __init__(self, tag, cls):
        Finalized.__init__(self, tag)
        self.cls = cls

    def __del__(self, write=os.write, sys=sys):
        try:
            outcome = "constructed " + self.cls("192.0.2.1", "admin", "secret").wait_str
        except BaseException as exc:  # noqa: B902 - the error is the outcome
            outcome = "%s: %s" % (type(exc).__name__, exc)
        write(1, ("%s %s %s %s\n" % (EXIT_MARK, self.tag,
                                      getattr(sys, "stdout", None) is not None, outcome))
              .encode())


def kept_at_exit(which, held_here):
    """Leaves one object of each kind on the module and one in this module,
    for the exit to finalize; `held_here`: this module holds the module
    too."""
    install_siblings(switch_base=QuietBase)
    module = import_fibre() if which == "compiled" else importlib.import_module("plain_fibre")
    module.keep = Finalized("on-the-module")
    module.constructs = Constructs("on-the-module-constructs", module.FibreSwitch)
    global fibre, kept, constructs
    if held_here:
        # As a user's module that imported it: a cycle through the module,
        # its dictionary and this module's.
        fibre = module
    kept = Finalized("in-a-user-module")
    constructs = Constructs("in-a-user-module-constructs", module.FibreSwitch)
    return which
