// The out-of-line bodies of runtime/internals.h's items: the public build's,
// and the tuple of function_call_keyword_array. The regular build's other
// bodies are all inline there.
#include "runtime/internals.h"

#include "runtime/fast_call.h"

namespace rt {
namespace detail {

#if RT_PUBLIC_API_ONLY && PY_VERSION_HEX < 0x03090000
// vectorcall on 3.7 and 3.8: the documented calls there all take the
// argument tuple and the keyword dict.
PyObject* vectorcall_through_tuple(PyObject* callable, PyObject* const* args, size_t nargsf,
                                   PyObject* kwnames) noexcept {
    Ref tuple, kwargs;
    if (!tuple_and_dict_from_vector(args, PyVectorcall_NARGS(nargsf), kwnames, &tuple, &kwargs)) {
        return nullptr;
    }
    return PyObject_Call(callable, tuple.get(), kwargs.get());
}

// function_call_keyword_array with keywords on 3.7 and 3.8.
PyObject* call_with_keyword_array(PyObject* callable, PyObject* const* args, Py_ssize_t nargs,
                                  PyObject* const* kwnames, Py_ssize_t nkw) noexcept {
    Ref tuple = Ref::steal(PyTuple_New(nargs));
    if (!tuple) return nullptr;
    for (Py_ssize_t i = 0; i < nargs; ++i) {
        Py_INCREF(args[i]);
        PyTuple_SET_ITEM(tuple.get(), i, args[i]);
    }
    Ref kwargs = Ref::steal(PyDict_New());
    if (!kwargs) return nullptr;
    for (Py_ssize_t i = 0; i < nkw; ++i) {
        if (PyDict_SetItem(kwargs.get(), kwnames[i], args[nargs + i]) < 0) return nullptr;
    }
    return PyObject_Call(callable, tuple.get(), kwargs.get());
}
#endif

// function_call_keyword_array where the names go to a vector call in a
// tuple of their own.
PyObject* vectorcall_with_names_tuple(PyObject* callable, PyObject* const* args, Py_ssize_t nargs,
                                      PyObject* const* kwnames, Py_ssize_t nkw) noexcept {
    Ref names = Ref::steal(PyTuple_New(nkw));
    if (!names) return nullptr;
    for (Py_ssize_t i = 0; i < nkw; ++i) {
        Py_INCREF(kwnames[i]);
        PyTuple_SET_ITEM(names.get(), i, kwnames[i]);
    }
    return vectorcall(callable, args, static_cast<size_t>(nargs), names.get());
}

#if RT_PUBLIC_API_ONLY
// type_lookup: the MRO's namespaces one by one, without the interpreter's
// method cache, and an error in a lookup (a key whose comparison raised) is
// cleared as the interpreter's own lookup does.
PyObject* mro_lookup(PyTypeObject* type, PyObject* name) noexcept {
    PyObject* mro = type->tp_mro;
    if (mro == nullptr) return nullptr;
    // A comparison run by the lookup can replace the MRO.
    Ref held = Ref::new_ref(mro);
    for (Py_ssize_t i = 0, n = PyTuple_GET_SIZE(mro); i < n; ++i) {
        PyObject* base = PyTuple_GET_ITEM(mro, i);
        if (!PyType_Check(base)) continue;
        Ref dict = Ref::steal(PyType_GetDict(reinterpret_cast<PyTypeObject*>(base)));
        if (!dict) continue;
        // The class holds its namespace, and the namespace the value.
        PyObject* value = PyDict_GetItemWithError(dict.get(), name);
        if (value != nullptr) return value;
        if (PyErr_Occurred()) {
            PyErr_Clear();
            return nullptr;
        }
    }
    return nullptr;
}
#endif

}  // namespace detail
}  // namespace rt
