"""The host's own command types: a value the stand-in does not use."""
import enum

OWNER = "zarvin-host-fixture"


class CommandType(enum.Enum):
    TELNET_SWITCH = "host:telnet_switch"
    FIBRE_SWITCH = "host:fibre_switch"
