"""The source and binary distributions, and an install from the source one.

They are built from a copy of the project without the local virtual
environments and build folders (tests/toolchain.py: distributions): the sdist
builder walks every folder it is given, and those hold many thousands of
files that never ship.
"""
import os
import sys
import tarfile
import zipfile

import pytest

from project_copy import SKIPPED_AT_TOP
from toolchain import run_tool

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PACKAGE_DIR = "zarvin/command/connection/telnet/switch/"


@pytest.mark.toolchain
@pytest.mark.build_machine("python -m build, CMake, a C++ compiler and a virtual environment")
def test_build_then_install_the_sdist_in_a_fresh_environment(tmp_path, fresh, distributions,
                                                              standins_wheel):
    sdist, wheel = distributions["sdist"], distributions["wheel"]
    assert sdist.name == "zarvin_fibre-0.1.0.tar.gz"
    if wheel is not None:
        tag = "cp%d%d" % sys.version_info[:2]
        # A debug interpreter's ABI tag carries its flags (cp311d).
        abi = tag + sys.abiflags
        assert wheel.name.startswith("zarvin_fibre-0.1.0-%s-%s-" % (tag, abi))
        with zipfile.ZipFile(str(wheel)) as z:
            in_wheel = z.namelist()
        extensions = [n for n in in_wheel if n.endswith(".so") or n.endswith(".pyd")]
        assert len(extensions) == 1 and extensions[0].startswith(PACKAGE_DIR + "fibre.")
        # The module and its stub, and nothing a host package owns: no
        # __init__.py of the zarvin tree, no sibling, no package marker.
        shipped = [n for n in in_wheel if not n.startswith("zarvin_fibre-0.1.0.dist-info/")]
        assert sorted(shipped) == sorted(extensions + [PACKAGE_DIR + "fibre.pyi"]), shipped
        # The test-only modules and the native sources never ship in the wheel.
        assert not [n for n in in_wheel if "probe" in n or n.endswith((".cpp", ".h"))]

    with tarfile.open(str(sdist)) as archive:
        in_sdist = [n.split("/", 1)[1] for n in archive.getnames() if "/" in n]
    for name in ("pyproject.toml", "CMakeLists.txt", "native/runtime/traceback.cpp",
                 "native/command/connection/telnet/switch/fibre/entry.cpp",
                 "src/" + PACKAGE_DIR + "fibre.pyi",
                 # The stand-ins' own distribution, built from its folder.
                 "standins/pyproject.toml", "standins/src/" + PACKAGE_DIR + "switch.py",
                 "standins/src/zarvin/config/enum.py", "standins/src/zarvin/py.typed",
                 # What the README links to.
                 "README.md", "docs/speed.md", "docs/reliability.md", "docs/platforms.md"):
        assert name in in_sdist
    # Neither the local state nor the decoys planted in it (DECOYS).
    assert not [n for n in in_sdist if n.split("/")[0] in SKIPPED_AT_TOP]

    venv = tmp_path / "venv"
    run_tool([sys.executable, "-m", "venv", str(venv)])
    python = str(venv / "bin" / "python")
    # The public-API build's environment installs the sdist with the option
    # spelled as users spell it.
    public = os.environ.get("FIBRE_BUILD") == "public"
    option = ["--config-settings=cmake.define.FIBRE_PUBLIC_API_ONLY=ON"] if public else []
    if public:
        # The pip that 3.7's venv brings predates --config-settings.
        run_tool([python, "-m", "pip", "install", "-q", "--upgrade", "pip"])
    run_tool([python, "-m", "pip", "install", "-q", "--no-cache-dir"] + option + [str(sdist)])
    run_tool([python, "-m", "pip", "install", "-q", "--no-deps", "--no-index",
              str(standins_wheel)])
    # The scenario runs in the new environment's interpreter, with the
    # stand-ins' distribution for siblings: no setup.
    seen = fresh("packaging.installed_package", setup=(), python=python, cwd=str(tmp_path)).value
    assert seen["file"].startswith(str(venv))
    if public:
        from test_public_api import private_imports
        assert private_imports(seen["file"]) == []
    assert seen == dict(seen, base=True, command_type=True, wait_str=".*#.*",
                        options={"model": "PPS"})
