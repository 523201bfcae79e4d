"""What the module's errors tell of their cause, against the plain class.

For the same failing statement the interpreter names what was looked for: a
NameError's `name`, an AttributeError's `name` and `obj` (3.10+), an
ImportError's `name`, `path` and `name_from` (3.12+), from which a traceback
suggests a close name ("Did you mean"). Each case runs in a fresh
interpreter: the siblings it needs go into sys.modules, then the compiled
class and the plain one (tests/plain_fibre.py) meet the same fault, and
what their errors carry must be the same. The messages are the module's
own and are compared elsewhere.
"""
import pytest

# Each case and the sibling setup it runs after (tests/scenarios/error_attributes.py);
# there the case's actions make each class meet the fault.
CASES = {
    "import-missing-base": "switch_base_misnamed",
    "import-missing-enum-with-file": "command_type_misnamed_in_a_file",
    "class-body-missing-member": "kinds_without_the_member",
    "class-body-attribute-error-of-its-own": "kinds_refusing_every_attribute",
    "class-body-named-attribute-error": "kinds_naming_another_attribute",
    "construction-missing-class": "install_siblings",
    "construction-super-without-init": "super_without_init",
    "construction-base-refuses-wait-str": "refusing_base",
}


@pytest.mark.parametrize("case", sorted(CASES))
def test_errors_carry_what_the_plain_class_s_carry(fresh, case):
    result = fresh("error_attributes.errors_of_both", case, setup=(CASES[case],))
    compiled, plain = result.value["compiled"], result.value["plain"]
    assert plain is not None, "the plain class met no fault: the case tests nothing"
    assert compiled == plain
