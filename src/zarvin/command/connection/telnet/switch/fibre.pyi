# Types of the compiled module beside this file, for type checkers.
from typing import Any, ClassVar

from zarvin.command.connection.telnet.switch.switch import SwitchBase as SwitchBase
from zarvin.config.enum import CommandType as CommandType

# Always empty: the driver carries no doctests.
__test__: dict[str, Any]

class FibreSwitch(SwitchBase):
    command_type: ClassVar[CommandType]
    # The prompt pattern to wait for, chosen by the `model` keyword.
    wait_str: str
    def __init__(self, ip: str, username: str, password: str, **kwargs: Any) -> None: ...
