"""The compiler that built the module under test is the one this run names
(FIBRE_EXPECT_COMPILER: gcc, the default, or clang), read from the notes
each compiler leaves in the ELF .comment section of what it compiled."""
import os
import subprocess

import pytest

import zarvin.command.connection.telnet.switch.fibre as fibre

EXPECTED = os.environ.get("FIBRE_EXPECT_COMPILER", "gcc")


def comment_of(path):
    proc = subprocess.run(["readelf", "-p", ".comment", path], capture_output=True, text=True)
    assert proc.returncode == 0, proc.stderr
    return proc.stdout


@pytest.mark.build_machine("binutils' readelf, to read the ELF .comment section")
def test_the_module_was_built_by_the_expected_compiler(test_modules_dir):
    probes = [os.path.join(test_modules_dir, n) for n in os.listdir(test_modules_dir)
              if n.startswith("_fibre_") and n.endswith(".so")]
    assert probes
    for path in [fibre.__file__] + probes:
        notes = comment_of(path)
        # The C runtime's start files are GCC's in both cases.
        if EXPECTED == "clang":
            assert "clang version" in notes, (path, notes)
        else:
            assert EXPECTED == "gcc"
            assert "GCC:" in notes and "clang version" not in notes, (path, notes)
