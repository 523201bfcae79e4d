"""Base class of the telnet switch drivers.

A host package replaces this module with its own connection code; this one
keeps what the constructor receives so that drivers can be built and tried
without a switch on the line.
"""


class SwitchBase:
    """Common base of the switch drivers: keeps the address, credentials and options."""

    def __init__(self, ip, username, password, **kwargs):
        self.ip = ip
        self.username = username
        self.password = password
        self.options = kwargs

    def __repr__(self):
        # The password never leaves the object through its repr.
        return "<%s ip=%r username=%r options=%r>" % (
            type(self).__name__, self.ip, self.username, self.options)
