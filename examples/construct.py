"""Constructs fibre switches and shows what a wrong call reports."""
import traceback

from zarvin.command.connection.telnet.switch.fibre import FibreSwitch

for kwargs in ({}, {"model": "PPS"}, {"model": "S5700", "port": 2323}):
    switch = FibreSwitch("192.0.2.10", "admin", "secret", **kwargs)
    print("FibreSwitch(%r, %r, %r%s)" % (
        "192.0.2.10", "admin", "secret",
        "".join(", %s=%r" % item for item in kwargs.items())))
    print("    -> %r" % switch)
    print("    wait_str:     %r" % switch.wait_str)
    print("    command_type: %s" % switch.command_type)

by_keyword = FibreSwitch(password="secret", ip="192.0.2.11", username="admin")
print("by keyword: ip=%r username=%r" % (by_keyword.ip, by_keyword.username))
print("one wait pattern for all:", by_keyword.wait_str is switch.wait_str)
print()

wrong_calls = [
    ("FibreSwitch('192.0.2.10', 'admin')",
     lambda: FibreSwitch("192.0.2.10", "admin")),
    ("FibreSwitch('192.0.2.10', 'admin', 'secret', ip='192.0.2.99')",
     lambda: FibreSwitch("192.0.2.10", "admin", "secret", ip="192.0.2.99")),
    ("FibreSwitch('192.0.2.10', 'admin', 'secret', model=['PPS'])",
     lambda: FibreSwitch("192.0.2.10", "admin", "secret", model=["PPS"])),
]
for text, call in wrong_calls:
    print("$", text)
    try:
        call()
    except TypeError as exc:
        # The compiled module adds one traceback entry of its own: the
        # constructor's dotted name and the line of the failing statement.
        for frame in traceback.extract_tb(exc.__traceback__):
            if frame.filename.endswith("fibre.py"):
                print('  File "%s", line %d, in %s' % (frame.filename, frame.lineno, frame.name))
        print("TypeError:", exc)
    print()
