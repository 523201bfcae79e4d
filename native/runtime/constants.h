// Objects the runtime shares with the module that hosts it. The host makes
// them once for the process and fills these borrowed pointers as it goes.
#pragma once

#include "runtime/python.h"

namespace rt {

struct RuntimeConstants {
    PyObject* empty_tuple;             // arguments of a call that takes none
    PyObject* empty_text;              // what a cleared qualified name becomes
    PyObject* coroutines_module_name;  // "asyncio.coroutines"
    PyObject* coroutine_marker_name;   // "_is_coroutine"
    PyTypeObject* function_type;       // what method_function_new makes
};

extern RuntimeConstants runtime_constants;

}  // namespace rt
