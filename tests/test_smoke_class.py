"""The class that a plain import yields, against stand-in siblings."""


def test_plain_import_builds_the_class(fresh):
    result = fresh("""
        m = import_fibre()
        F = m.FibreSwitch
        emit({
            "name": F.__name__, "qualname": F.__qualname__, "module": F.__module__,
            "bases_ok": F.__bases__ == (RecordingSwitchBase,),
            "meta_ok": type(F) is type(RecordingSwitchBase),
            "command_type_ok": F.command_type is StandInCommandType.FIBRE_SWITCH,
            "orig_bases": "__orig_bases__" in F.__dict__,
            "globals_ok": m.SwitchBase is RecordingSwitchBase and m.CommandType is StandInCommandType,
            "test": m.__test__, "builtins_ok": m.__builtins__ is __import__("builtins"),
        })
    """)
    assert result.value == {
        "name": "FibreSwitch", "qualname": "FibreSwitch",
        "module": "zarvin.command.connection.telnet.switch.fibre",
        "bases_ok": True, "meta_ok": True, "command_type_ok": True, "orig_bases": False,
        "globals_ok": True, "test": {}, "builtins_ok": True,
    }
