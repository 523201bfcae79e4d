// The statements of the module's source, run once per successful exec.
#pragma once

#include "command/connection/telnet/switch/fibre/source_lines.h"

namespace fibre {

// Imports the two siblings and builds FibreSwitch into the module dictionary.
// Returns SourceLine::none, or the line of the failing statement with its
// exception pending; the exec slot adds the traceback entry.
SourceLine run_module_body() noexcept;

}  // namespace fibre
