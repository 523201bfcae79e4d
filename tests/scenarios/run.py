"""Runs one scenario in this (fresh) interpreter: what conftest's `fresh`
starts in a child.

    python tests/scenarios/run.py '{"name": "module.function", "args": [...],
                                    "setup": ["install_siblings", ...]}'

Each setup is a function of the scenario's module or, when that has none of
the name, of this package; they run in order before the scenario. The
scenario's return value, when it is not None, is emitted as the child's
result; a scenario may also emit() along the way, and the test reads the
last value emitted.
"""
import importlib
import json
import os
import sys


def main():
    # The scenarios import as the package they are, from the tests folder,
    # not from this file's own.
    here = os.path.dirname(os.path.abspath(__file__))
    if sys.path and os.path.abspath(sys.path[0] or ".") == here:
        del sys.path[0]
    sys.path.insert(0, os.path.dirname(here))
    import scenarios

    call = json.loads(sys.argv[1])
    module_name, _, function_name = call["name"].rpartition(".")
    module = importlib.import_module("scenarios." + module_name)
    for name in call.get("setup", ()):
        (getattr(module, name, None) or getattr(scenarios, name))()
    value = getattr(module, function_name)(*call.get("args", ()))
    if value is not None:
        scenarios.emit(value)


if __name__ == "__main__":
    main()
