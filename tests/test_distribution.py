"""The sdist holds exactly the project's files, whatever else lies in the
working tree, and says what every installer reads first: the licence, the
interpreters, the platforms. Made by `python -m build --sdist`, with the
build backend pip takes for this interpreter, from a copy of the project
with junk planted in it: what a working tree gathers that git never sees."""
import os
import re
import subprocess
import sys
import tarfile

import pytest

import versions
from project_copy import copy_project
from toolchain import ROOT, run_tool

LISTS = versions.read()

# Where such things land: the top of the tree, and inside the folders that
# ship.
JUNK = [
    "venv/pyvenv.cfg", "venv/bin/activate", "venv/lib/python3.12/site-packages/stray.py",
    ".mypy_cache/3.12/zarvin/__init__.data.json", "tests/.mypy_cache/CACHEDIR.TAG",
    "build.log", "native/build.log",
    ".idea/workspace.xml", ".vscode/settings.json", "src/zarvin/.vscode/settings.json",
    "core", "tests/core.12345", "native/runtime/core",
    "native/runtime/.ref.h.swp", "src/zarvin/config/enum.py~", "notes.txt",
]

# What the metadata says besides the interpreters of [wheels].
FIXED_CLASSIFIERS = [
    "License :: Other/Proprietary License",
    "Operating System :: MacOS",
    "Operating System :: Microsoft :: Windows",
    "Operating System :: POSIX :: Linux",
    "Private :: Do Not Upload",
    "Programming Language :: C++",
    "Programming Language :: Python :: 3",
    "Programming Language :: Python :: 3 :: Only",
    "Programming Language :: Python :: Implementation :: CPython",
    "Typing :: Typed",
]


def expected_classifiers():
    """Every classifier the metadata must carry, sorted."""
    return sorted(FIXED_CLASSIFIERS
                  + ["Programming Language :: Python :: %s" % v for v in LISTS.wheels])


def tracked():
    """The files git tracks in the project, as they are in the work tree;
    None outside a git work tree (an unpacked sdist)."""
    try:
        proc = subprocess.run(["git", "-c", "safe.directory=" + ROOT, "-C", ROOT, "ls-files", "-z",
                               "--cached"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    except OSError:
        return None
    if proc.returncode != 0:
        return None
    names = proc.stdout.decode("utf-8", "surrogateescape").split("\0")
    return sorted(n for n in names if n and os.path.lexists(os.path.join(ROOT, n)))


def files_under(top):
    return sorted(os.path.relpath(os.path.join(folder, name), str(top)).replace(os.sep, "/")
                  for folder, _, names in os.walk(str(top)) for name in names)


@pytest.fixture(scope="module")
def sdist(tmp_path_factory):
    """(the files of the project's copy, the sdist's members with its top
    folder taken off, PKG-INFO's text)."""
    top = tmp_path_factory.mktemp("sdist")
    source = copy_project(top / "source")
    project = files_under(source)
    for name in JUNK:
        (source / name).parent.mkdir(parents=True, exist_ok=True)
        (source / name).write_text("junk\n")
    run_tool([sys.executable, "-m", "build", "--sdist", "--outdir", str(top / "dist"),
              str(source)])
    made, = (top / "dist").glob("*.tar.gz")
    with tarfile.open(str(made)) as archive:
        members = [m for m in archive.getmembers() if m.isfile()]
        names = sorted(m.name.split("/", 1)[1] for m in members)
        pkg_info, = [m for m in members if m.name.count("/") == 1 and m.name.endswith("/PKG-INFO")]
        metadata = archive.extractfile(pkg_info).read().decode("utf-8")
    return project, names, metadata


@pytest.mark.toolchain
@pytest.mark.build_machine("python -m build")
def test_the_sdist_is_the_project_and_nothing_else(sdist):
    project, names, _ = sdist
    shipped = [n for n in names if n != "PKG-INFO"]
    # Nothing but what the copy held before the junk; and all that git
    # tracks (a file not yet added may go either way).
    assert [n for n in shipped if n not in project] == [], "junk in the sdist"
    wanted = tracked()
    assert [n for n in (project if wanted is None else wanted) if n not in shipped] == [], \
        "project files that no include rule of pyproject.toml names"
    for name in ("CHANGELOG.md", "LICENSE", "pyproject.toml", "setup.py",
                 "backend/zarvin_fibre_backend.py"):
        assert name in shipped


@pytest.mark.toolchain
@pytest.mark.build_machine("python -m build")
def test_the_sdist_metadata(sdist):
    metadata = sdist[2]
    fields = dict(re.findall(r"(?m)^(Name|Version|Requires-Python|License): (.*)$", metadata))
    assert fields == {"Name": "zarvin-fibre", "Version": "0.1.0",
                      "Requires-Python": ">=%s" % LISTS.wheels[0],
                      "License": "LicenseRef-Proprietary"}
    assert sorted(re.findall(r"(?m)^Classifier: (.*)$", metadata)) == expected_classifiers()


def test_the_changelog_runs_from_0_1_0_to_this_version():
    with open(os.path.join(ROOT, "CHANGELOG.md"), encoding="utf-8") as f:
        releases = re.findall(r"(?m)^## (\S+)", f.read())
    with open(os.path.join(ROOT, "pyproject.toml"), encoding="utf-8") as f:
        version = re.search(r'(?m)^version = "([^"]+)"', f.read()).group(1)
    assert releases and releases[0] == version and releases[-1] == "0.1.0", releases
    assert len(set(releases)) == len(releases), releases
