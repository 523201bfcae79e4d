"""The project copied without its local state, for the tests that build it.

The copy leaves out the virtual environments and build folders, which hold
many thousands of files that never ship and which the suites running beside
this one change all the time: the build backend walks every folder it is
given (scikit-build-core 0.10, the newest for 3.7, the whole tree, for
.gitignore files), and a file removed under its walk fails the build.
"""
import os
import shutil

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SKIPPED_AT_TOP = {".git", ".venv", "build", "dist"}
SKIPPED_ANYWHERE = {"__pycache__", ".pytest_cache", ".hypothesis"}


def _ignore_local_state(directory, names):
    skipped = SKIPPED_AT_TOP if os.path.abspath(directory) == ROOT else SKIPPED_ANYWHERE
    return [n for n in names if n in skipped]


def copy_project(dest):
    """Copies the project to `dest` (a new folder) and returns its path."""
    shutil.copytree(ROOT, str(dest), ignore=_ignore_local_state)
    return dest
