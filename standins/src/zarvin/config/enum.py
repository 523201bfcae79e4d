"""Command types of the devices that zarvin drives."""

import enum


class CommandType(enum.Enum):
    FIBRE_SWITCH = "fibre_switch"
