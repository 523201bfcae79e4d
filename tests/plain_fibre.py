"""FibreSwitch written in plain Python: the interpreter's own run of the class.

The one copy of it. The tests compare the compiled class with it, made anew
from this file's text in each fresh interpreter once the stand-in siblings
are in sys.modules (scenarios.plain_fibre); bench/run installs it beside
the compiled module as fibre_peer and measures it as the peer.
"""
from zarvin.command.connection.telnet.switch.switch import SwitchBase
from zarvin.config.enum import CommandType


class FibreSwitch(SwitchBase):
    command_type = CommandType.FIBRE_SWITCH

    def __init__(self, ip, username, password, **kwargs):
        super(FibreSwitch, self).__init__(ip, username, password, **kwargs)
        wait_str_map = {"PPS": ".*#.*"}
        self.wait_str = wait_str_map.get(kwargs.get("model"), ".*#.*")
