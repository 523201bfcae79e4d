"""Every list of interpreters is written once, in scripts/lib/versions.ini.
The places that cannot read it (the wheel workflow, pyproject.toml's
cibuildwheel selectors, the tables of README.md and docs/platforms.md,
tests/test_wheel_builds.py's expectations, the version at which
native/runtime/python.h turns to the public API) are checked against it
here, each as a case of its own that names the place and what it says
instead. So are the file itself (both of its readers read the same) and the
lists against each other."""
import ast
import fnmatch
import os
import re
import subprocess

import pytest

import versions

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

LISTS = versions.read()


def text_of(*parts):
    with open(os.path.join(ROOT, *parts), encoding="utf-8") as f:
        return f.read()


def minor(version):
    return int(version.split(".")[1])


def named(text):
    """The versions 3.X a phrase names, in its order: "3.7 to 3.13" and
    "3.7-3.15" are ranges; "3.13.18, 3.14 and 3.15" a list, of minors."""
    found = []
    for m in re.finditer(r"\b3\.(\d+)(?:\.\d+)?(?:\s*(?:to|-)\s*3\.(\d+)(?:\.\d+)?)?", text):
        first = int(m.group(1))
        last = int(m.group(2) or first)
        found += ["3.%d" % n for n in range(first, last + 1)]
    return found


def span(items):
    """3.7 to 3.15 for ["3.7", ..., "3.15"], as the places write it."""
    return "%s-%s" % (items[0], items[-1]) if len(items) > 1 else items[0]


def after_newest(items):
    return "3.%d" % (max(minor(v) for v in items) + 1)


def checked_here():
    """Every interpreter the suite runs on here, the machine's and the root's."""
    return sorted(set(LISTS.pyenv) | set(LISTS.sid_root), key=minor)


def table(text, heading, first_header):
    """The rows, as lists of cells, of the first table under `heading` whose
    header begins with `first_header`."""
    section = text.split(heading, 1)[1]
    lines = section.split("\n")
    for i, line in enumerate(lines):
        if line.startswith("| " + first_header):
            rows = []
            for row in lines[i + 2:]:
                if not row.startswith("|"):
                    break
                rows.append([cell.strip() for cell in row.strip().strip("|").split(" | ")])
            return rows
    raise AssertionError("no table headed %r under %r" % (first_header, heading))


def row(rows, pattern, where):
    found = [r for r in rows if re.search(pattern, " | ".join(r))]
    assert len(found) == 1, "%s: %d rows match %r" % (where, len(found), pattern)
    return found[0]


def cell_part(cell, pattern, where):
    m = re.search(pattern, cell)
    assert m, "%s: %r is not in %r" % (where, pattern, cell)
    return m.group(1)


# ---- README.md's table of supported interpreters and platforms ------------
# (what the row says, a pattern that finds the row, the cell, the part of it
# that names the versions, the versions it must name[, how the part names
# them when not as text])
README_ROWS = [
    ("pyenv's interpreters", r"pyenv's builds", 0, r"^(.*?)\(", lambda: LISTS.pyenv),
    ("the sid root's interpreters", r"in the sid root of `scripts/sid-root`", 0,
     r"Debian's (.*?) \(sid\)", lambda: list(LISTS.sid_root)),
    ("the clang build's interpreter, the newest of pyenv's", r"Linux x86_64, clang", 0,
     r"\((.*)\)", lambda: LISTS.pyenv[-1:]),
    ("the manylinux wheel checked on pyenv's interpreters", r"\| manylinux x86_64 \(", 0,
     r"(.*)", lambda: LISTS.pyenv),
    ("aarch64's interpreter", r"\| Linux aarch64", 0, r"^(\S+)", lambda: [LISTS.aarch64]),
    ("the Windows embeddable interpreters", r"embeddable distribution", 0, r"(.*)",
     lambda: LISTS.windows_embeddable),
    ("the Windows interpreters that run every build", r"embeddable distribution", 3,
     r"MSVC mode on (.*?) \(",
     lambda: [v for v, run in LISTS.windows_run.items() if set(run) == set(LISTS.windows_builds)]),
    ("the Windows interpreters only cross-built", r"Windows x64, cross-built", 0, r"(.*)",
     lambda: LISTS.windows_cross_only),
    ("the Windows interpreters that cannot be had", r"Windows x64, cross-built", 3,
     r"no Windows (.*?) can be had", lambda: LISTS.windows_cross_only),
    ("the wheels' interpreters", r"wheels, by `\.github/workflows/wheels\.yml`", 0, r"(.*)",
     lambda: LISTS.wheels),
    ("the interpreters only the sid root has", r"in the sid root \(the row above\)", 0, r"(.*)",
     lambda: LISTS.root_only),
    ("the first interpreter past the newest wheel's", r"^3\.\d+ and later \| any", 0,
     r"^(3\.\d+) and later", lambda: [after_newest(LISTS.wheels)]),
]

# docs/platforms.md's table of interpreters, the same way.
PLATFORMS_ROWS = [
    ("pyenv's interpreters", r"pyenv's builds", 0, r"^(.*?), pyenv's", lambda: LISTS.pyenv),
    ("the sid root's interpreters", r"from sid, in the root", 0, r"Debian's (.*?), from sid",
     lambda: list(LISTS.sid_root)),
    ("the first interpreter past the newest wheel's", r"^3\.\d+ and later \|", 0,
     r"^(3\.\d+) and later", lambda: [after_newest(LISTS.wheels)]),
    ("the same, as the version test", r"^3\.\d+ and later \|", 1,
     r"PY_VERSION_HEX >= 0x03([0-9a-fA-F]{2})0000", lambda: [after_newest(LISTS.wheels)],
     lambda hexed: ["3.%d" % int(hexed, 16)]),
    ("the interpreters whose code path the newer ones take", r"^3\.\d+ and later \|", 2,
     r"tested on (.*)", checked_here),
]


def table_case(where, rows, case):
    what, pattern, cell, part, wanted = case[:5]
    read = case[5] if len(case) > 5 else named
    return read(cell_part(row(rows, pattern, where)[cell], part, where)), wanted()


def readme_rows(case):
    rows = table(text_of("README.md"), "## Supported interpreters and platforms", "CPython")
    return table_case("README.md, supported interpreters", rows, case)


def platforms_rows(case):
    rows = table(text_of("docs", "platforms.md"), "## Interpreters", "CPython")
    return table_case("docs/platforms.md, interpreters", rows, case)


# ---- the other places -----------------------------------------------------
WINDOWS_BUILD_NAMES = {"regular, MinGW-w64 g++": "regular", "public-API, MinGW-w64 g++": "public",
                       "regular, clang in MSVC mode": "clang"}


def readme_windows_run():
    """The latest Windows run's table: a row for each suite that runs."""
    rows = table(text_of("README.md"), "### Windows under Wine", "Windows CPython")
    found = sorted((named(r[0])[0], WINDOWS_BUILD_NAMES.get(r[1], r[1])) for r in rows)
    wanted = sorted((v, kind) for v, run in LISTS.windows_run.items() for kind in run)
    return found, wanted


def readme_introduction():
    part = cell_part(text_of("README.md"), r"It supports CPython (3\.\d+ to 3\.\d+)", "README.md")
    return named(part), LISTS.wheels


def newer_ones():
    """Wherever README.md and docs/platforms.md say which CPython on gets
    the public-API build by itself."""
    found = []
    for parts in (("README.md",), ("docs", "platforms.md")):
        found += re.findall(r"CPython (3\.\d+) and later", text_of(*parts))
    assert found, "neither README.md nor docs/platforms.md names the first newer CPython"
    return found, [after_newest(LISTS.wheels)] * len(found)


def python_h():
    """The regular build stops where the newest wheel's interpreter ends:
    newer ones take the public API by themselves."""
    text = text_of("native", "runtime", "python.h")
    hexed = cell_part(text, r"PY_VERSION_HEX >= 0x03([0-9a-fA-F]{2})0000", "python.h")
    newest = cell_part(text, r"newest one tested\s+(?://\s*)?here \((3\.\d+)\)", "python.h")
    return (["the public API from 3.%d" % int(hexed, 16), "the newest tested %s" % newest],
            ["the public API from %s" % after_newest(LISTS.wheels),
             "the newest tested %s" % LISTS.wheels[-1]])


def workflow():
    """Each job's name says which interpreters it builds; together they
    build each wheel's once; a job that selects by CIBW_BUILD selects those."""
    yaml = pytest.importorskip("yaml")
    jobs = yaml.safe_load(text_of(".github", "workflows", "wheels.yml"))["jobs"]
    found, selected = [], []
    for name, job in jobs.items():
        job_versions = named(cell_part(job["name"], r"CPython (3\.\d+-3\.\d+)", name))
        found += job_versions
        for step in job["steps"]:
            build = step.get("env", {}).get("CIBW_BUILD")
            if build is not None:
                tags = sorted(build.split())
                wanted = sorted("cp3%d-*" % minor(v) for v in job_versions)
                selected.append((name, tags == wanted, build))
    wrong = ["%s's CIBW_BUILD is %r" % (name, build) for name, ok, build in selected if not ok]
    return sorted(found, key=minor) + wrong, LISTS.wheels


def pyproject():
    """The comment over [tool.cibuildwheel] and its selectors: every wheel's
    interpreter on every platform selected, none skipped."""
    text = text_of("pyproject.toml")
    section = text.split("[tool.cibuildwheel]", 1)
    comment = cell_part(section[0].rsplit("\n\n", 1)[-1], r"Wheels for CPython (3\.\d+-3\.\d+)",
                        "pyproject.toml")
    build = cell_part(section[1], r'(?m)^build = "([^"]*)"', "pyproject.toml").split()
    skip = re.search(r'^skip = "([^"]*)"', section[1], re.M)
    skip = skip.group(1).split() if skip else []
    left_out = []
    for selector in build:
        platform = selector.split("-", 1)[1]
        for v in LISTS.wheels:
            ident = "cp3%d-%s" % (minor(v), platform)
            if not fnmatch.fnmatch(ident, selector) or any(fnmatch.fnmatch(ident, s) for s in skip):
                left_out.append("%s not built" % ident)
    return named(comment) + left_out, LISTS.wheels


def pyproject_metadata():
    """The interpreters the metadata names: its classifiers, every wheel's
    and no other, and the oldest, which requires-python, the build
    requirement's marker and the backend's check each name."""
    text = text_of("pyproject.toml")
    classified = re.findall(r'"Programming Language :: Python :: (3\.\d+)"', text)
    oldest = [cell_part(text, r'(?m)^requires-python = ">=(3\.\d+)"', "pyproject.toml"),
              cell_part(text, r"python_version >= '(3\.\d+)'", "pyproject.toml"),
              "3.%s" % cell_part(text_of("backend", "zarvin_fibre_backend.py"),
                                 r"OLDEST_PYTHON = \(3, (\d+)\)", "zarvin_fibre_backend.py")]
    return (["classifiers: %s" % " ".join(classified), "the oldest: %s" % " ".join(oldest)],
            ["classifiers: %s" % " ".join(LISTS.wheels),
             "the oldest: %s" % " ".join([LISTS.wheels[0]] * 3)])


def wheel_builds_test():
    """tests/test_wheel_builds.py's expectations: its MINORS, its docstring
    and the name of the test that checks every interpreter."""
    source = text_of("tests", "test_wheel_builds.py")
    tree = ast.parse(source)
    minors = None
    for node in tree.body:
        if isinstance(node, ast.Assign) and [getattr(t, "id", None) for t in node.targets] == ["MINORS"]:
            minors = list(eval(compile(ast.Expression(node.value), "MINORS", "eval"),
                               {"__builtins__": {}, "range": range}))
    assert minors is not None, "tests/test_wheel_builds.py has no MINORS"
    docstring = cell_part(ast.get_docstring(tree), r"every\s+CPython (3\.\d+-3\.\d+)",
                          "test_wheel_builds.py")
    name = re.search(r"def test_the_workflow_builds_every_cpython_from_3(\d+)_to_3(\d+)\(", source)
    assert name, "test_wheel_builds.py: no test_the_workflow_builds_every_cpython_from_3X_to_3Y"
    said = [("MINORS", ["3.%d" % m for m in minors]), ("the docstring", named(docstring)),
            ("the test's name", named("3.%s to 3.%s" % name.groups()))]
    return (["%s: %s" % (what, span(items)) for what, items in said],
            ["%s: %s" % (what, span(LISTS.wheels)) for what, _ in said])


PLACES = dict(
    [("README.md, supported interpreters: " + c[0], lambda c=c: readme_rows(c))
     for c in README_ROWS]
    + [("docs/platforms.md, interpreters: " + c[0], lambda c=c: platforms_rows(c))
       for c in PLATFORMS_ROWS]
    + [("README.md, the latest Windows run's suites", readme_windows_run),
       ("README.md, the introduction's supported range", readme_introduction),
       ("README.md and docs/platforms.md, each 'CPython 3.X and later'", newer_ones),
       ("native/runtime/python.h, where the public API takes over", python_h),
       (".github/workflows/wheels.yml, its jobs", workflow),
       ("pyproject.toml, [tool.cibuildwheel]", pyproject),
       ("pyproject.toml, [project] and the build backend's check", pyproject_metadata),
       ("tests/test_wheel_builds.py, its expectations", wheel_builds_test)])


def difference(found, wanted):
    if all(isinstance(x, str) for x in found + wanted):
        extra = [x for x in found if x not in wanted]
        missing = [x for x in wanted if x not in found]
        said = (["it names %s, which the list does not" % ", ".join(extra)] if extra else []) + (
            ["it leaves out %s, which the list names" % ", ".join(missing)] if missing else [])
        if said:
            return "; ".join(said)
    return "it says %s, the list %s" % (found, wanted)


@pytest.mark.parametrize("place", sorted(PLACES))
def test_each_place_follows_the_lists(place):
    found, wanted = PLACES[place]()
    assert found == wanted, "%s does not follow scripts/lib/versions.ini: %s" % (
        place, difference(found, wanted))


# ---- the lists against each other -----------------------------------------
AGREEMENTS = [
    ("every tested interpreter is shipped as a wheel",
     lambda: sorted(set(checked_here()) - set(LISTS.wheels))),
    ("every wheel's interpreter is checked on Windows, under Wine or cross-built, not both",
     lambda: sorted(set(LISTS.wheels) ^ set(LISTS.windows_embeddable + LISTS.windows_cross_only))
     + sorted(set(LISTS.windows_embeddable) & set(LISTS.windows_cross_only))),
    ("an interpreter only cross-built has one here whose headers it is built against",
     lambda: sorted(set(LISTS.windows_cross_only) - set(checked_here()))),
    ("a Windows interpreter under Wine has pyenv's twin, whose headers and pip it takes",
     lambda: sorted(set(LISTS.windows_embeddable) - set(LISTS.pyenv))),
    ("aarch64's interpreter is shipped as a wheel",
     lambda: sorted({LISTS.aarch64} - set(LISTS.wheels))),
    ("every list is in ascending order",
     lambda: [name for name, items in [("pyenv", LISTS.pyenv), ("sid-root", list(LISTS.sid_root)),
                                       ("windows-embeddable", LISTS.windows_embeddable),
                                       ("windows-cross-only", LISTS.windows_cross_only),
                                       ("wheels", LISTS.wheels)]
              if items != sorted(items, key=minor)]),
    ("every example it names is in examples/, and every one there is named",
     lambda: sorted(set(LISTS.examples) ^ {n for n in os.listdir(os.path.join(ROOT, "examples"))
                                           if n.endswith(".py")})),
]


@pytest.mark.parametrize("what, disagreeing", AGREEMENTS, ids=[a[0] for a in AGREEMENTS])
def test_the_lists_agree_with_each_other(what, disagreeing):
    assert disagreeing() == [], what


# ---- the file and its two readers -----------------------------------------
# What bash's reader would read apart from Python's, or a list without the
# lines its readers need: (the change to the file, what is said of it).
REFUSED = [
    ("versions = 3.7 3.8", "versions = 3.7\n    3.8", "goes on over more than one line"),
    ("versions = 3.7 3.8", "versions: 3.7 3.8", "Source contains parsing errors"),
    ("builds-3.13 = regular public", "builds-3.13 = regular pub", "names pub, not one of"),
    ("builds-3.13 =", "builds-3.12 = regular\nbuilds-3.13 =", "for versions it does not list"),
    ("builds-3.13 = regular public\n", "", "no builds-3.13 in [sid-root]"),
    ("run-3.9 = regular", "run-3.9 = regular regular", "names an item twice"),
]


@pytest.mark.parametrize("line, changed, said", REFUSED, ids=[r[2] for r in REFUSED])
def test_what_its_readers_would_read_apart_is_refused(tmp_path, line, changed, said):
    good = text_of("scripts", "lib", "versions.ini")
    assert line in good
    path = tmp_path / "versions.ini"
    path.write_text(good.replace(line, changed, 1))
    with pytest.raises(versions.ListError) as refused:
        versions.read(str(path))
    assert said in str(refused.value)


@pytest.mark.build_machine("bash and awk")
def test_bash_reads_what_python_reads():
    wanted = LISTS.entries()
    script = '. "$1"; shift; while [ $# -gt 0 ]; do ini_get "$1" "$2"; shift 2; done'
    proc = subprocess.run(["bash", "-euo", "pipefail", "-c", script, "bash",
                           os.path.join(ROOT, "scripts", "lib", "versions.sh")]
                          + [x for s, k, _ in wanted for x in (s, k)],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.split("\n")[:-1] == [v for _, _, v in wanted]
    # A key that is not there fails, naming it, rather than read as empty.
    proc = subprocess.run(["bash", "-c", '. "$1"; ini_get pyenv no-such-key', "bash",
                           os.path.join(ROOT, "scripts", "lib", "versions.sh")],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)
    assert proc.returncode != 0 and "no no-such-key in [pyenv]" in proc.stderr
