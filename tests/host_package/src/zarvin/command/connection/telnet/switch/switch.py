"""The host's own base of the switch drivers; the tests tell it from the
stand-in by OWNER and by what its constructor records."""
from typing import Any, Dict

OWNER = "zarvin-host-fixture"


class SwitchBase:
    owner = OWNER

    def __init__(self, ip: str, username: str, password: str, **kwargs: Any) -> None:
        self.host_seen: Dict[str, Any] = {"ip": ip, "username": username, "kwargs": kwargs}
