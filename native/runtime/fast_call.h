// Calls made by hand from native code. fast_call takes positional arguments
// only, from an array of borrowed pointers, and skips the argument tuple
// where the callee's type lets it. The rest serve fast_call's general road
// and calls with keywords too (the constructor's, and the public-API build's
// vector call on 3.7 and 3.8): the call slot with an argument tuple and a
// keyword dict, under the recursion guard; that tuple and dict made from a
// vector call's arguments; and the SystemError that the interpreter raises
// for a NULL result without an exception.
#pragma once

#include "runtime/python.h"

#include "runtime/ref.h"

namespace rt {

// Calls `callable` with `count` positional arguments taken from `args` and no
// keywords. Returns a new reference, or NULL with an exception set.
PyObject* fast_call(PyObject* callable, PyObject* const* args, Py_ssize_t count) noexcept;

// Calls a type's call slot (or PyObject_Call where it has none) under the
// recursion guard, turning a NULL without an exception into SystemError.
PyObject* call_slot(PyObject* callable, PyObject* args, PyObject* kwargs) noexcept;

// The argument tuple and keyword dict that a call slot takes, from the
// arguments of a vector call. False with an exception set; *kwargs stays
// empty when there are no keyword names.
bool tuple_and_dict_from_vector(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                                Ref* tuple, Ref* kwargs) noexcept;

// Turns a native NULL result without an exception into the SystemError that
// the interpreter's own calls raise for it.
PyObject* check_call_result(PyObject* result) noexcept;

}  // namespace rt
