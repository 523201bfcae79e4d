"""What the module holds when the interpreter exits.

The user's objects stored on the module, and those that only they reach,
are finalized at exit as the plain class's module has them finalized: while
the interpreter still runs their finalizers' code (sys still has its
stdout), and a finalizer that constructs the class then constructs it, where
a module kept alive past the import system's release would be wiped with
them and show FibreSwitch as None to the constructor. Each side runs in a
fresh interpreter of its own (tests/scenarios/exit.py).
"""
from scenarios.exit import EXIT_MARK


def finalized_at_exit(fresh, which):
    result = fresh("exit.kept_at_exit", which, setup=())
    assert result.returncode == 0 and "Exception ignored" not in result.stderr, result.stderr
    lines = [line.split(" ", 1)[1] for line in result.stdout.splitlines()
             if line.startswith(EXIT_MARK)]
    # The order in which the collector finalizes a cycle is the
    # interpreter's, and changes between versions.
    return sorted(lines)


def test_what_the_module_holds_is_finalized_at_exit_as_the_plain_class_s(fresh):
    plain = finalized_at_exit(fresh, "plain")
    assert plain == ["in-a-user-module True",
                     "in-a-user-module-constructs True constructed .*#.*",
                     "on-the-module True",
                     "on-the-module-constructs True constructed .*#.*"]
    assert finalized_at_exit(fresh, "compiled") == plain
