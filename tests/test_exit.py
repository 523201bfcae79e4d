"""What the module holds when the interpreter exits.

The user's objects stored on the module, and those that only they reach,
are finalized at exit as the plain class's module has them finalized: while
the interpreter still runs their finalizers' code (sys still has its
stdout), and a finalizer that constructs the class then constructs it, where
a module kept alive past the import system's release would be wiped with
them and show FibreSwitch as None to the constructor; whether only the
registry holds the module or a user's module that imported it too, which
makes a cycle through both modules' dictionaries. Each side runs in a fresh
interpreter of its own (tests/scenarios/exit.py).
"""
import pytest

from scenarios.exit import EXIT_MARK


def finalized_at_exit(fresh, which, held):
    result = fresh("exit.kept_at_exit", which, held == "held by the user's module", setup=())
    assert result.returncode == 0 and "Exception ignored" not in result.stderr, result.stderr
    lines = [line.split(" ", 1)[1] for line in result.stdout.splitlines()
             if line.startswith(EXIT_MARK)]
    # The order in which the collector finalizes a cycle is the
    # interpreter's, and changes between versions.
    return sorted(lines)


@pytest.mark.parametrize("held", ["held by the user's module", "held by the registry alone"])
def test_what_the_module_holds_is_finalized_at_exit_as_the_plain_class_s(fresh, held):
    plain = finalized_at_exit(fresh, "plain", held)
    assert plain == ["in-a-user-module True",
                     "in-a-user-module-constructs True constructed .*#.*",
                     "on-the-module True",
                     "on-the-module-constructs True constructed .*#.*"]
    assert finalized_at_exit(fresh, "compiled", held) == plain
