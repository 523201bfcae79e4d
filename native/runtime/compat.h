// Every difference between the interpreter versions the module is built for
// (CPython 3.8 to 3.13) lives here, so that the call sites read the same on
// every version.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <frameobject.h>
// After Python.h, which it needs and does not include: PyMemberDef.
#include <structmember.h>

#include <cstdint>
#include <cstring>

#include "runtime/ref.h"

#if PY_VERSION_HEX < 0x03080000
#error "the module needs CPython 3.8 or later"
#endif

// 3.8's PyMODINIT_FUNC does not mark the entry as exported, and the module is
// built with hidden visibility.
#if PY_VERSION_HEX < 0x03090000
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

// ---- types made from a spec -------------------------------------------------

// From 3.9 a spec gives the weak-reference, instance-dict and vectorcall
// offsets as members named for them; 3.8 reads none of them, so they are set
// on the finished type, and the vectorcall bit waits for its offset there.
#if PY_VERSION_HEX >= 0x03090000
constexpr bool SPEC_CARRIES_OFFSETS = true;
#else
constexpr bool SPEC_CARRIES_OFFSETS = false;
#endif
constexpr unsigned long SPEC_VECTORCALL_FLAGS = SPEC_CARRIES_OFFSETS ? TPFLAGS_HAVE_VECTORCALL : 0;

// A static type refuses new attributes of its own; a type made from a spec
// does so from 3.10 when asked.
#if PY_VERSION_HEX >= 0x030A0000
constexpr unsigned long TPFLAGS_IMMUTABLE_TYPE = Py_TPFLAGS_IMMUTABLETYPE;
#else
constexpr unsigned long TPFLAGS_IMMUTABLE_TYPE = 0;
#endif

// Does for a type just made from a spec what the spec of this version could
// not say. The spec names a module ("builtins", where a static type without
// a dotted name reports itself), since 3.8 and 3.13 warn about a spec name
// without one, with a DeprecationWarning that -W error turns into a failed
// import; the type gets its short name back for its messages. 3.8 puts that
// module into the type's namespace over the instances' own `__module__`
// member, which comes back; it also takes the offsets and the vectorcall bit
// here. From 3.9 the vectorcall offset member comes back out of the
// namespace: a static type shows no such attribute. 0, or -1 with an
// exception set.
inline int finish_spec_type(PyTypeObject* type, const char* short_name,
                            Py_ssize_t weaklist_offset, Py_ssize_t dict_offset,
                            Py_ssize_t vectorcall_offset,
                            unsigned long vectorcall_flags) noexcept {
    type->tp_name = short_name;
#if PY_VERSION_HEX >= 0x03090000
    (void)weaklist_offset;
    (void)dict_offset;
    (void)vectorcall_flags;
    if (vectorcall_offset != 0 &&
        PyDict_DelItemString(type->tp_dict, "__vectorcalloffset__") < 0) {
        return -1;
    }
#else
    for (PyMemberDef* m = type->tp_members; m != nullptr && m->name != nullptr; ++m) {
        if (std::strcmp(m->name, "__module__") != 0) continue;
        Ref member = Ref::steal(PyDescr_NewMember(type, m));
        if (!member || PyDict_SetItemString(type->tp_dict, m->name, member.get()) < 0) return -1;
    }
    type->tp_weaklistoffset = weaklist_offset;
    type->tp_dictoffset = dict_offset;
#if PY_VERSION_HEX >= 0x03080000
    type->tp_vectorcall_offset = vectorcall_offset;
#else
    (void)vectorcall_offset;
#endif
    type->tp_flags |= vectorcall_flags;
#endif
    PyType_Modified(type);
    return 0;
}

// From 3.9 the collector learns of an instance's reference to its heap type
// from the instance's own traverse; 3.8 visits it in the subclass's only.
#if PY_VERSION_HEX >= 0x03090000
constexpr bool TRAVERSE_VISITS_HEAP_TYPE = true;
#else
constexpr bool TRAVERSE_VISITS_HEAP_TYPE = false;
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
