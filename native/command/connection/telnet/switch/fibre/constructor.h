// FibreSwitch.__init__, as the class statement needs it: the function
// object that goes into the class namespace, and the fast construction of
// the class once it is made.
#pragma once

#include "runtime/python.h"

namespace fibre {

// The constructor's function object: a new reference, or NULL with an
// exception set.
PyObject* make_init_function() noexcept;

// Lets calls of the class just made skip the argument tuple, the keyword dict
// and the bound method while nothing they depend on has changed. Never fails.
void prepare_fast_construction(PyObject* cls) noexcept;

}  // namespace fibre
