// Every difference between the interpreter versions the module is built for
// (CPython 3.8 to 3.13) lives here, so that the call sites read the same on
// every version.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <frameobject.h>

#include <cstdint>

#include "runtime/ref.h"

#if PY_VERSION_HEX < 0x03080000
#error "the module needs CPython 3.8 or later"
#endif

// ---- compilers ------------------------------------------------------------

// Warnings silenced around one declaration, spelled for each compiler.
// cl.exe has no warning for aggregate members left to zero, so the second
// one means nothing there.
#if defined(__GNUC__) || defined(__clang__)
#define RT_DIAGNOSTIC_PUSH _Pragma("GCC diagnostic push")
#define RT_DIAGNOSTIC_POP _Pragma("GCC diagnostic pop")
#define RT_DIAGNOSTIC_IGNORE_DEPRECATED \
    _Pragma("GCC diagnostic ignored \"-Wdeprecated-declarations\"")
#define RT_DIAGNOSTIC_IGNORE_MISSING_FIELD_INITIALIZERS \
    _Pragma("GCC diagnostic ignored \"-Wmissing-field-initializers\"")
#elif defined(_MSC_VER)
#define RT_DIAGNOSTIC_PUSH __pragma(warning(push))
#define RT_DIAGNOSTIC_POP __pragma(warning(pop))
#define RT_DIAGNOSTIC_IGNORE_DEPRECATED __pragma(warning(disable : 4996))
#define RT_DIAGNOSTIC_IGNORE_MISSING_FIELD_INITIALIZERS
#else
#define RT_DIAGNOSTIC_PUSH
#define RT_DIAGNOSTIC_POP
#define RT_DIAGNOSTIC_IGNORE_DEPRECATED
#define RT_DIAGNOSTIC_IGNORE_MISSING_FIELD_INITIALIZERS
#endif

// The module's entry. On Windows PyMODINIT_FUNC carries __declspec(dllexport)
// on every version, and nothing else leaves the DLL. Elsewhere 3.8's
// PyMODINIT_FUNC does not mark the entry visible, and the module is built
// with hidden visibility.
#if PY_VERSION_HEX < 0x03090000 && !defined(_WIN32) && (defined(__GNUC__) || defined(__clang__))
#define RT_MODULE_INIT extern "C" __attribute__((visibility("default"))) PyObject*
#else
#define RT_MODULE_INIT PyMODINIT_FUNC
#endif

namespace rt {

// ---- calling ------------------------------------------------------------

// 3.8 ships vectorcall (PEP 590) under provisional, underscored names.
#if PY_VERSION_HEX < 0x03090000
inline PyObject* vectorcall(PyObject* callable, PyObject* const* args, size_t nargsf,
                            PyObject* kwnames) {
    return _PyObject_Vectorcall(callable, args, nargsf, kwnames);
}
constexpr unsigned long TPFLAGS_HAVE_VECTORCALL = _Py_TPFLAGS_HAVE_VECTORCALL;
#else
inline PyObject* vectorcall(PyObject* callable, PyObject* const* args, size_t nargsf,
                            PyObject* kwnames) {
    return PyObject_Vectorcall(callable, args, nargsf, kwnames);
}
constexpr unsigned long TPFLAGS_HAVE_VECTORCALL = Py_TPFLAGS_HAVE_VECTORCALL;
#endif

// Vectorcall (PEP 590) callees: the count without the offset flag, and the
// flag that lets a callee borrow args[-1] for the duration of a call.
inline Py_ssize_t vectorcall_nargs(size_t nargsf) noexcept { return PyVectorcall_NARGS(nargsf); }
constexpr size_t VECTORCALL_ARGUMENTS_OFFSET = PY_VECTORCALL_ARGUMENTS_OFFSET;

// Functions that the interpreter may call unbound, the instance prepended,
// instead of binding them first.
constexpr unsigned long TPFLAGS_METHOD_DESCRIPTOR = Py_TPFLAGS_METHOD_DESCRIPTOR;

// Calling a class reaches its own tp_vectorcall from 3.9; on 3.8 the type's
// call always takes the argument tuple.
#if PY_VERSION_HEX >= 0x03090000
constexpr bool CLASS_VECTORCALL = true;
#else
constexpr bool CLASS_VECTORCALL = false;
#endif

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
    RT_DIAGNOSTIC_PUSH
    RT_DIAGNOSTIC_IGNORE_DEPRECATED
    return reinterpret_cast<PyDictObject*>(dict)->ma_version_tag;
    RT_DIAGNOSTIC_POP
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
#else
    (void)qualname;
    return reinterpret_cast<PyObject*>(PyCode_NewWithPosOnlyArgs(
        argcount, 0, kwonlyargcount, nlocals, stacksize, flags, code, consts, names, varnames,
        freevars, cellvars, filename, name, firstlineno, linetable));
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
