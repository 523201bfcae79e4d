"""What tests/test_host_package.py gives mypy in an environment that holds
the host package and the driver: the driver's types, and the host's base
under them, as mypy reads them there; one call wrong on purpose. Never run:
only checked."""
from zarvin.command.connection.telnet.switch.fibre import FibreSwitch
switch = FibreSwitch("192.0.2.1", "admin", "pw", model="PPS")
reveal_type(switch.wait_str)
reveal_type(switch.host_seen)
reveal_type(FibreSwitch.command_type)
FibreSwitch(1, "admin", "pw")
