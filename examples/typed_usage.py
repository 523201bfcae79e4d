"""Drives FibreSwitch from fully typed code; `mypy --strict` checks it
against the stub that ships beside the compiled module."""
from typing import Dict, List

from zarvin.command.connection.telnet.switch.fibre import FibreSwitch
from zarvin.config.enum import CommandType


def open_switches(addresses: Dict[str, str], username: str, password: str) -> List[FibreSwitch]:
    """One driver per address; the value is the switch model."""
    return [FibreSwitch(ip, username, password, model=model) for ip, model in addresses.items()]


def prompt_patterns(switches: List[FibreSwitch]) -> Dict[str, str]:
    return {switch.ip: switch.wait_str for switch in switches}


def main() -> None:
    kind: CommandType = FibreSwitch.command_type
    switches = open_switches({"192.0.2.10": "PPS", "192.0.2.11": "other"}, "admin", "secret")
    print("command type:", kind)
    for ip, pattern in prompt_patterns(switches).items():
        print("%-11s waits for %r" % (ip, pattern))


if __name__ == "__main__":
    main()
