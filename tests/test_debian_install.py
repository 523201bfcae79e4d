"""scripts/lib/debian-install: the one installer of the Debian packages the
stages need, run against stand-ins for apt-get, dpkg-query and id
(tests/debian_stubs/) and a package list of the test's own."""
import os
import shutil
import subprocess

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
STUBS = os.path.join(ROOT, "tests", "debian_stubs")

pytestmark = pytest.mark.build_machine("bash, flock and /etc/debian_version")


def machine_release():
    with open("/etc/debian_version") as f:
        return f.read().split(".")[0].strip()


@pytest.fixture
def installer(tmp_path):
    """Runs a copy of the helper beside a list of its own; the stand-ins'
    state (what apt-get was asked, what is installed) in tmp_path/state."""
    lib = tmp_path / "lib"
    lib.mkdir()
    shutil.copy(os.path.join(ROOT, "scripts", "lib", "debian-install"), str(lib))
    release = machine_release()
    (lib / "debian-packages").write_text(
        "# package   stages\n"
        "pkg-a       stage-a            # a comment\n"
        "pkg-b       stage-b,stage-a\n"
        "pkg-c       stage-c\n"
        "pkg-this    stage-r   debian=%s\n"
        "pkg-other   stage-r   debian=%s1\n" % (release, release))
    state = tmp_path / "state"
    state.mkdir()

    def start(*stages, **env):
        child_env = dict(os.environ, PATH=STUBS + os.pathsep + os.environ["PATH"],
                         STUB_STATE=str(state),
                         FIBRE_DEBIAN_INSTALL_LOCK=str(tmp_path / "install.lock"), **env)
        return subprocess.Popen([str(lib / "debian-install"), *stages], env=child_env,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)

    def run(*stages, **env):
        proc = start(*stages, **env)
        out = proc.communicate(timeout=60)[0]
        return proc.returncode, out

    def read(name):
        path = state / name
        return path.read_text().split("\n")[:-1] if path.exists() else []

    run.start = start
    run.read = read
    return run


def test_two_installers_at_once_both_succeed_one_holding_the_lock_at_a_time(installer):
    # The stand-in's update fails at once, as apt-get's does, when another
    # update holds the package lists.
    first, second = installer.start("stage-a"), installer.start("stage-c")
    outs = [p.communicate(timeout=60)[0] for p in (first, second)]
    assert [first.returncode, second.returncode] == [0, 0], outs
    for out in outs:
        assert "holding the lock" in out and "releasing the lock" in out
    assert sorted(installer.read("installed")) == ["pkg-a", "pkg-b", "pkg-c"]
    calls = installer.read("calls")
    assert sorted(calls) == ["apt-get install pkg-a pkg-b", "apt-get install pkg-c",
                             "apt-get update", "apt-get update"]
    # Each one's update and install came together, never interleaved.
    assert calls[0] == "apt-get update" and calls[2] == "apt-get update"


def test_only_what_is_missing_and_only_for_this_release(installer):
    status, out = installer("stage-a", "stage-r")
    assert status == 0, out
    assert installer.read("calls")[-1] == "apt-get install pkg-a pkg-b pkg-this"
    # Everything there: no apt-get at all, and no lock taken.
    status, out = installer("all")
    assert status == 0, out
    assert installer.read("calls")[-1] == "apt-get install pkg-c"
    calls = len(installer.read("calls"))
    status, out = installer("all")
    assert (status, out, len(installer.read("calls"))) == (0, "", calls)


def test_names_lists_a_stage_without_installing(installer):
    status, out = installer("--names", "stage-r", "stage-b")
    assert (status, out.split()) == (0, ["pkg-b", "pkg-this"])
    assert installer.read("calls") == []
    status, out = installer("no-such-stage")
    assert status == 2 and "no package" in out


@pytest.mark.parametrize("env, why", [
    ({"STUB_UID": "1000"}, "installing needs root"),
    ({"STUB_UPDATE_FAILS": "1"}, "apt-get update failed"),
])
def test_when_it_cannot_install_it_names_the_packages_and_the_command(installer, env, why):
    status, out = installer("stage-a", **env)
    assert status == 1
    assert "FAILED: these Debian packages are missing: pkg-a pkg-b" in out
    assert why in out
    assert "sudo apt-get update && sudo apt-get install -y pkg-a pkg-b" in out
    # Nothing installed after a failed update: its lists may be stale or empty.
    assert not [c for c in installer.read("calls") if c.startswith("apt-get install")]
    assert installer.read("installed") == []
