// The differences between the interpreter versions the module is built for
// (CPython 3.7 to 3.13), so that the call sites read the same on every
// version, and between the interpreter's internals and the documented C API
// (the build chosen in runtime/python.h): each facility below has one block
// that makes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "runtime/fast_call.h"
#include "runtime/python.h"
#include "runtime/ref.h"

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
// same recursion guard. The public-API build calls through the argument
// tuple on both, and its types do not offer the vector call to the
// interpreter.
#if PY_VERSION_HEX >= 0x03090000
inline PyObject* vectorcall(PyObject* callable, PyObject* const* args, size_t nargsf,
                            PyObject* kwnames) {
    return PyObject_Vectorcall(callable, args, nargsf, kwnames);
}
constexpr unsigned long TPFLAGS_HAVE_VECTORCALL = Py_TPFLAGS_HAVE_VECTORCALL;
#elif RT_PUBLIC_API_ONLY
inline PyObject* vectorcall(PyObject* callable, PyObject* const* args, size_t nargsf,
                            PyObject* kwnames) noexcept {
    Ref tuple, kwargs;
    if (!tuple_and_dict_from_vector(args, vectorcall_nargs(nargsf), kwnames, &tuple, &kwargs)) {
        return nullptr;
    }
    return PyObject_Call(callable, tuple.get(), kwargs.get());
}
constexpr unsigned long TPFLAGS_HAVE_VECTORCALL = 0;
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
// types' own fast-call entries (underscored, so not in the public-API build).
inline PyObject* builtin_function_call(PyObject* callable, PyObject* const* args,
                                       Py_ssize_t nargs) noexcept {
#if PY_VERSION_HEX >= 0x03080000 || RT_PUBLIC_API_ONLY
    return vectorcall(callable, args, static_cast<size_t>(nargs), nullptr);
#else
    return _PyCFunction_FastCallKeywords(callable, args, nargs, nullptr);
#endif
}

inline PyObject* method_descriptor_call(PyObject* callable, PyObject* const* args,
                                        Py_ssize_t nargs) noexcept {
#if PY_VERSION_HEX >= 0x03080000 || RT_PUBLIC_API_ONLY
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

// ---- types ----------------------------------------------------------------

// A class's own namespace, a new reference. From 3.12 the interpreter's
// static types keep theirs outside tp_dict, and PyType_GetDict finds it.
inline Ref type_dict(PyTypeObject* type) noexcept {
#if PY_VERSION_HEX >= 0x030C0000
    return Ref::steal(PyType_GetDict(type));
#else
    return Ref::new_ref(type->tp_dict);
#endif
}

// ---- types made from a spec -------------------------------------------------

// From 3.9 a spec gives the weak-reference, instance-dict and vectorcall
// offsets as members named for them; 3.7 and 3.8 read none of them, so they
// are set on the finished type, and the vectorcall bit waits for its offset
// there.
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
// import; the type gets its short name back for its messages. 3.7 and 3.8
// put that module into the type's namespace over the instances' own
// `__module__` member, which comes back; they also take the offsets and the
// vectorcall bit here. From 3.9 the vectorcall offset member comes back out of the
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
    if (vectorcall_offset != 0) {
        Ref dict = type_dict(type);
        if (!dict || PyDict_DelItemString(dict.get(), "__vectorcalloffset__") < 0) return -1;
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

// From 3.8 PyObject_Init, and so PyObject_GC_New, takes a reference to the
// new object's heap type, which the object's dealloc gives back; 3.7's takes
// none (only the generic tp_alloc does), so it is taken here.
inline void hold_heap_type(PyObject* object) noexcept {
#if PY_VERSION_HEX < 0x03080000
    Py_INCREF(Py_TYPE(object));
#else
    (void)object;
#endif
}

// From 3.9 the collector learns of an instance's reference to its heap type
// from the instance's own traverse; 3.7 and 3.8 visit it in the subclass's
// only.
#if PY_VERSION_HEX >= 0x03090000
constexpr bool TRAVERSE_VISITS_HEAP_TYPE = true;
#else
constexpr bool TRAVERSE_VISITS_HEAP_TYPE = false;
#endif

// What attribute lookup on a class finds along its MRO, borrowed, without
// descriptor get; NULL alone when absent.
#if RT_PUBLIC_API_ONLY
// No public call does this, even in 3.15: the MRO's namespaces one by one,
// without the interpreter's method cache, and an error in a lookup (a key
// whose comparison raised) is cleared as the interpreter's own lookup does.
inline PyObject* type_lookup(PyTypeObject* type, PyObject* name) noexcept {
    PyObject* mro = type->tp_mro;
    if (mro == nullptr) return nullptr;
    // A comparison run by the lookup can replace the MRO.
    Ref held = Ref::new_ref(mro);
    for (Py_ssize_t i = 0, n = PyTuple_GET_SIZE(mro); i < n; ++i) {
        PyObject* base = PyTuple_GET_ITEM(mro, i);
        if (!PyType_Check(base)) continue;
        Ref dict = type_dict(reinterpret_cast<PyTypeObject*>(base));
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
#else
inline PyObject* type_lookup(PyTypeObject* type, PyObject* name) noexcept {
    return _PyType_Lookup(type, name);
}
#endif

// A class made by a class statement keeps its namespace in tp_dict on every
// version; static types of the interpreter keep theirs elsewhere from 3.12.
// Borrowed: a class holds its namespace as long as it lives.
inline PyObject* heap_type_dict(PyTypeObject* type) noexcept {
    if (!PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE)) return nullptr;
#if RT_PUBLIC_API_ONLY
    return type_dict(type).get();
#else
    return type->tp_dict;
#endif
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

// A number that changes on every change of the contents of the dictionary
// given to dict_watch (the module's globals), or 0, which means "not known,
// look it up": the global-lookup cache never trusts a 0.
#if !RT_PUBLIC_API_ONLY
// The version tag (PEP 509) changes on every change of a dictionary's
// contents, and the interpreter never gives a live dictionary the tag 0.
// 3.12 deprecates the field but still keeps it current on every mutation;
// the low bits it now spends on watchers only cost a rare extra lookup,
// never a stale one.
inline void dict_watch(PyObject* dict) noexcept { (void)dict; }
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
#elif PY_VERSION_HEX >= 0x030C0000
// A dict watcher (3.12+) counts the changes of the one dictionary watched.
// The interpreter calls it before each change, and the count read after a
// lookup is the one stored with its result. An interpreter has 8 watchers,
// shared with every other user: when none is free, or the watch fails, every
// lookup reads the dictionary. A dictionary watched before (an earlier, failed
// load) only costs extra lookups.
struct DictWatch {
    int watcher_id = -1;
    PyObject* watched = nullptr;  // borrowed: the caller keeps it for the process
    uint64_t changes = 0;
};
inline DictWatch dict_watch_state;

inline int dict_watch_event(PyDict_WatchEvent, PyObject*, PyObject*, PyObject*) noexcept {
    ++dict_watch_state.changes;
    return 0;
}

inline void dict_watch(PyObject* dict) noexcept {
    DictWatch& w = dict_watch_state;
    w.watched = nullptr;
    if (w.watcher_id < 0) {
        w.watcher_id = PyDict_AddWatcher(dict_watch_event);
        if (w.watcher_id < 0) {
            PyErr_Clear();
            return;
        }
    }
    if (PyDict_Watch(w.watcher_id, dict) < 0) {
        PyErr_Clear();
        return;
    }
    ++w.changes;  // never 0 from here on
    w.watched = dict;
}
inline uint64_t dict_version(PyObject* dict) noexcept {
    return dict == dict_watch_state.watched ? dict_watch_state.changes : 0;
}
#else
// No public way to see a change: every lookup reads the dictionary.
inline void dict_watch(PyObject* dict) noexcept { (void)dict; }
inline uint64_t dict_version(PyObject* dict) noexcept {
    (void)dict;
    return 0;
}
#endif

// Lookups and stores that pass the key's hash, which a text key carries. The
// public calls find the same hash in the key themselves, and ignore `hash`.
#if RT_PUBLIC_API_ONLY
// Borrowed result; NULL with an error set on failure, NULL alone when absent.
inline PyObject* dict_get_known_hash(PyObject* dict, PyObject* key, Py_hash_t hash) noexcept {
    (void)hash;
    return PyDict_GetItemWithError(dict, key);
}
inline int dict_set_known_hash(PyObject* dict, PyObject* key, PyObject* value,
                               Py_hash_t hash) noexcept {
    (void)hash;
    return PyDict_SetItem(dict, key, value);
}
#else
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
#endif

// ---- attributes -----------------------------------------------------------

// An attribute whose absence is no error: a new reference; NULL alone when
// the attribute does not exist; NULL with an exception set when the lookup
// failed otherwise. A missing attribute is an AttributeError, or a subclass
// of it, and is cleared.
#if !RT_PUBLIC_API_ONLY
inline PyObject* get_attr_if_present(PyObject* object, PyObject* name) noexcept {
    getattrofunc getattro = Py_TYPE(object)->tp_getattro;
    if (getattro == PyObject_GenericGetAttr) {
        // The generic lookup's no-error flag spares the exception object.
        return _PyObject_GenericGetAttrWithDict(object, name, nullptr, 1);
    }
    PyObject* result = getattro ? getattro(object, name) : PyObject_GetAttr(object, name);
    if (result == nullptr && PyErr_ExceptionMatches(PyExc_AttributeError)) PyErr_Clear();
    return result;
}
#elif PY_VERSION_HEX >= 0x030D0000
// The same no-error lookup, where the interpreter offers it (3.13+).
inline PyObject* get_attr_if_present(PyObject* object, PyObject* name) noexcept {
    PyObject* result;
    return PyObject_GetOptionalAttr(object, name, &result) > 0 ? result : nullptr;
}
#else
inline PyObject* get_attr_if_present(PyObject* object, PyObject* name) noexcept {
    getattrofunc getattro = Py_TYPE(object)->tp_getattro;
    PyObject* result = getattro ? getattro(object, name) : PyObject_GetAttr(object, name);
    if (result == nullptr && PyErr_ExceptionMatches(PyExc_AttributeError)) PyErr_Clear();
    return result;
}
#endif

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

// The hash a text object carries, or -1 when it has none yet. Callers only
// take it as a shortcut or pass it on to the known-hash calls above, so the
// public-API build, which may not read the field, answers -1 where the
// interpreter offers no accessor (before 3.15).
inline Py_hash_t unicode_cached_hash(PyObject* text) noexcept {
#if RT_PUBLIC_API_ONLY && PY_VERSION_HEX >= 0x030F0000
    return PyUnstable_Unicode_GET_CACHED_HASH(text);
#elif RT_PUBLIC_API_ONLY
    (void)text;
    return -1;
#else
    return reinterpret_cast<PyASCIIObject*>(text)->hash;
#endif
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

// A frame that has not run reports its code's first line, and the traceback
// placeholders are made with the reported line as their first line. Up to
// 3.10 the line is a field of the frame as well, which the regular build
// sets; the public-API build leaves frame internals alone.
inline void frame_set_line(PyFrameObject* frame, int line) noexcept {
#if PY_VERSION_HEX >= 0x030B0000 || RT_PUBLIC_API_ONLY
    (void)frame;
    (void)line;
#else
    frame->f_lineno = line;
#endif
}

}  // namespace rt
