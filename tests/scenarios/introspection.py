"""Scenarios of tests/test_introspection.py: pickling after the constructor's
function was given another module or qualified name, beside a plain function
given the same."""
import pickle

from scenarios import import_fibre


def pickle_error(f, attribute, value):
    """What pickling `f` says once `attribute` is `value`, with f's repr
    taken out, or None when it pickles."""
    setattr(f, attribute, value)
    try:
        pickle.dumps(f)
    except pickle.PicklingError as exc:
        return str(exc).replace(repr(f), "<the function>")
    return None


def pickle_after_a_change(attribute, value):
    compiled = import_fibre().FibreSwitch.__init__

    def plain():
        pass
    plain.__module__, plain.__qualname__ = compiled.__module__, compiled.__qualname__
    return {"compiled": pickle_error(compiled, attribute, value),
            "plain": pickle_error(plain, attribute, value)}
