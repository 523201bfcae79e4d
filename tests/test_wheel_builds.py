"""The wheel workflow (.github/workflows/wheels.yml) builds a wheel for every
CPython 3.7-3.15 on each platform it ships for, and no wheel twice. Nothing
here can run its jobs, so each job's cibuildwheel release, pinned as the
workflow pins it, says what it would build for each runner of its matrix
(--print-build-identifiers, with the job's environment and pyproject.toml's
[tool.cibuildwheel])."""
import hashlib
import os
import re
import subprocess
import sys

import pytest

from toolchain import once_per_run

yaml = pytest.importorskip("yaml")

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WORKFLOW = os.path.join(ROOT, ".github", "workflows", "wheels.yml")
MINORS = range(7, 16)
# Every wheel the project ships, by cibuildwheel's platform. No arm64 build
# of CPython 3.7 exists for macOS.
WANTED = {
    "linux": {"cp3%d-manylinux_%s" % (m, a) for m in MINORS for a in ("x86_64", "aarch64")},
    "windows": {"cp3%d-win_amd64" % m for m in MINORS},
    "macos": {"cp3%d-macosx_x86_64" % m for m in MINORS}
             | {"cp3%d-macosx_arm64" % m for m in MINORS if m >= 8},
}

pytestmark = [pytest.mark.skipif(sys.version_info < (3, 11),
                                 reason="cibuildwheel 4 runs on CPython 3.11 and later"),
              pytest.mark.build_machine("cibuildwheel in a Linux virtual environment"),
              pytest.mark.toolchain,
              # What the workflow builds does not depend on the interpreter
              # that asks cibuildwheel.
              once_per_run]


def workflow_jobs():
    """(job name, cibuildwheel version, step environment, matrix entries)."""
    with open(WORKFLOW) as f:
        workflow = yaml.safe_load(f)
    jobs = []
    for name, job in workflow["jobs"].items():
        steps = [s for s in job["steps"] if s.get("uses", "").startswith("pypa/cibuildwheel@")]
        assert len(steps) == 1, name
        version = re.fullmatch(r"pypa/cibuildwheel@v([\d.]+)", steps[0]["uses"]).group(1)
        jobs.append((name, version, steps[0].get("env", {}),
                     job["strategy"]["matrix"]["include"]))
    return jobs


def resolve(value, entry):
    return re.sub(r"\$\{\{\s*matrix\.(\w+)\s*\}\}", lambda m: str(entry[m.group(1)]), str(value))


def system_tag():
    """Tells apart the systems whose suites share build/: the machine's own
    and the sid root's. A venv links to the interpreter that made it, which
    the other system does not have."""
    try:
        with open("/etc/os-release", "rb") as f:
            return hashlib.sha256(f.read()).hexdigest()[:8]
    except OSError:
        return "unknown"


def cibuildwheel(version):
    """A virtual environment with that release, made once under build/ and
    shared by the suites of one system that run side by side."""
    import fcntl  # POSIX only, as is the virtual environment's layout
    venv = os.path.join(ROOT, "build", "cibuildwheel-%s-%s" % (version, system_tag()))
    os.makedirs(os.path.dirname(venv), exist_ok=True)
    program = os.path.join(venv, "bin", "cibuildwheel")
    with open(venv + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not os.path.exists(program):
            subprocess.run([sys.executable, "-m", "venv", "--clear", venv], check=True)
            subprocess.run([os.path.join(venv, "bin", "python"), "-m", "pip", "install", "-q",
                            "--disable-pip-version-check", "cibuildwheel==" + version],
                           check=True, capture_output=True)
    return program


def identifiers(version, platform, env):
    clean = {k: v for k, v in os.environ.items() if not k.startswith("CIBW_")}
    clean.update(env)
    proc = subprocess.run([cibuildwheel(version), "--print-build-identifiers",
                           "--platform", platform], cwd=ROOT, env=clean, capture_output=True,
                          text=True, timeout=600)
    assert proc.returncode == 0, proc.stderr
    return [line for line in proc.stdout.split() if line]


@pytest.fixture(scope="module")
def builds():
    """Identifier -> the jobs and runners that would build it."""
    seen = {}
    for name, version, env, matrix in workflow_jobs():
        for entry in matrix:
            job_env = {k: resolve(v, entry) for k, v in env.items()}
            for ident in identifiers(version, job_env["CIBW_PLATFORM"], job_env):
                seen.setdefault(ident, []).append((name, version, entry["os"]))
    return seen


@pytest.mark.parametrize("platform", sorted(WANTED))
def test_the_workflow_builds_every_cpython_from_37_to_315(builds, platform):
    built = {i for i in builds if i.endswith(tuple(w.split("-", 1)[1] for w in WANTED[platform]))}
    assert built == WANTED[platform], (
        "missing %s, not wanted %s" % (sorted(WANTED[platform] - built),
                                       sorted(built - WANTED[platform])))


def test_no_wheel_is_built_twice_and_nothing_else_is_built(builds):
    twice = {i: where for i, where in builds.items() if len(where) > 1}
    assert not twice
    assert set(builds) == set().union(*WANTED.values())


def test_the_old_release_line_builds_only_37_and_38(builds):
    jobs = workflow_jobs()
    versions = sorted({v for _, v, _, _ in jobs}, key=lambda v: tuple(map(int, v.split("."))))
    assert len(versions) == 2 and int(versions[0].split(".")[0]) < 3 <= int(versions[1].split(".")[0])
    for ident, where in builds.items():
        old = ident.startswith(("cp37-", "cp38-"))
        assert all((v == versions[0]) == old for _, v, _ in where), (ident, where)
