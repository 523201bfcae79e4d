"""The module cross-built for 64-bit Windows against this interpreter's
headers, and the DLL checked as the interpreter will load it
(scripts/lib/windows_cross_check.py). The check is shown to fail on a DLL whose
entry lost its export and on the interpreter's own Unix configuration."""
import os
import re
import subprocess
import sys

import pytest

from toolchain import once_per_version, scratch_tree

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CHECK = os.path.join(ROOT, "scripts", "lib", "windows_cross_check.py")
VERSION = "%d.%d" % sys.version_info[:2]
CANNOT_BE_HAD = 77

pytestmark = [pytest.mark.toolchain,
              pytest.mark.build_machine("the MinGW-w64 cross compiler and this interpreter's "
                                        "headers")]


def cross_check(*args):
    proc = subprocess.run([sys.executable, CHECK] + list(args), capture_output=True, text=True,
                          timeout=600)
    if proc.returncode == CANNOT_BE_HAD:
        pytest.skip("the MinGW-w64 cross compiler cannot be had here: " + proc.stdout)
    return proc.returncode, proc.stdout + proc.stderr


@once_per_version
def test_the_windows_dll_exports_only_the_entry_and_imports_python_from_its_dll():
    status, output = cross_check(VERSION)
    assert status == 0, output
    nodot = VERSION.replace(".", "")
    line = "CPython %s: ok: fibre.cp%s-win_amd64.pyd: PE32+ x86-64 DLL; exports: PyInit_fibre;" % (
        VERSION, nodot)
    assert line in output, output
    assert re.search(r"\d+ symbols from python%s\.dll; other imports: " % nodot, output), output


@once_per_version
def test_the_check_refuses_the_interpreters_own_unix_configuration(tmp_path):
    import sysconfig
    status, output = cross_check("--build", str(tmp_path), "--pyconfig-dir",
                                 sysconfig.get_paths()["include"], VERSION)
    assert status == 1, output
    assert "CPython %s: FAILED: the Windows configuration is not in force" % VERSION in output


# A Windows configuration with one fact wrong, and what the probe says.
WRONG_CONFIGURATIONS = [
    ("#define FIBRE_WINDOWS_PYCONFIG 1", "", "the interpreter's own pyconfig.h was used"),
    ("#define SIZEOF_LONG 4", "#define SIZEOF_LONG 8", "SIZEOF_LONG"),
    ("typedef long long Py_ssize_t;", "typedef int Py_ssize_t;", "Py_ssize_t is 8 bytes"),
    ("#define MS_WIN64\n", "", "MS_WIN32, MS_WIN64 and MS_WINDOWS must all be defined"),
    ("#define HAVE_DECLSPEC_DLL\n", "", "the interpreter must be a DLL"),
    ("#define SIZEOF_WCHAR_T 2", "#define SIZEOF_WCHAR_T 4", "SIZEOF_WCHAR_T"),
]


@once_per_version
@pytest.mark.parametrize("fact, wrong, message", WRONG_CONFIGURATIONS)
def test_the_probe_refuses_a_configuration_with_a_wrong_fact(tmp_path, fact, wrong, message):
    with open(os.path.join(ROOT, "tests", "windows", "pyconfig.h")) as f:
        text = f.read()
    assert fact in text
    (tmp_path / "pyconfig.h").write_text(text.replace(fact, wrong, 1))
    status, output = cross_check("--build", str(tmp_path / "build"), "--pyconfig-dir",
                                 str(tmp_path), VERSION)
    assert status == 1, output
    assert "CPython %s: FAILED: the Windows configuration is not in force" % VERSION in output
    assert message in output, output


@once_per_version
@pytest.mark.skipif(sys.version_info >= (3, 9), reason="the entry macro differs below 3.9 only")
def test_the_check_fails_when_the_entry_loses_its_export(tmp_path):
    tree = scratch_tree(tmp_path)
    header = tree / "native" / "runtime" / "python.h"
    text = header.read_text()
    # The entry macro as it was before Windows was considered: GCC's
    # visibility attribute instead of PyMODINIT_FUNC on every platform.
    planted, count = re.subn(r"#if PY_VERSION_HEX < 0x03090000 && !defined\(_WIN32\)[^\n]*",
                             "#if PY_VERSION_HEX < 0x03090000", text)
    assert count == 1
    header.write_text(planted)
    status, output = cross_check("--source", str(tree), "--build", str(tmp_path / "build"),
                                 VERSION)
    assert status == 1, output
    assert "CPython %s: FAILED: the export table is empty" % VERSION in output
    assert "PyInit_fibre is missing" in output


# Excerpts of `objdump -p` on the same DLL: binutils 2.40 and 2.47, which
# added an ordinal column to the import lines and a header and the ordinal
# base to the export lines.
DUMP_HEAD = """
fibre.cp313-win_amd64.pyd:     file format pei-x86-64

Characteristics 0x2026
\texecutable
\tline numbers stripped
\tlarge address aware
\tDLL

Magic\t\t\t020b\t(PE32+)
"""
OBJDUMP_LAYOUTS = {
    "binutils-2.40": """
\tDLL Name: KERNEL32.dll
\tvma:  Hint/Ord Member-Name Bound-To
\t10920\t  295  DeleteCriticalSection
\t10938\t  333  EnterCriticalSection

 00010014\t000100a0 00000000 00000000 000111c0 00010490

\tDLL Name: python313.dll
\tvma:  Hint/Ord Member-Name Bound-To
\t10982\t    0  PyBaseObject_Type
\t10996\t    1  PyBytes_FromStringAndSize

 00010050\t00000000 00000000 00000000 00000000 00000000

The Export Tables (interpreted .edata section contents)

[Ordinal/Name Pointer] Table
\t[   0] PyInit_fibre
\t[   1] fibre_extra

The Function Table (interpreted .pdata section contents)
""",
    "binutils-2.47": """
\tDLL Name: KERNEL32.dll
\tvma:     Ordinal  Hint  Member-Name  Bound-To
\t00010440  <none>  0127  DeleteCriticalSection
\t00010448  <none>  014d  EnterCriticalSection

 00010014\t000100a0 00000000 00000000 000111c0 00010490

\tDLL Name: python313.dll
\tvma:     Ordinal  Hint  Member-Name  Bound-To
\t00010518  <none>  0000  PyBaseObject_Type
\t00010520  <none>  0001  PyBytes_FromStringAndSize

 00010050\t00000000 00000000 00000000 00000000 00000000

Export Address Table -- Ordinal Base 1
\t          Ordinal  Address  Type
\t[   0] +base[   1] 00007340 Export RVA
\t[   1] +base[   2] 00007350 Export RVA

[Ordinal/Name Pointer] Table -- Ordinal Base 1
\t          Ordinal   Hint Name
\t[   0] +base[   1]  0000 PyInit_fibre
\t[   1] +base[   2]  0001 fibre_extra

The Function Table (interpreted .pdata section contents)
""",
}


@pytest.mark.parametrize("layout", sorted(OBJDUMP_LAYOUTS))
def test_the_objdump_reader_reads_each_layout(layout):
    # The script's functions, without running it or leaving bytecode beside it.
    check = {"__name__": "windows_cross_check", "__file__": CHECK}
    with open(CHECK) as f:
        exec(compile(f.read(), CHECK, "exec"), check)
    pe = check["read_pe"](DUMP_HEAD + OBJDUMP_LAYOUTS[layout])
    assert pe == {
        "format": "pei-x86-64", "magic": "020b", "dll": True,
        "exports": ["PyInit_fibre", "fibre_extra"],
        "imports": {"KERNEL32.dll": ["DeleteCriticalSection", "EnterCriticalSection"],
                    "python313.dll": ["PyBaseObject_Type", "PyBytes_FromStringAndSize"]},
    }
