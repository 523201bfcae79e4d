"""Shows the compiled FibreSwitch class, as the package's code sees it."""
import zarvin.command.connection.telnet.switch.fibre as fibre
from zarvin.command.connection.telnet.switch.fibre import FibreSwitch

print("module:      ", fibre.__name__, "from", fibre.__file__.rsplit("/", 1)[-1])
print("docstring:   ", fibre.__doc__.strip().splitlines()[0])
print("class:       ", FibreSwitch)
print("bases:       ", FibreSwitch.__bases__)
print("metaclass:   ", type(FibreSwitch))
print("command_type:", FibreSwitch.command_type)
print("__init__:    ", FibreSwitch.__init__)
