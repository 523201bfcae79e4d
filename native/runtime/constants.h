// Objects the runtime shares with the module that hosts it: made once for
// the process by make_runtime_constants and never released, since the host's
// definition has no free function. The runtime owns them; the host reads
// them here and keeps no copies.
#pragma once

#include "runtime/python.h"

namespace rt {

struct RuntimeConstants {
    PyObject* empty_tuple;             // arguments of a call that takes none
    PyObject* empty_text;              // what a cleared qualified name becomes
    PyObject* coroutines_module_name;  // "asyncio.coroutines", interned
    PyObject* coroutine_marker_name;   // "_is_coroutine", interned
    PyObject* builtins_name;           // "__builtins__", interned
    PyTypeObject* function_type;       // what method_function_new makes
};

// All empty until the first make_runtime_constants. Each shared object that
// links the runtime has its own (the symbols are hidden).
inline RuntimeConstants runtime_constants;

// Makes every field that is still empty and keeps those an earlier, failed
// attempt made, so that a retry releases nothing and makes only the rest. The
// function type is made whole or not at all: a failed attempt leaves none.
// 0, or -1 with the exception set.
int make_runtime_constants() noexcept;

}  // namespace rt
