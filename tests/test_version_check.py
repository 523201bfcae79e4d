"""The comparison of the build's interpreter version with the running one.

The probe module is built against the running interpreter's headers, so its
build version is sys.version_info's major.minor; the other texts stand for
runtimes the module was not built for.
"""
import importlib
import sys
import warnings

import pytest

MAJOR, MINOR = sys.version_info[:2]
BUILD = (MAJOR << 24) | (MINOR << 16)
MESSAGE = ("compile time Python version %d.%d of module "
           "'zarvin.command.connection.telnet.switch.fibre' does not match runtime version %d.%d")


@pytest.fixture(scope="module")
def probe(test_modules_dir):
    sys.path.insert(0, test_modules_dir)
    try:
        return importlib.import_module("_fibre_runtime_probe")
    finally:
        sys.path.remove(test_modules_dir)


def test_build_version_is_the_running_interpreter(probe):
    assert probe.build_version() == (MAJOR, MINOR)


@pytest.mark.parametrize("text, expected", [
    ("3.7.3 (default, Mar 27 2019, 17:13:21) [MSC v.1915 64 bit (AMD64)]", 0x03070300),
    ("3.7.0b1 (v3.7.0b1:9561d7f, Jan 31 2018)", 0x03070000),  # stops at the letter
    ("3.8.1 (default, Jan  8 2020)", 0x03080100),
    ("3.10.0 (main, Oct  4 2021)", 0x030A0000),
    ("3.12.0rc2+ (heads/3.12)", 0x030C0000),
    ("1.2.3.4.5", 0x01020304),      # four components at most
    ("3.300.0 (x)", 0x042C0000),    # added without masking: the minor spills into the major
    ("3..7", 0x03000700),           # an empty run reads as 0
    ("", 0),
    ("3", 0x03000000),
])
def test_parse_version(probe, text, expected):
    assert probe.parse_version(text) == expected


def test_parse_of_the_running_version(probe):
    micro = sys.version_info.micro
    assert probe.parse_version(sys.version) == BUILD | (micro << 8)


@pytest.mark.parametrize("text, matches", [
    ("%d.%d.0 (main)" % (MAJOR, MINOR), True),
    ("%d.%d.99 (main)" % (MAJOR, MINOR), True),
    ("%d.%d.0b1 (main)" % (MAJOR, MINOR), True),
    ("%d.%d (main)" % (MAJOR, MINOR), True),
    ("%d.%d.0.255" % (MAJOR, MINOR), True),
    ("%d.%d.0 (main)" % (MAJOR, MINOR + 1), False),  # a newer runtime is no match either
    ("%d.%d.9 (main)" % (MAJOR, MINOR - 1), False),
    ("%d.%d.0 (main)" % (MAJOR + 1, MINOR), False),
    ("3.7.3 (default)", (MAJOR, MINOR) == (3, 7)),
    ("3.7.0b1 (v3.7.0b1:9561d7f)", (MAJOR, MINOR) == (3, 7)),
    ("3.8.1 (default)", (MAJOR, MINOR) == (3, 8)),
])
def test_match_on_major_and_minor_only(probe, text, matches):
    assert probe.version_matches_build(probe.parse_version(text)) is matches


@pytest.mark.parametrize("version, matches", [
    (BUILD, True), (BUILD | 0xFFFF, True), (BUILD + 0x10000, False), (BUILD - 1, False),
    (BUILD + 0x01000000, False),
])
def test_match_ignores_the_low_16_bits(probe, version, matches):
    assert probe.version_matches_build(version) is matches


def test_matching_runtime_draws_no_warning(probe):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = probe.check_version("%d.%d.2b3 (main)" % (MAJOR, MINOR))
    assert result == (0, None)
    assert caught == []


def _other_runtimes():
    texts = ["3.7.3 (default, Mar 27 2019)", "%d.%d.0 (main)" % (MAJOR, MINOR + 1),
             "3.10.1 (main)", "%d.%d.0a1" % (MAJOR + 1, 0)]
    return [t for t in texts if not t.startswith("%d.%d." % (MAJOR, MINOR))]


@pytest.mark.parametrize("text", _other_runtimes())
def test_other_runtime_draws_the_runtime_warning(probe, text):
    runtime = [int(part) for part in text.split(" ")[0].split(".")[:2]]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = probe.check_version(text)
    assert result == (0, None)
    assert [(w.category, str(w.message)) for w in caught] == [
        (RuntimeWarning, MESSAGE % (MAJOR, MINOR, runtime[0], runtime[1]))]
    # Stack level 1: the warning names the Python code that made the call.
    assert caught[0].filename == __file__


def test_warning_turned_into_error_fails_the_check(probe):
    # A 3.7 build is checked against a 3.8 runtime, every other against 3.7.
    other = (3, 8) if (MAJOR, MINOR) == (3, 7) else (3, 7)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        status, error = probe.check_version("%d.%d.3 (default)" % other)
    assert status == -1
    assert type(error) is RuntimeWarning
    assert str(error) == MESSAGE % (MAJOR, MINOR, other[0], other[1])


def test_real_import_passes_with_warnings_as_errors(fresh):
    # Any warning of the import would be its failure here.
    result = fresh("version_check.import_with_warnings_as_errors",
                   interpreter_args=("-W", "error"))
    # -X dev puts "default" in front of the option it was given.
    assert result.value["class"] == "FibreSwitch"
    assert result.value["options"][-1] == "error"
