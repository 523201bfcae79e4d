"""The Linux wheel that the project's build makes (tests/toolchain.py:
distributions, shared with the sdist test) is manylinux-compliant:
auditwheel finds a manylinux tag for it and repairs it into the tagged
wheel, which installs into a fresh virtual environment beside the stand-ins'
wheel and runs the examples there."""
import glob
import os
import platform
import re
import sys
import zipfile

import pytest

from toolchain import once_per_version, run_tool

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

pytestmark = [
    pytest.mark.toolchain,
    pytest.mark.build_machine("auditwheel, patchelf and a C++ compiler: manylinux "
                              "wheels are Linux wheels"),
    once_per_version,
]


def run(args, **kwargs):
    proc = run_tool(args, **kwargs)
    return proc.stdout + proc.stderr


def consistent_tag(wheel):
    shown = run([sys.executable, "-m", "auditwheel", "show", wheel])
    m = re.search(r'consistent with\s+the\s+following\s+platform\s+tag:\s+"([^"]+)"', shown)
    assert m, shown
    return m.group(1)


def test_the_wheel_gets_a_manylinux_tag_and_the_repaired_wheel_runs_the_examples(
        tmp_path, distributions, standins_wheel):
    wheel = str(distributions["wheel"])
    assert wheel.endswith("-linux_%s.whl" % platform.machine())

    tag = consistent_tag(wheel)
    assert re.fullmatch(r"manylinux_2_\d+_%s" % platform.machine(), tag), tag

    repaired = tmp_path / "repaired"
    run([sys.executable, "-m", "auditwheel", "repair", "--plat", tag, "-w", str(repaired), wheel])
    [fixed] = glob.glob(str(repaired / "*.whl"))
    assert tag in os.path.basename(fixed).split("-")[-1], fixed
    assert consistent_tag(fixed) == tag
    with zipfile.ZipFile(fixed) as z:
        # Nothing had to be grafted in: the module needs only the C library.
        # (auditwheel 5, the last for 3.7, writes the empty folder anyway.)
        assert not [n for n in z.namelist() if ".libs/" in n and not n.endswith("/")]

    venv = tmp_path / "venv"
    run([sys.executable, "-m", "venv", str(venv)])
    python = str(venv / "bin" / "python")
    # The examples' siblings come from the stand-ins' own wheel.
    run([python, "-m", "pip", "install", "-q", "--no-deps", "--no-index", fixed,
         str(standins_wheel)])
    where = run([python, "-c", "import zarvin.command.connection.telnet.switch.fibre as f; "
                               "print(f.__file__)"], cwd=str(tmp_path))
    assert where.strip().startswith(str(venv)), where
    examples = sorted(glob.glob(os.path.join(ROOT, "examples", "*.py")))
    assert examples
    outputs = {os.path.basename(e): run([python, e], cwd=str(tmp_path)) for e in examples}
    assert "line 18, in zarvin.command.connection.telnet.switch.fibre.FibreSwitch.__init__" in \
        outputs["construct.py"], outputs["construct.py"]
    assert "wheel smoke test passed" in run(
        [python, os.path.join(ROOT, "scripts", "lib", "wheel_smoke.py")], cwd=str(tmp_path))
