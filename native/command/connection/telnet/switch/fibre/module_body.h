// The statements of the module's source, run once per successful exec.
#pragma once

#include "runtime/python.h"

#include "command/connection/telnet/switch/fibre/source_lines.h"

namespace fibre {

// Imports the two siblings and builds FibreSwitch into the module dictionary.
// Returns SourceLine::none, or the line of the failing statement with its
// exception pending; the exec slot adds the traceback entry.
SourceLine run_module_body() noexcept;

// The constructor's function object: a new reference, or NULL with an
// exception set.
PyObject* make_init_function() noexcept;

// Lets calls of the class just made skip the argument tuple, the keyword dict
// and the bound method while nothing they depend on has changed. Never fails.
void prepare_fast_construction(PyObject* cls) noexcept;

}  // namespace fibre
