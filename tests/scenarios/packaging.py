"""Scenarios of tests/test_packaging.py: what the package installed from the
sdist gives, in that environment's own interpreter, on the stand-in siblings'
distribution installed beside it."""


def installed_package():
    from zarvin.command.connection.telnet.switch import fibre
    from zarvin.command.connection.telnet.switch.switch import SwitchBase
    from zarvin.config.enum import CommandType
    sw = fibre.FibreSwitch("10.0.0.1", "admin", "secret", model="PPS")
    return {"file": fibre.__file__, "base": fibre.FibreSwitch.__bases__ == (SwitchBase,),
            "command_type": fibre.FibreSwitch.command_type is CommandType.FIBRE_SWITCH,
            "wait_str": sw.wait_str, "options": sw.options}
