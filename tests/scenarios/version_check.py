"""Scenarios of tests/test_version_check.py: the real import, in a child
whose warnings are errors."""
import sys

from scenarios import import_fibre


def import_with_warnings_as_errors():
    m = import_fibre()
    return {"class": m.FibreSwitch.__name__, "options": sys.warnoptions}
