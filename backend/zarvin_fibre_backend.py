"""The build backend that pyproject.toml names: scikit-build-core's hooks,
unchanged, on the interpreters the package supports; on older ones, a
refusal that says what is needed.

An installer on an interpreter the package does not support would otherwise
fail before the project's Requires-Python is read: scikit-build-core admits
3.7 at the oldest, so the build requirement cannot install, and pip says that
the backend, not the package, wants another Python. The requirement carries
a marker (python_version >= "3.7") so that this module is what runs there.

It is imported by CPython 2.7 and 3.6 as well, through backend-path: the
syntax stays that old. setup.py, for pips too old to call a backend at all,
refuses with the same words.
"""
import sys

PROJECT = "zarvin-fibre"
OLDEST_PYTHON = (3, 7)
# The first release of the first pip that reads backend-path (20.0 itself
# installs nothing); README.md, "Building", says the same, and
# tests/test_installers.py installs with it on 3.7.
OLDEST_PIP = "20.0.1"


def refusal():
    """What an installer on an unsupported interpreter is told."""
    return "%s needs CPython %d.%d or newer; this is %s %d.%d.%d." % (
        (PROJECT,) + OLDEST_PYTHON + (_implementation(),) + tuple(sys.version_info[:3]))


def old_installer_refusal():
    """What an installer that runs setup.py (pip before 19, or any pip told
    --no-use-pep517) is told."""
    return ("%s is built by the backend its pyproject.toml names, which this installer "
            "does not call: it needs pip %s or newer, on CPython %d.%d or newer." % (
                (PROJECT, OLDEST_PIP) + OLDEST_PYTHON))


def _implementation():
    name = getattr(getattr(sys, "implementation", None), "name", "cpython")
    return "CPython" if name == "cpython" else name


if sys.version_info[:2] >= OLDEST_PYTHON:
    import scikit_build_core.build as _backend

    # Whichever optional hooks this version of scikit-build-core offers
    # (its __all__ depends on the version and on the metadata), and no other.
    for _name in _backend.__all__:
        globals()[_name] = getattr(_backend, _name)
    __all__ = list(_backend.__all__)
else:
    def _refuse(*args, **kwargs):
        # SystemExit with text: the installer shows the line, not a traceback.
        raise SystemExit(refusal())

    __all__ = ["build_wheel", "build_sdist", "build_editable", "get_requires_for_build_wheel",
               "get_requires_for_build_sdist", "get_requires_for_build_editable"]
    for _name in __all__:
        globals()[_name] = _refuse
