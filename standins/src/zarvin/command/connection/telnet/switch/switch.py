"""Base class of the telnet switch drivers.

A host package replaces this module with its own connection code; this one
keeps what the constructor receives so that drivers can be built and tried
without a switch on the line.
"""
from typing import Any, Dict


class SwitchBase:
    """Common base of the switch drivers: keeps the address, credentials and options."""

    def __init__(self, ip: str, username: str, password: str, **kwargs: Any) -> None:
        self.ip = ip
        self.username = username
        self.password = password
        self.options: Dict[str, Any] = kwargs

    def __repr__(self) -> str:
        # The password never leaves the object through its repr.
        return "<%s ip=%r username=%r options=%r>" % (
            type(self).__name__, self.ip, self.username, self.options)
