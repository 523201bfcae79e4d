// Every difference between the interpreter versions the module is built for
// (CPython 3.7 to 3.13) lives here, so that the call sites read the same on
// every version.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <frameobject.h>

#include <cstddef>
#include <cstdint>

#include "runtime/ref.h"

#if PY_VERSION_HEX < 0x03070000
#error "the module needs CPython 3.7 or later"
#endif

// PyMODINIT_FUNC of 3.7 and 3.8 does not mark the entry as exported, and the
// module is built with hidden visibility.
#if PY_VERSION_HEX < 0x03090000
#define RT_MODULE_INIT extern "C" __attribute__((visibility("default"))) PyObject*
#else
#define RT_MODULE_INIT PyMODINIT_FUNC
#endif

namespace rt {

// ---- calling ------------------------------------------------------------

// What a vector call's callee receives (PEP 590): the arguments as an array,
// the positional count with the offset flag folded in, and the keyword names.
typedef PyObject* (*VectorcallEntry)(PyObject* callable, PyObject* const* args, size_t nargsf,
                                     PyObject* kwnames);

// The flag that lets a callee borrow args[-1] for the duration of a call,
// and the count without it. 3.7 knows no such flag; the same bit is kept so
// that a count handed on is always stripped before 3.7's calls see it.
#if PY_VERSION_HEX >= 0x03080000
constexpr size_t VECTORCALL_ARGUMENTS_OFFSET = PY_VECTORCALL_ARGUMENTS_OFFSET;
inline Py_ssize_t vectorcall_nargs(size_t nargsf) noexcept { return PyVectorcall_NARGS(nargsf); }
#else
constexpr size_t VECTORCALL_ARGUMENTS_OFFSET = static_cast<size_t>(1) << (8 * sizeof(size_t) - 1);
inline Py_ssize_t vectorcall_nargs(size_t nargsf) noexcept {
    return static_cast<Py_ssize_t>(nargsf & ~VECTORCALL_ARGUMENTS_OFFSET);
}
#endif

// 3.8 ships vectorcall under provisional, underscored names. 3.7 has none:
// its fast call takes the same array and keyword names, runs Python and
// built-in functions without a tuple, and calls everything else (method
// descriptors included) through tp_call with a tuple and a dict, under the
// same recursion guard.
#if PY_VERSION_HEX >= 0x03090000
inline PyObject* vectorcall(PyObject* callable, PyObject* const* args, size_t nargsf,
                            PyObject* kwnames) {
    return PyObject_Vectorcall(callable, args, nargsf, kwnames);
}
constexpr unsigned long TPFLAGS_HAVE_VECTORCALL = Py_TPFLAGS_HAVE_VECTORCALL;
#elif PY_VERSION_HEX >= 0x03080000
inline PyObject* vectorcall(PyObject* callable, PyObject* const* args, size_t nargsf,
                            PyObject* kwnames) {
    return _PyObject_Vectorcall(callable, args, nargsf, kwnames);
}
constexpr unsigned long TPFLAGS_HAVE_VECTORCALL = _Py_TPFLAGS_HAVE_VECTORCALL;
#else
inline PyObject* vectorcall(PyObject* callable, PyObject* const* args, size_t nargsf,
                            PyObject* kwnames) {
    return _PyObject_FastCallKeywords(callable, args, vectorcall_nargs(nargsf), kwnames);
}
constexpr unsigned long TPFLAGS_HAVE_VECTORCALL = 0;
#endif

// A built-in function and a method descriptor called with positional
// arguments from an array. 3.7's general fast call has no case for method
// descriptors (its eval loop calls them itself), so there both go to their
// types' own fast-call entries.
inline PyObject* builtin_function_call(PyObject* callable, PyObject* const* args,
                                       Py_ssize_t nargs) noexcept {
#if PY_VERSION_HEX >= 0x03080000
    return vectorcall(callable, args, static_cast<size_t>(nargs), nullptr);
#else
    return _PyCFunction_FastCallKeywords(callable, args, nargs, nullptr);
#endif
}

inline PyObject* method_descriptor_call(PyObject* callable, PyObject* const* args,
                                        Py_ssize_t nargs) noexcept {
#if PY_VERSION_HEX >= 0x03080000
    return vectorcall(callable, args, static_cast<size_t>(nargs), nullptr);
#else
    return _PyMethodDescr_FastCallKeywords(callable, args, nargs, nullptr);
#endif
}

// An object's own vector call entry: from 3.8 the built-in function record
// ends in one and the type names its place (tp_vectorcall_offset). 3.7's
// record has no such field and its type has tp_print in that place, so there
// a function is entered through its call slot alone.
#if PY_VERSION_HEX >= 0x03080000
#define RT_CFUNCTION_VECTORCALL_OFFSET(record, base) offsetof(record, base.vectorcall)
inline void set_cfunction_vectorcall(PyCFunctionObject* function, VectorcallEntry entry) noexcept {
    function->vectorcall = entry;
}
#else
#define RT_CFUNCTION_VECTORCALL_OFFSET(record, base) 0
inline void set_cfunction_vectorcall(PyCFunctionObject* function, VectorcallEntry entry) noexcept {
    (void)function;
    (void)entry;
}
#endif

// Functions that the interpreter may call unbound, the instance prepended,
// instead of binding them first. 3.7 has no such flag: it calls unbound only
// Python functions, and binds everything else into a bound method.
#if PY_VERSION_HEX >= 0x03080000
constexpr unsigned long TPFLAGS_METHOD_DESCRIPTOR = Py_TPFLAGS_METHOD_DESCRIPTOR;
#else
constexpr unsigned long TPFLAGS_METHOD_DESCRIPTOR = 0;
#endif
// Whether instance initialisation (the generic tp_init of a class whose
// __init__ is set in Python) calls a function of this kind unbound.
constexpr bool INIT_CALLS_UNBOUND = TPFLAGS_METHOD_DESCRIPTOR != 0;

// Calling a class reaches its own tp_vectorcall from 3.9; on 3.7 and 3.8 the
// type's call always takes the argument tuple, and 3.7's type record has no
// such field at all.
#if PY_VERSION_HEX >= 0x03090000
constexpr bool CLASS_VECTORCALL = true;
#else
constexpr bool CLASS_VECTORCALL = false;
#endif

inline bool has_class_vectorcall(PyTypeObject* type) noexcept {
#if PY_VERSION_HEX >= 0x03080000
    return type->tp_vectorcall != nullptr;
#else
    (void)type;
    return false;
#endif
}

inline void set_class_vectorcall(PyTypeObject* type, VectorcallEntry entry) noexcept {
#if PY_VERSION_HEX >= 0x03080000
    type->tp_vectorcall = entry;
#else
    (void)type;
    (void)entry;
#endif
}

// What attribute lookup on a class finds along its MRO, borrowed, without
// descriptor get; NULL alone when absent.
inline PyObject* type_lookup(PyTypeObject* type, PyObject* name) noexcept {
    return _PyType_Lookup(type, name);
}

// A class made by a class statement keeps its namespace in tp_dict on every
// version; static types of the interpreter keep theirs elsewhere from 3.12.
inline PyObject* heap_type_dict(PyTypeObject* type) noexcept {
    return PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE) ? type->tp_dict : nullptr;
}

inline bool unicode_is_interned(PyObject* text) noexcept {
    return PyUnicode_CHECK_INTERNED(text) != 0;
}

// The defining-class convention (PEP 573) arrived in 3.9; the bit and the
// entry type are spelled out so the function type keeps one contract on 3.8.
constexpr int METH_DEFINING_CLASS = 0x0200;
typedef PyObject* (*DefiningClassEntry)(PyObject*, PyTypeObject*, PyObject* const*, size_t,
                                        PyObject*);

// ---- the pending exception ----------------------------------------------

// Holds the pending exception while other interpreter code runs. 3.12 keeps
// one exception object where older versions keep (type, value, traceback),
// and deprecates the three-part calls.
class SavedError {
public:
    void fetch() noexcept {
#if PY_VERSION_HEX >= 0x030C0000
        exc_ = Ref::steal(PyErr_GetRaisedException());
#else
        PyObject *t, *v, *tb;
        PyErr_Fetch(&t, &v, &tb);
        type_ = Ref::steal(t);
        value_ = Ref::steal(v);
        tb_ = Ref::steal(tb);
#endif
    }
    void restore() noexcept {
#if PY_VERSION_HEX >= 0x030C0000
        PyErr_SetRaisedException(exc_.release());
#else
        PyErr_Restore(type_.release(), value_.release(), tb_.release());
#endif
    }

private:
#if PY_VERSION_HEX >= 0x030C0000
    Ref exc_;
#else
    Ref type_, value_, tb_;
#endif
};

// ---- interpreters ---------------------------------------------------------

inline int64_t current_interpreter_id() noexcept {
#if PY_VERSION_HEX >= 0x03090000
    return PyInterpreterState_GetID(PyThreadState_GetInterpreter(PyThreadState_Get()));
#else
    return PyInterpreterState_GetID(PyThreadState_Get()->interp);
#endif
}

// ---- dictionaries ---------------------------------------------------------

// The version tag (PEP 509) changes on every change of a dictionary's
// contents. 3.12 deprecates the field but still keeps it current on every
// mutation; the low bits it now spends on watchers only cost a rare extra
// lookup, never a stale one.
inline uint64_t dict_version(PyObject* dict) noexcept {
#if PY_VERSION_HEX >= 0x030C0000
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return reinterpret_cast<PyDictObject*>(dict)->ma_version_tag;
#pragma GCC diagnostic pop
#else
    return reinterpret_cast<PyDictObject*>(dict)->ma_version_tag;
#endif
}

// Borrowed result; NULL with an error set on failure, NULL alone when absent.
inline PyObject* dict_get_known_hash(PyObject* dict, PyObject* key, Py_hash_t hash) noexcept {
    return _PyDict_GetItem_KnownHash(dict, key, hash);
}

// 3.13 moved the known-hash store into the interpreter's internals. Text keys
// carry their hash, so the public store costs no second hashing there.
inline int dict_set_known_hash(PyObject* dict, PyObject* key, PyObject* value,
                               Py_hash_t hash) noexcept {
#if PY_VERSION_HEX >= 0x030D0000
    (void)hash;
    return PyDict_SetItem(dict, key, value);
#else
    return _PyDict_SetItem_KnownHash(dict, key, value, hash);
#endif
}

// ---- text -----------------------------------------------------------------

// From 3.12 every text object is ready on creation and the call is gone.
inline int unicode_ready(PyObject* text) noexcept {
#if PY_VERSION_HEX >= 0x030C0000
    (void)text;
    return 0;
#else
    return PyUnicode_READY(text);
#endif
}

inline Py_hash_t unicode_cached_hash(PyObject* text) noexcept {
    return reinterpret_cast<PyASCIIObject*>(text)->hash;
}

// ---- code objects and frames ----------------------------------------------

// A code object without instructions that describes a function's signature.
// PyCode_New gained positional-only arguments (3.8, under another name), a
// qualified name and an exception table (3.11), and was renamed as unstable
// API (3.12). The qualified name, which 3.7's code objects lack, is the one
// a class body would give the function.
inline PyObject* code_new(int argcount, int kwonlyargcount, int nlocals, int stacksize, int flags,
                          PyObject* code, PyObject* consts, PyObject* names, PyObject* varnames,
                          PyObject* freevars, PyObject* cellvars, PyObject* filename,
                          PyObject* name, PyObject* qualname, int firstlineno,
                          PyObject* linetable) noexcept {
#if PY_VERSION_HEX >= 0x030C0000
    return reinterpret_cast<PyObject*>(PyUnstable_Code_New(
        argcount, kwonlyargcount, nlocals, stacksize, flags, code, consts, names, varnames,
        freevars, cellvars, filename, name, qualname, firstlineno, linetable, linetable));
#elif PY_VERSION_HEX >= 0x030B0000
    return reinterpret_cast<PyObject*>(PyCode_New(
        argcount, kwonlyargcount, nlocals, stacksize, flags, code, consts, names, varnames,
        freevars, cellvars, filename, name, qualname, firstlineno, linetable, linetable));
#elif PY_VERSION_HEX >= 0x03080000
    (void)qualname;
    return reinterpret_cast<PyObject*>(PyCode_NewWithPosOnlyArgs(
        argcount, 0, kwonlyargcount, nlocals, stacksize, flags, code, consts, names, varnames,
        freevars, cellvars, filename, name, firstlineno, linetable));
#else
    (void)qualname;
    return reinterpret_cast<PyObject*>(PyCode_New(argcount, kwonlyargcount, nlocals, stacksize,
                                                  flags, code, consts, names, varnames, freevars,
                                                  cellvars, filename, name, firstlineno,
                                                  linetable));
#endif
}

// Up to 3.10 a frame's line is a public field. From 3.11 the frame is opaque;
// a frame that has not run reports its code's first line, and the traceback
// placeholders are made with the reported line as their first line.
inline void frame_set_line(PyFrameObject* frame, int line) noexcept {
#if PY_VERSION_HEX >= 0x030B0000
    (void)frame;
    (void)line;
#else
    frame->f_lineno = line;
#endif
}

}  // namespace rt
