"""What each installer makes of the project: the oldest pip that README.md's
"Building" names builds and installs it on 3.7, and the installers that
cannot build it (an interpreter before 3.7, a pip that calls no backend)
stop with what they need, never on pyproject.toml itself. None of this
depends on the interpreter or the build the suite tests: once per run."""
import ast
import os
import re
import subprocess
import sys
import zipfile

import pytest

import versions
from project_copy import copy_project
from toolchain import ROOT, once_per_run, run_tool

BACKEND = os.path.join(ROOT, "backend", "zarvin_fibre_backend.py")

# The tests that run pip on pyenv's interpreters.
NEEDS = "pyenv's interpreters, pip and a C++ compiler"


def backend_constant(name):
    """A constant of the backend module, read without importing it (on
    this interpreter it would import scikit-build-core)."""
    with open(BACKEND, encoding="utf-8") as f:
        tree = ast.parse(f.read())
    for node in tree.body:
        if isinstance(node, ast.Assign) and [getattr(t, "id", None) for t in node.targets] == [name]:
            return ast.literal_eval(node.value)
    raise AssertionError("%s has no %s" % (BACKEND, name))


def oldest_pip_in_readme():
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        building = f.read().split("## Building", 1)[1]
    said = re.search(r"Building from source needs pip (\d+(?:\.\d+)+) or newer", building)
    assert said, "README.md, Building: no oldest pip"
    return said.group(1)


def interpreter(version):
    python = versions.find_python(version)
    if python is None:
        pytest.skip("no CPython %s on this machine" % version)
    return python


def index_alone_env():
    """The environment of a pip that is to search the package index alone:
    this machine's pip settings less its other indexes and folders of files,
    which give no Requires-Python (README.md: pip before 20.3 then takes a
    scikit-build-core that 3.7 cannot run)."""
    listed = run_tool([sys.executable, "-m", "pip", "config", "list"]).stdout
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("PIP_") and k not in ("PYTHONPATH", "PYTHONHOME")}
    env["PIP_CONFIG_FILE"] = os.devnull
    for line in listed.splitlines():
        key, _, value = line.partition("=")
        option = key.rsplit(".", 1)[-1]
        if option in ("index-url", "cert", "client-cert", "trusted-host", "proxy", "timeout",
                      "default-timeout"):
            env["PIP_" + option.upper().replace("-", "_")] = ast.literal_eval(value)
    return env


@pytest.fixture(scope="module")
def project(tmp_path_factory):
    return copy_project(tmp_path_factory.mktemp("installers") / "source")


@pytest.fixture(scope="module")
def old_pip(tmp_path_factory):
    """A folder holding pip VERSION, unpacked, for any interpreter to run
    from PYTHONPATH: 2.7 has no venv to install it into."""
    top = tmp_path_factory.mktemp("old-pips")

    def unpacked(version):
        folder = top / version
        if not folder.exists():
            run_tool([sys.executable, "-m", "pip", "download", "-q", "--no-deps",
                      "--only-binary", ":all:", "-d", str(top), "pip==" + version])
            wheel, = top.glob("pip-%s-*.whl" % version)
            with zipfile.ZipFile(str(wheel)) as z:
                z.extractall(str(folder))
        return str(folder)
    return unpacked


def test_the_readme_and_the_backend_name_one_oldest_pip():
    assert oldest_pip_in_readme() == backend_constant("OLDEST_PIP")


@once_per_run
@pytest.mark.toolchain
@pytest.mark.build_machine(NEEDS)
def test_the_oldest_pip_named_installs_it_on_3_7(tmp_path, project):
    python = interpreter("3.7")
    venv = tmp_path / "venv"
    run_tool([python, "-m", "venv", str(venv)])
    venv_python = str(venv / "bin" / "python")
    env = index_alone_env()
    pip = oldest_pip_in_readme()
    for args in (["pip==" + pip], [str(project)]):
        proc = subprocess.run([venv_python, "-m", "pip", "install", "-q"] + args, env=env,
                              cwd=str(tmp_path), capture_output=True, text=True, timeout=900)
        assert proc.returncode == 0, "%s\n%s" % (proc.stdout[-4000:], proc.stderr[-4000:])
    shown = subprocess.run([venv_python, "-m", "pip", "show", "-f", "zarvin-fibre"], env=env,
                           capture_output=True, text=True, timeout=120).stdout
    assert re.search(r"(?m)^Version: 0\.1\.0$", shown), shown
    assert re.search(r"(?m)^\s+zarvin/command/connection/telnet/switch/fibre\.cpython-37m-",
                     shown), shown
    used = subprocess.run([venv_python, "-m", "pip", "--version"], env=env,
                          capture_output=True, text=True).stdout
    assert used.startswith("pip %s " % pip), used


# (interpreter, pip, what it must say); none may stop on pyproject.toml.
REFUSALS = [
    ("3.6", "18.1", "old installer"),
    ("3.6", "21.3.1", "interpreter"),
    ("2.7", "20.3.4", "interpreter"),
    ("3.7", "18.1", "old installer"),
    ("3.7", "19.3.1", "no backend path"),
]


@once_per_run
@pytest.mark.toolchain
@pytest.mark.build_machine(NEEDS)
@pytest.mark.parametrize("version, pip, told", REFUSALS,
                         ids=["CPython %s, pip %s" % r[:2] for r in REFUSALS])
def test_what_an_installer_that_cannot_build_it_is_told(tmp_path, project, old_pip, version,
                                                         pip, told):
    python = interpreter(version)
    env = dict(index_alone_env(), PYTHONPATH=old_pip(pip))
    proc = subprocess.run([python, "-m", "pip", "wheel", "--no-deps", "-w", str(tmp_path / "out"),
                           str(project)], env=env, cwd=str(tmp_path), capture_output=True,
                          text=True, timeout=600)
    said = proc.stdout + proc.stderr
    assert proc.returncode != 0, said
    assert "pip %s " % pip in subprocess.run([python, "-m", "pip", "--version"], env=env,
                                             capture_output=True, text=True).stdout
    assert not re.search(r"toml\w*error|toml\w*decode", said, re.I), said
    # 2.7 says its version on stderr.
    named = subprocess.run([python, "--version"], capture_output=True, text=True)
    running = (named.stdout + named.stderr).split()[1]
    if told == "no backend path":
        wanted = "No module named 'zarvin_fibre_backend'"
    elif told == "interpreter":
        wanted = "zarvin-fibre needs CPython 3.7 or newer; this is CPython %s." % running
    else:
        wanted = ("zarvin-fibre is built by the backend its pyproject.toml names, which this "
                  "installer does not call: it needs pip %s or newer, on CPython 3.7 or newer."
                  % backend_constant("OLDEST_PIP"))
    assert wanted in said, said
