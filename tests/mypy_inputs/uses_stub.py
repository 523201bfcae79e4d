"""What tests/test_typing.py gives mypy: uses of the stub, three of them
wrong on purpose, with the types mypy reveals. Never run: only checked."""
from zarvin.command.connection.telnet.switch.fibre import FibreSwitch
switch = FibreSwitch("192.0.2.1", "admin", "pw", model="PPS")
reveal_type(switch.wait_str)
reveal_type(FibreSwitch.command_type)
reveal_type(switch.options)
FibreSwitch(1, "admin", "pw")
FibreSwitch("192.0.2.1", "admin")
switch.command_type = FibreSwitch.command_type
