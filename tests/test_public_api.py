"""The public-API build (FIBRE_PUBLIC_API_ONLY) calls nothing private.

What the compiled module imports from the interpreter is read from the file
(`nm -D --undefined-only`): a name that begins with `_Py` may appear there
only where a documented public macro or inline function of the interpreter's
headers expands to it. That check runs against the public-API build only;
`scripts/test-all` says which build a virtual environment holds
(FIBRE_BUILD=public or regular).

The sources are checked too, on every build: preprocessed the way the
public-API build compiles them, with directives only (macros stay as
written), the code that comes from the module's own files names nothing that
begins with `_Py`. And read as text, comments left out, each kind of
build- or version-dependent spelling stands only in the files that hold that
axis (the test-only modules' sources are read too): the interpreter's
internals (names beginning with `_Py`, the private fields the regular build
reads) only in runtime/internals.h and .cpp, the build choice only there and
in runtime/python.h, the build option only in python.h, version tests only in
internals.h and .cpp, python.h and runtime/compat.h (not compat.cpp, whose
stack bounds differ by platform alone), the interpreter's headers only in
python.h.
"""
import glob
import importlib.util
import os
import re
import shutil
import subprocess
import sys
import sysconfig

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NATIVE = os.path.join(ROOT, "native")
MODULE = "zarvin.command.connection.telnet.switch.fibre"
PRIVATE_NAME = re.compile(r"\b_Py\w*")

# Each symbol beside the public macro (or inline function) of ours that
# expands to it, and where.
PUBLIC_EXPANSIONS = {
    "_Py_NoneStruct": "Py_None, Py_RETURN_NONE",
    "_Py_TrueStruct": "Py_True",
    "_Py_FalseStruct": "Py_False",
    "_Py_Dealloc": "Py_DECREF, Py_XDECREF, Py_CLEAR",
    "_PyObject_GC_New": "PyObject_GC_New",
    "_PyUnicode_Ready": "PyUnicode_READY (up to 3.11)",
    "_Py_CheckRecursionLimit": "Py_EnterRecursiveCall (3.7, 3.8)",
    "_Py_CheckRecursiveCall": "Py_EnterRecursiveCall (3.7, 3.8)",
    "_PyObject_MakeTpCall": "PyObject_Vectorcall (3.9, 3.10: an inline function)",
    "_Py_CheckFunctionResult": "PyObject_Vectorcall (3.9, 3.10)",
    # A debug interpreter (Py_REF_DEBUG) counts references in the macros.
    "_Py_RefTotal": "Py_INCREF, Py_DECREF with Py_REF_DEBUG (to 3.11)",
    "_Py_NegativeRefcount": "Py_DECREF with Py_REF_DEBUG",
    "_Py_INCREF_IncRefTotal": "Py_INCREF with Py_REF_DEBUG (3.12, 3.13)",
    "_Py_DECREF_DecRefTotal": "Py_DECREF with Py_REF_DEBUG (3.12, 3.13)",
    # A free-threaded interpreter's reference counts (Py_GIL_DISABLED).
    "_Py_MergeZeroLocalRefcount": "Py_DECREF, free-threaded",
    "_Py_DecRefShared": "Py_DECREF, free-threaded",
    "_Py_DecRefSharedDebug": "Py_DECREF, free-threaded with Py_REF_DEBUG",
}


def build_under_test():
    return os.environ.get("FIBRE_BUILD")


def module_file():
    spec = importlib.util.find_spec(MODULE)
    assert spec is not None and spec.origin, "the compiled module is not installed"
    return spec.origin


def imported_symbols(path):
    nm = shutil.which("nm")
    assert nm, "nm (binutils) is needed to read what the module imports"
    out = subprocess.run([nm, "-D", "--undefined-only", path], capture_output=True, text=True,
                         check=True).stdout
    # "                 U PyDict_SetItem", with a version suffix on some systems
    return {line.split()[-1].split("@")[0] for line in out.splitlines() if line.strip()}


def private_imports(path):
    """The `_Py` names the module imports that no public macro explains."""
    return sorted(s for s in imported_symbols(path)
                  if s.startswith("_Py") and s not in PUBLIC_EXPANSIONS)


@pytest.mark.build_machine("nm, to read the ELF module's imports")
def test_the_public_build_imports_nothing_private():
    if build_under_test() != "public":
        pytest.skip("the installed module is not the public-API build (FIBRE_BUILD=%s)"
                    % build_under_test())
    symbols = imported_symbols(module_file())
    # What the public build calls in place of the internals it leaves alone.
    assert {"PyDict_GetItemWithError", "PyDict_SetItem", "PyFrame_New",
            "PyTraceBack_Here"} <= symbols
    assert private_imports(module_file()) == []


# A comment, or a string or character literal (which ends at its closing
# quote, or unterminated at the end of its line).
C_TOKEN = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"?|\'(?:\\.|[^\'\\\n])*\'?', re.S)


def without_comments(text):
    """C or C++ text with its comments blanked; every line keeps its number,
    and string and character literals stay as they are."""
    def blank(m):
        token = m.group(0)
        if token.startswith(("//", "/*")):
            return " " + "\n" * token.count("\n")
        return token
    return C_TOKEN.sub(blank, text)


@pytest.mark.parametrize("text, code", [
    ("a; // _PyX\nb;", "a;  \nb;"),
    ("a /* _PyX\n _PyY */ b", "a  \n b"),
    ('s = "// not a comment"; // one', 's = "// not a comment";  '),
    (r's = "a\" /* b */"; c', r's = "a\" /* b */"; c'),
    (r's = "a\\" /* b */ c', r's = "a\\"   c'),
    ("c = '\"'; /* x */ d", "c = '\"';   d"),
    ("e = '/'; f // g", "e = '/'; f  "),
])
def test_comments_are_left_out_and_literals_kept(text, code):
    assert without_comments(text) == code


def preprocessed_own_lines(source, include_dirs):
    """The lines of the module's own files in `source`, directives applied
    and comments left out."""
    # GCC's, whatever compiler built the module: only GCC keeps macros
    # unexpanded while it applies the directives (-fdirectives-only).
    compiler = shutil.which("g++")
    assert compiler, "GCC's g++ is needed to preprocess the sources"
    cmd = [compiler, "-E", "-fdirectives-only", "-std=c++17", "-DFIBRE_PUBLIC_API_ONLY=1",
           "-I" + NATIVE] + ["-I" + d for d in include_dirs] + [source]
    out = subprocess.run(cmd, capture_output=True, text=True, check=True).stdout
    out = without_comments(out)
    current, lines = source, []
    marker = re.compile(r'^# (\d+) "([^"]*)"')
    for line in out.splitlines():
        m = marker.match(line)
        if m:
            current = os.path.abspath(m.group(2))
            continue
        if current.startswith(NATIVE + os.sep):
            lines.append((os.path.relpath(current, ROOT), line))
    return lines


@pytest.mark.build_machine("g++ and the interpreter's headers, to preprocess the sources")
def test_the_sources_name_nothing_private_in_the_public_build():
    sources = sorted(glob.glob(os.path.join(NATIVE, "**", "*.cpp"), recursive=True))
    if not sources:
        pytest.skip("the native sources are not beside the tests")
    include = sysconfig.get_paths()["include"]
    found = []
    seen_files = set()
    for source in sources:
        for where, line in preprocessed_own_lines(source, [include]):
            seen_files.add(where)
            found += ["%s: %s" % (where, name) for name in PRIVATE_NAME.findall(line)]
    # The headers of ours came through as well, the compatibility files among them.
    assert {os.path.join("native", "runtime", name)
            for name in ("python.h", "compat.h", "internals.h")} <= seen_files
    assert sorted(set(found)) == []


def build_choice(defines):
    """What runtime/python.h decides (RT_PUBLIC_API_ONLY) under `defines`."""
    compiler = shutil.which(os.environ.get("CXX", "c++")) or shutil.which("g++")
    assert compiler, "a C++ compiler is needed to preprocess the sources"
    snippet = '#include "runtime/python.h"\nint fibre_choice = RT_PUBLIC_API_ONLY;\n'
    out = subprocess.run([compiler, "-E", "-std=c++17", "-x", "c++", "-I" + NATIVE,
                          "-I" + sysconfig.get_paths()["include"]] + defines + ["-"],
                         input=snippet, capture_output=True, text=True, check=True).stdout
    return int(re.search(r"int fibre_choice = (\d+);", out).group(1))


# Newer interpreters than the tested ones, and free-threaded ones, take the
# public-API build by themselves (`pip install .` on 3.16 or 3.14t). Only the
# free-threaded marker can be set from outside the interpreter's headers.
NEWER = sys.version_info >= (3, 16) or bool(sysconfig.get_config_var("Py_GIL_DISABLED"))


@pytest.mark.build_machine("a C++ compiler and the interpreter's headers, to preprocess "
                           "runtime/python.h")
@pytest.mark.parametrize("defines, public", [
    ([], NEWER),
    (["-DFIBRE_PUBLIC_API_ONLY=1"], True),
    (["-DPy_GIL_DISABLED=1"], True),
])
def test_which_build_the_interpreter_header_chooses(defines, public):
    if not os.path.isdir(NATIVE):
        pytest.skip("the native sources are not beside the tests")
    assert build_choice(defines) == int(public)


# Where each kind of build- or version-dependent spelling may stand in the
# native sources. The private fields are the ones the regular build reads:
# the dictionary version tag, the hash a text object carries, a frame's line.
RUNTIME = "native/runtime/"
INTERNALS = {RUNTIME + "internals.h", RUNTIME + "internals.cpp"}
PLACES = [
    ("an interpreter internal", re.compile(r"\b_Py\w*"), INTERNALS),
    ("a private field",
     re.compile(r"\bma_version_tag\b|\bPyASCIIObject\b|\bPyCompactUnicodeObject\b|->\s*hash\b"
                r"|\bf_lineno\b"), INTERNALS),
    ("the build choice", re.compile(r"\bRT_PUBLIC_API_ONLY\b"), INTERNALS | {RUNTIME + "python.h"}),
    ("the build option", re.compile(r"\bFIBRE_PUBLIC_API_ONLY\b"), {RUNTIME + "python.h"}),
    ("a version test", re.compile(r"\bPY_VERSION_HEX\b"),
     INTERNALS | {RUNTIME + "python.h", RUNTIME + "compat.h"}),
    ("an interpreter header",
     re.compile(r'#\s*include\s*[<"](Python|frameobject|structmember)\.h[>"]'),
     {RUNTIME + "python.h"}),
]


def native_sources(root):
    """The module's sources and the test-only modules', relative to `root`."""
    found = glob.glob(os.path.join(root, "native", "**", "*.h"), recursive=True)
    found += glob.glob(os.path.join(root, "native", "**", "*.cpp"), recursive=True)
    found += glob.glob(os.path.join(root, "tests", "native", "*.cpp"))
    return sorted(os.path.relpath(path, root).replace(os.sep, "/") for path in found)


def misplaced(root):
    """Each spelling of PLACES outside its files: "file:line: what: text"."""
    found = []
    for source in native_sources(root):
        with open(os.path.join(root, source)) as f:
            code = without_comments(f.read())
        for number, line in enumerate(code.splitlines(), 1):
            for what, pattern, allowed in PLACES:
                m = pattern.search(line)
                if m and source not in allowed:
                    found.append("%s:%d: %s: %s" % (source, number, what, m.group(0)))
    return found


def test_each_axis_stays_in_its_files():
    if not os.path.isdir(NATIVE):
        pytest.skip("the native sources are not beside the tests")
    assert {RUNTIME + name for name in ("python.h", "compat.h", "internals.h")} \
        <= set(native_sources(ROOT))
    assert misplaced(ROOT) == []


# A line added to one file of a copy of the sources, and what the check then
# reports of it (None: nothing, since only a comment names it).
PLANTED = [
    ("native/command/connection/telnet/switch/fibre/constructor.cpp",
     "PyObject* planted(PyTypeObject* t, PyObject* n) { return _PyType_Lookup(t, n); }",
     "an interpreter internal: _PyType_Lookup"),
    ("native/runtime/compat.h", "#define RT_PLANTED _PyDict_GetItem_KnownHash",
     "an interpreter internal: _PyDict_GetItem_KnownHash"),
    ("native/runtime/traceback.cpp", "void planted(PyFrameObject* f) { f->f_lineno = 1; }",
     "a private field: f_lineno"),
    ("native/command/connection/telnet/switch/fibre/module_state.cpp",
     "Py_hash_t planted(PyObject* s) { return ((PyASCIIObject*)s)->hash; }",
     "a private field: PyASCIIObject"),
    ("native/runtime/method_function.cpp", "#if RT_PUBLIC_API_ONLY\n#endif",
     "the build choice: RT_PUBLIC_API_ONLY"),
    ("native/runtime/compat.h", "#if RT_PUBLIC_API_ONLY\n#endif",
     "the build choice: RT_PUBLIC_API_ONLY"),
    ("native/runtime/internals.h", "#ifdef FIBRE_PUBLIC_API_ONLY\n#endif",
     "the build option: FIBRE_PUBLIC_API_ONLY"),
    ("native/command/connection/telnet/switch/fibre/entry.cpp",
     "#if PY_VERSION_HEX >= 0x030C0000\n#endif", "a version test: PY_VERSION_HEX"),
    ("tests/native/_fibre_runtime_probe.cpp", "#if PY_VERSION_HEX >= 0x030C0000\n#endif",
     "a version test: PY_VERSION_HEX"),
    ("native/runtime/compat.cpp", "#if PY_VERSION_HEX >= 0x030C0000\n#endif",
     "a version test: PY_VERSION_HEX"),
    ("native/runtime/fast_call.h", "#include <Python.h>",
     "an interpreter header: #include <Python.h>"),
    ("native/command/connection/telnet/switch/fibre/class_body.cpp", '#include "frameobject.h"',
     'an interpreter header: #include "frameobject.h"'),
    ("native/command/connection/telnet/switch/fibre/constructor.cpp",
     "/* _PyType_Lookup would skip the walk */ // and PY_VERSION_HEX, RT_PUBLIC_API_ONLY", None),
]


@pytest.mark.parametrize("source, line, report", PLANTED)
def test_the_axis_check_reports_a_planted_spelling(tmp_path, source, line, report):
    if not os.path.isdir(NATIVE):
        pytest.skip("the native sources are not beside the tests")
    shutil.copytree(NATIVE, str(tmp_path / "native"))
    shutil.copytree(os.path.join(ROOT, "tests", "native"), str(tmp_path / "tests" / "native"))
    before = misplaced(str(tmp_path))
    with open(str(tmp_path / source)) as f:
        lines = f.read().count("\n")
    with open(str(tmp_path / source), "a") as f:
        f.write(line + "\n")
    planted = [] if report is None else ["%s:%d: %s" % (source, lines + 1, report)]
    assert sorted(set(misplaced(str(tmp_path))) - set(before)) == planted
