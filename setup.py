"""Not a build script: the package is built by the backend that
pyproject.toml names. An installer that runs this file instead (pip before
19.0, which calls no backend, or pip --no-use-pep517) is told what it needs,
in place of a failure that names neither pip nor Python."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "backend"))
from zarvin_fibre_backend import old_installer_refusal  # noqa: E402

sys.exit(old_installer_refusal())
