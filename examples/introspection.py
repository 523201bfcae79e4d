"""What introspection shows of the compiled FibreSwitch: the signatures, the
constructor's function attributes and the text that help() prints."""
import inspect
import pickle
import pydoc

from zarvin.command.connection.telnet.switch.fibre import FibreSwitch

init = FibreSwitch.__init__
print("signature of FibreSwitch:         ", inspect.signature(FibreSwitch))
print("signature of FibreSwitch.__init__:", inspect.signature(init))
print("function:    ", init)
print("__name__:    ", init.__name__)
print("__qualname__:", init.__qualname__)
print("__module__:  ", init.__module__)
code = init.__code__
print("__code__:    ", "%s, line %d, %d arguments %s" % (
    code.co_filename, code.co_firstlineno, code.co_argcount, code.co_varnames[:code.co_argcount]))
print("pickles as the same object:", pickle.loads(pickle.dumps(init)) is init)
print()
print("$ help(FibreSwitch)")
# What help() shows, without the pager and the terminal's bold marks.
print(pydoc.render_doc(FibreSwitch, renderer=pydoc.plaintext))
