/*
 * Calls a Python callable with positional arguments from a C array by the cheapest road its type
 * allows. fast_call tries a direct jump into the C function for zero or one argument, then the
 * array-taking entries of exact built-in, method descriptor, Python function and runtime function
 * types. What is left gets an argument tuple and goes through call_slot. The type tests and the
 * empty tuple read runtime_constants, so make_runtime_constants must have succeeded first.
 */
#include "runtime/fast_call.h"

#include "runtime/call_support.h"
#include "runtime/constants.h"
#include "runtime/internals.h"
#include "runtime/method_function.h"

namespace rt {
namespace {

// Passing this test is what permits the PyCFunctionObject casts in call_entry_directly and
// fast_call, which read m_ml and m_self.
bool is_builtin_or_method_function(PyObject* callable) noexcept {
    return PyCFunction_Check(callable) ||
           PyObject_TypeCheck(callable, runtime_constants.function_type);
}

PyObject* call_entry_directly(PyObject* callable, PyObject* arg) noexcept {
    PyMethodDef* def = reinterpret_cast<PyCFunctionObject*>(callable)->m_ml;
    // A METH_STATIC entry expects NULL as its first argument, whatever m_self holds.
    PyObject* receiver =
        (def->ml_flags & METH_STATIC) ? nullptr : reinterpret_cast<PyCFunctionObject*>(callable)->m_self;
    RecursionGuard guard;
    if (!guard.entered()) return nullptr;
    return check_call_result(def->ml_meth(receiver, arg));
}

}  // namespace

PyObject* check_call_result(PyObject* result) noexcept {
    // An exception that is already set stays as it is; only a bare NULL gets the SystemError.
    if (result == nullptr && !PyErr_Occurred()) {
        PyErr_SetString(PyExc_SystemError, "NULL result without error in PyObject_Call");
    }
    return result;
}

bool tuple_and_dict_from_vector(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                                Ref* tuple, Ref* kwargs) noexcept {
    *tuple = Ref::steal(PyTuple_New(nargs));
    if (!*tuple) return false;
    for (Py_ssize_t i = 0; i < nargs; ++i) {
        // PyTuple_SET_ITEM steals a reference and the array only lends its own, so each item needs
        // one more.
        Py_INCREF(args[i]);
        PyTuple_SET_ITEM(tuple->get(), i, args[i]);
    }
    Py_ssize_t nkw = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    if (nkw == 0) return true;
    *kwargs = Ref::steal(PyDict_New());
    if (!*kwargs) return false;
    for (Py_ssize_t i = 0; i < nkw; ++i) {
        // Keyword values follow the positional ones: with nargs 2 and one name, the value is
        // args[2]. PyDict_SetItem takes its own references.
        if (PyDict_SetItem(kwargs->get(), PyTuple_GET_ITEM(kwnames, i), args[nargs + i]) < 0) {
            return false;
        }
    }
    return true;
}

PyObject* call_slot(PyObject* callable, PyObject* args, PyObject* kwargs) noexcept {
    ternaryfunc call = Py_TYPE(callable)->tp_call;
    // With no slot to enter, PyObject_Call raises the TypeError for an object that is not
    // callable.
    if (call == nullptr) return PyObject_Call(callable, args, kwargs);
    RecursionGuard guard;
    if (!guard.entered()) return nullptr;
    return check_call_result(call(callable, args, kwargs));
}

PyObject* fast_call(PyObject* callable, PyObject* const* args, Py_ssize_t count) noexcept {
    PyTypeObject* type = Py_TYPE(callable);
    // A count that doesn't fit the flags, such as one argument for METH_NOARGS, falls through to
    // the roads below, which raise the TypeError.
    if (count <= 1 && is_builtin_or_method_function(callable)) {
        int flags = reinterpret_cast<PyCFunctionObject*>(callable)->m_ml->ml_flags;
        if (count == 0 && (flags & METH_NOARGS)) return call_entry_directly(callable, nullptr);
        if (count == 1 && (flags & METH_O)) return call_entry_directly(callable, args[0]);
    }
    // 3.7's private fast-call entries for these types became vectorcall
    // (PEP 590), which also takes the array as it is.
    if (type == &PyCFunction_Type) return builtin_function_call(callable, args, count);
    if (type == &PyMethodDescr_Type) return method_descriptor_call(callable, args, count);
    if (type == &PyFunction_Type) {
        // The vector call takes the array as it is, where the general road
        // below would make a tuple. The guard stays: that road enters it
        // around the call slot, and a recursion through here must stop at
        // the same depth whichever road it takes.
        RecursionGuard guard;
        if (!guard.entered()) return nullptr;
        return vectorcall(callable, args, static_cast<size_t>(count), nullptr);
    }
    // Exact type only: a subclass may have its own call slot, so it takes the general road, as
    // does a function without an adapter.
    if (type == runtime_constants.function_type) {
        auto* func = reinterpret_cast<MethodFunction*>(callable);
        if (func->adapter != nullptr) {
            return check_call_result(func->adapter(callable, args, count, nullptr));
        }
    }
    Ref tuple, no_kwargs;
    if (count == 0) {
        tuple = Ref::new_ref(runtime_constants.empty_tuple);
    } else if (!tuple_and_dict_from_vector(args, count, nullptr, &tuple, &no_kwargs)) {
        return nullptr;
    }
    return call_slot(callable, tuple.get(), nullptr);
}

}  // namespace rt
