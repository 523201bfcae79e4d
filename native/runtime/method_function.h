// The module's own function type: a native entry that binds to instances
// like a function defined in a class body and answers the function
// attributes.
#pragma once

#include "runtime/python.h"

#include <cstdint>

namespace rt {

// Receives the function, a vector of borrowed arguments (nargs positional,
// then one value per keyword name) and the keyword names or NULL.
typedef PyObject* (*EntryAdapter)(PyObject* function, PyObject* const* args, Py_ssize_t nargs,
                                  PyObject* kwnames);
// Returns a new 2-tuple (positional defaults, keyword defaults).
typedef PyObject* (*DefaultsProducer)(PyObject* function);
// Returns the function's code object, a new reference, or NULL with an
// exception set: for a code object too dear to make before it is asked for.
typedef PyObject* (*CodeProducer)(PyObject* function);

enum FunctionFlags : int32_t {
    FUNCTION_CANCEL_RECEIVER_FIRST = 1,
    FUNCTION_RECEIVER_FIRST = 4,
    FUNCTION_COROUTINE = 8,
};

// Starts with the interpreter's built-in function record, so that code which
// calls a built-in through m_ml and m_self handles this one the same way.
struct MethodFunction {
    PyCFunctionObject base;  // m_ml, m_self (the object itself, no reference), m_module, m_weakreflist
    EntryAdapter adapter;
    PyObject* dict;
    PyObject* name;
    PyObject* qualname;
    PyObject* doc;
    PyObject* globals;
    PyObject* code;
    PyObject* closure;
    PyObject* defining_class;
    void* data_block;  // its first data_ref_count words are owned references
    int32_t data_ref_count;
    uint64_t data_size;
    int32_t flags;
    PyObject* defaults;
    PyObject* kwdefaults;
    DefaultsProducer defaults_producer;
    PyObject* annotations;
    PyObject* coroutine_marker;
    PyObject* builtins;     // what __builtins__ answers, where a version has it
    PyObject* type_params;  // __type_params__ once set
    PyObject* annotate;     // __annotate__ once set
    CodeProducer code_producer;  // makes `code` when it is first asked for, if NULL
};

inline bool receiver_first(const MethodFunction* f) noexcept {
    return (f->flags & FUNCTION_RECEIVER_FIRST) && !(f->flags & FUNCTION_CANCEL_RECEIVER_FIRST);
}

// The function type, readied: a new reference, or NULL with an exception
// set; after a failure the next call finishes it. Functions are made of the
// one in runtime_constants.function_type.
PyTypeObject* method_function_type_new() noexcept;

// A new function over `def`; qualname and globals are required, closure,
// module and code may be NULL. Takes references of its own. Its
// code_producer, NULL, may be set before the function is shared.
PyObject* method_function_new(PyMethodDef* def, int flags, PyObject* qualname, PyObject* closure,
                              PyObject* module, PyObject* globals, PyObject* code) noexcept;

// The attribute table, the member and method tables and the repr, kept beside
// the attribute code.
extern PyGetSetDef method_function_getset[];
extern PyMemberDef method_function_members[];
extern PyMethodDef method_function_methods[];
PyObject* method_function_repr(PyObject* self) noexcept;
// Puts the instances' __doc__ into the readied type's namespace; 0, or -1
// with an exception set. Idempotent.
int install_doc_attribute(PyTypeObject* function_type) noexcept;

}  // namespace rt
