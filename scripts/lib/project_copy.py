"""A copy of the project's own files, for the builds that install from it:
the suites of scripts/test-all, scripts/lib/sid-suite, scripts/clang-suite,
scripts/reliability and bench/run, and the tests that build the package
(through tests/project_copy.py).

    python scripts/lib/project_copy.py [DEST]

copies into DEST (a new folder), or into a new folder under $TMPDIR, and
prints its path; the caller removes it.

The copy holds what git tracks and the untracked files git does not ignore,
as a build of the work tree would see them (a tracked file deleted in the
work tree is left out). Outside a git work tree (an unpacked sdist) it holds
everything but the local state of SKIPPED_AT_TOP and SKIPPED_ANYWHERE.
Either way .venv/ and build/ are never walked: the build backend walks every
folder it is given (scikit-build-core 0.10, the newest that admits 3.7, the
whole tree, for .gitignore files), and those folders hold many thousands of
files that never ship and that the jobs running beside this one change all
the time: a file removed under a walk fails the build.
"""
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SKIPPED_AT_TOP = {".git", ".venv", "build", "dist"}
SKIPPED_ANYWHERE = {"__pycache__", ".pytest_cache", ".hypothesis"}


def tracked_files(source):
    """The files git would build from, relative to `source`; None when
    `source` is not a git work tree or git cannot be run."""
    try:
        # The checkout may belong to another user than the one copying it
        # (the sid root's root user): that is no reason to copy another way.
        proc = subprocess.run(
            ["git", "-c", "safe.directory=" + source, "-C", source, "ls-files", "-z", "--cached",
             "--others", "--exclude-standard"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    except OSError:
        return None
    if proc.returncode != 0:
        return None
    return [name for name in proc.stdout.decode("utf-8", "surrogateescape").split("\0") if name]


def _copy_listed(source, dest, names):
    for name in names:
        src = os.path.join(source, name)
        target = os.path.join(dest, name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        try:
            shutil.copy2(src, target, follow_symlinks=False)
        except FileNotFoundError:
            # Deleted since git listed it (or a tracked file deleted in the
            # work tree): a build of the work tree would not see it either.
            # Any other failure fails the copy.
            if os.path.lexists(src):
                raise


def _copy_all(source, dest):
    ignore = shutil.ignore_patterns(*SKIPPED_ANYWHERE)
    for name in sorted(os.listdir(source)):
        if name in SKIPPED_AT_TOP or name in SKIPPED_ANYWHERE:
            continue
        src, target = os.path.join(source, name), os.path.join(dest, name)
        if os.path.isdir(src) and not os.path.islink(src):
            shutil.copytree(src, target, symlinks=True, ignore=ignore)
        else:
            shutil.copy2(src, target, follow_symlinks=False)


def copy_project(dest, source=ROOT):
    """Copies the project at `source` into `dest` (a new folder, or an empty
    one) and returns `dest`."""
    source = os.path.abspath(source)
    os.makedirs(str(dest), exist_ok=True)
    if os.listdir(str(dest)):
        raise FileExistsError("%s is not empty" % dest)
    names = tracked_files(source)
    if names is None:
        _copy_all(source, str(dest))
    else:
        _copy_listed(source, str(dest), names)
    return dest


def main(argv):
    if len(argv) > 1:
        raise SystemExit("usage: %s [DEST]" % sys.argv[0])
    dest = argv[0] if argv else tempfile.mkdtemp(prefix="fibre-source.")
    try:
        copy_project(dest)
    except BaseException:
        shutil.rmtree(dest, ignore_errors=True)
        raise
    print(dest)


if __name__ == "__main__":
    main(sys.argv[1:])
