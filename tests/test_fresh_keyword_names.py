"""Keyword names as a native caller passes them.

Names written in Python code reach the function interned and hashed, so the
identity or the hash decides before any text is compared. A native caller
may build its keyword-names tuple from text it has just made: exact text, not
interned, its hash never computed. The probe makes such names anew for every
call and hands them over by the vector call protocol, so the comparison of
the texts alone decides. Each parameter name is tried as itself and as names
that differ from it only in the last character, the first, or the length.
"""
import os
import sys

import pytest

from zarvin.command.connection.telnet.switch.fibre import FibreSwitch

from scenarios import INIT_NAME, entries as module_entries


PARAMETERS = ("ip", "username", "password")
VARIANTS = {
    "equal": lambda name: name,
    "last": lambda name: name[:-1] + chr(ord(name[-1]) + 1),
    "first": lambda name: chr(ord(name[0]) + 1) + name[1:],
    "shorter": lambda name: name[:-1],
    "longer": lambda name: name + name[-1],
}
VALUES = {"ip": "10.0.0.1", "username": "admin", "password": "secret"}


def pairs(variants):
    """(parameter, variant) for every name that can be fresh: the
    interpreter shares its one-character texts."""
    return [(p, v) for p in PARAMETERS for v in variants if len(VARIANTS[v](p)) > 1]


def count_message(given):
    return "__init__() takes exactly 4 positional arguments (%d given)" % given


def entries(exc):
    return [(line, name) for _, line, name in module_entries(exc)]


def callers(probe):
    """The three ways a vector call reaches the constructor's function: the
    function itself with the instance first, and the bound method; the class
    turns the names into a dict, which hashes them, and stays as the oracle."""
    def unbound(names, values):
        obj = FibreSwitch.__new__(FibreSwitch)
        probe.vectorcall_fresh_names(FibreSwitch.__init__, (obj,), names, values)
        return obj

    def bound(names, values):
        obj = FibreSwitch.__new__(FibreSwitch)
        probe.vectorcall_fresh_names(obj.__init__, (), names, values)
        return obj

    def through_class(names, values):
        return probe.vectorcall_fresh_names(FibreSwitch, (), names, values)[0]

    return {"unbound": unbound, "bound": bound, "class": through_class}


@pytest.mark.parametrize("caller", ["unbound", "bound", "class"])
@pytest.mark.parametrize("parameter, variant", pairs(sorted(VARIANTS)))
def test_a_keyword_binds_a_parameter_only_by_its_whole_name(probe, caller, variant, parameter):
    call = callers(probe)[caller]
    name = VARIANTS[variant](parameter)
    names = tuple(name if p == parameter else p for p in PARAMETERS)
    values = tuple(VALUES[p] for p in PARAMETERS)
    if variant == "equal":
        obj = call(names, values)
        assert (obj.ip, obj.username, obj.password) == tuple(VALUES[p] for p in PARAMETERS)
        assert obj.options == {} and obj.wait_str == ".*#.*"
        return
    # The near miss names no parameter: the parameter is missing, counted
    # with the instance and the parameters before it.
    with pytest.raises(TypeError) as info:
        call(names, values)
    assert str(info.value) == count_message(1 + PARAMETERS.index(parameter))
    assert entries(info.value) == [(18, INIT_NAME)]


NEAR_MISSES = sorted(v for v in VARIANTS if v != "equal")


@pytest.mark.parametrize("caller", ["unbound", "bound", "class"])
@pytest.mark.parametrize("parameter, variant", pairs(NEAR_MISSES))
def test_a_near_miss_beside_the_parameter_is_an_extra_keyword(probe, caller, variant, parameter):
    call = callers(probe)[caller]
    extra = VARIANTS[variant](parameter)
    obj = call(PARAMETERS + (extra,), tuple(VALUES[p] for p in PARAMETERS) + ("more",))
    assert (obj.ip, obj.username, obj.password) == tuple(VALUES[p] for p in PARAMETERS)
    assert obj.options == {extra: "more"}


@pytest.mark.parametrize("parameter, variant", pairs(sorted(VARIANTS)))
def test_a_positional_parameter_and_a_keyword_for_it(probe, variant, parameter):
    """All three parameters positional, and a keyword that is one of their
    names (a second value) or a near miss (an extra keyword)."""
    name = VARIANTS[variant](parameter)
    obj = FibreSwitch.__new__(FibreSwitch)
    positional = (obj,) + tuple(VALUES[p] for p in PARAMETERS)
    if variant == "equal":
        with pytest.raises(TypeError) as info:
            probe.vectorcall_fresh_names(FibreSwitch.__init__, positional, (name,), (1,))
        assert str(info.value) == \
            "__init__() got multiple values for keyword argument '%s'" % parameter
        assert entries(info.value) == [(18, INIT_NAME)]
        return
    probe.vectorcall_fresh_names(FibreSwitch.__init__, positional, (name,), (1,))
    assert obj.options == {name: 1}


# ---- the other conventions of the function type ----------------------------------

NEAR_NAMES = ("key", "kez", "jey", "ke", "keyy")

# Where the function type offers the interpreter no vector call (3.7, and the
# public-API build on 3.8, whose vector call is underscored), the interpreter
# hands the call slot a dict, and the entry gets names made from it.
OFFERS_VECTOR_CALL = sys.version_info >= (3, 9) or (
    sys.version_info >= (3, 8) and os.environ.get("FIBRE_BUILD") != "public")


@pytest.mark.parametrize("kind", ["fastcall_keywords", "defining_class"])
def test_vector_conventions_get_the_names_as_given(probe, kind):
    function = probe.make(kind)
    values = tuple(range(len(NEAR_NAMES)))
    result, names = probe.vectorcall_fresh_names(function, (7,), NEAR_NAMES, values)
    assert result[0] == kind
    assert result[3] == (7,)
    assert result[4] == NEAR_NAMES
    if OFFERS_VECTOR_CALL:
        assert result[4] is names
    assert result[5] == values


def test_the_classic_convention_gets_one_key_per_name(probe):
    function = probe.make("varargs_keywords")
    values = tuple(range(len(NEAR_NAMES)))
    result, _ = probe.vectorcall_fresh_names(function, (7,), NEAR_NAMES, values)
    assert result[0] == "varargs_keywords"
    assert result[2] == (7,)
    assert result[3] == dict(zip(NEAR_NAMES, values))
    assert list(result[3]) == list(NEAR_NAMES)


@pytest.mark.parametrize("kind, positional", [("noargs", ()), ("one_arg", (1,))])
def test_conventions_without_keywords_refuse_fresh_names(probe, kind, positional):
    function = probe.make(kind)
    with pytest.raises(TypeError, match=r"^%s\(\) takes no keyword arguments$" % kind):
        probe.vectorcall_fresh_names(function, positional, ("key",), (1,))
