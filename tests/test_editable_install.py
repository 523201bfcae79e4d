"""An editable install as README.md's "Editable installs" makes it: a change
to the C++ is built again when the module is next imported, and the build
says nothing on stdout, where it would mix into the importing program's own
output. Each interpreter's suite checks it with the build backend pip takes
there (scikit-build-core 0.10 on 3.7, the newest elsewhere), and the
metadata that backend writes."""
import os
import re
import sys
import time

import pytest

from project_copy import copy_project
from scenarios import MARK
from test_distribution import expected_classifiers
from toolchain import ROOT, once_per_version, run_tool

# The edit: the default prompt pattern, which a construction shows.
EDITED = os.path.join("native", "command", "connection", "telnet", "switch", "fibre",
                      "module_state.cpp")
BEFORE, AFTER = '{&NameTable::wait_pattern, ".*#.*", 5, false}', \
    '{&NameTable::wait_pattern, ".*>.*", 5, false}'

# The commands of README.md's "Editable installs", after the pip that
# --config-settings needs; `python` is the environment's.
COMMANDS = [
    "python -m pip install scikit-build-core cmake ninja",
    "python -m pip install --no-build-isolation -e . "
    "--config-settings=editable.rebuild=true "
    "--config-settings=build-dir=build/editable/{wheel_tag}",
]


def readme_section(heading):
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        text = f.read()
    assert heading in text, "README.md has no section %r" % heading
    return re.split(r"\n#+ ", text.split(heading, 1)[1], maxsplit=1)[0]


def config_settings_pip():
    """The pip README.md says the --config-settings commands need."""
    said = re.search(r"--config-settings` (?:commands )?need pip (\d+\.\d+) or newer",
                     readme_section("## Building"))
    assert said, "README.md, Building: no pip named for --config-settings"
    return said.group(1)


def version_tuple(text):
    return tuple(int(part) for part in re.findall(r"\d+", text)[:2])


def stdout_beside_results(result):
    """What a child printed on stdout other than the scenario's own results."""
    return [line for line in result.stdout.splitlines() if not line.startswith(MARK)]


def test_the_readme_gives_these_commands():
    section = " ".join(readme_section("### Editable installs").split())
    for command in COMMANDS:
        assert command in section


@once_per_version
@pytest.mark.toolchain
@pytest.mark.build_machine("pip, CMake, a C++ compiler and a virtual environment")
def test_an_edit_is_built_on_import_with_nothing_on_stdout(tmp_path, fresh):
    source = copy_project(tmp_path / "source")
    venv = tmp_path / "venv"
    run_tool([sys.executable, "-m", "venv", str(venv)])
    python = str(venv / "bin" / "python")
    # As an activated environment has it: the rebuild on import runs the
    # cmake of the PATH.
    env = {"PATH": str(venv / "bin") + os.pathsep + os.environ.get("PATH", "")}
    wanted_pip = config_settings_pip()
    have_pip = run_tool([python, "-m", "pip", "--version"]).stdout
    if version_tuple(have_pip.split()[1]) < version_tuple(wanted_pip):
        # 3.7's venv brings pip 22.0: the oldest the README names is the one
        # that must do.
        run_tool([python, "-m", "pip", "install", "-q", "pip==%s" % wanted_pip])
    for command in COMMANDS:
        run_tool([python] + command.split()[1:] + ["-q"], cwd=str(source))

    def imported():
        result = fresh("editable.construct", python=python, cwd=str(tmp_path), env=env)
        assert stdout_beside_results(result) == []
        # In the environment (scikit-build-core 0.10) or in the build folder.
        assert result.value["file"].startswith((str(venv), str(source / "build" / "editable")))
        return result.value["wait_str"]

    assert imported() == ".*#.*"
    # CMake's install takes a file whose time is that of the installed one
    # in whole seconds as up to date: an edit, its build and the last install
    # all in one second would install nothing. A person's edit never is.
    time.sleep(1.05 - time.time() % 1)
    path = source / EDITED
    text = path.read_text()
    assert BEFORE in text
    path.write_text(text.replace(BEFORE, AFTER))
    assert imported() == ".*>.*"

    # The metadata as this backend writes it, and the licence file beside it.
    dist_info = [p for p in venv.glob("lib/python*/site-packages/zarvin_fibre-*.dist-info")]
    assert len(dist_info) == 1, dist_info
    assert (dist_info[0] / "licenses" / "LICENSE").read_text() == (
        source / "LICENSE").read_text()
    metadata = (dist_info[0] / "METADATA").read_text()
    assert "\nLicense: LicenseRef-Proprietary\n" in metadata
    assert sorted(re.findall(r"(?m)^Classifier: (.*)$", metadata)) == expected_classifiers()
