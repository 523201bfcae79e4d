"""The project copied as the scripts copy it for their builds
(scripts/lib/project_copy.py): what git tracks and the untracked files it
does not ignore, never the virtual environments and build folders, which the
suites running beside this one change all the time. The tests that build the
package build from such a copy."""
import importlib.util
import os

_PATH = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                     "scripts", "lib", "project_copy.py")
# By its path, under a name of its own: the tests' folder holds this module.
_spec = importlib.util.spec_from_file_location("fibre_scripts_project_copy", _PATH)
_copy = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_copy)

ROOT = _copy.ROOT
SKIPPED_AT_TOP = _copy.SKIPPED_AT_TOP
copy_project = _copy.copy_project
