// The items whose body depends on the build: the regular build reaches into
// the interpreter's internals where they are faster, the public-API build
// (RT_PUBLIC_API_ONLY, runtime/python.h) keeps to the documented C API. Each
// item is one function with both bodies next to each other; only this file
// and runtime/internals.cpp name anything private of the interpreter or test
// the build (tests/test_public_api.py checks that).
//
// What each body uses, per version, and the versions whose suites ran it
// here (scripts/test-all: CPython 3.7 to 3.13, and Debian's 3.14 and 3.15 in
// the sid root, each build):
//
// item / build   what it uses                                               verified on
// ---------------------------------------------------------------------------------------
// vectorcall and TPFLAGS_HAVE_VECTORCALL
//   regular      3.9+      PyObject_Vectorcall; Py_TPFLAGS_HAVE_VECTORCALL   3.9-3.15
//                3.8       _PyObject_Vectorcall; _Py_TPFLAGS_HAVE_VECTORCALL 3.8
//                3.7       _PyObject_FastCallKeywords; no flag               3.7
//   public       3.9+      PyObject_Vectorcall; Py_TPFLAGS_HAVE_VECTORCALL   3.9-3.15
//                3.7, 3.8  PyObject_Call with the argument tuple and dict    3.7, 3.8
//                          (internals.cpp); no flag
// builtin_function_call
//   regular      3.8+      vectorcall                                        3.8-3.15
//                3.7       _PyCFunction_FastCallKeywords                     3.7
//   public       all       vectorcall                                        3.7-3.15
// function_call_keyword_array
//   regular      3.7, 3.8  _PyEval_EvalCodeWithName with the two arrays      3.7, 3.8
//                3.9+      vectorcall with a names' tuple (internals.cpp)    3.9-3.15
//   public       3.9+      vectorcall with a names' tuple (internals.cpp)    3.9-3.15
//                3.7, 3.8  PyObject_Call with the tuple and dict made from   3.7, 3.8
//                          the arrays (internals.cpp)
// method_descriptor_call
//   regular      3.8+      vectorcall                                        3.8-3.15
//                3.7       _PyMethodDescr_FastCallKeywords                   3.7
//   public       all       vectorcall                                        3.7-3.15
// type_lookup
//   regular      all       _PyType_Lookup (with the method cache)            3.7-3.15
//   public       all       the MRO walk over PyType_GetDict and              3.7-3.15
//                          PyDict_GetItemWithError (internals.cpp)
// type_version
//   regular      3.12+     tp_version_tag                                    3.12-3.15
//                older     0: not known                                      3.7-3.11
//   public       all       0: not known                                      3.7-3.15
// heap_type_dict
//   regular      all       tp_dict                                           3.7-3.15
//   public       all       PyType_GetDict                                    3.7-3.15
// dict_version
//   regular      to 3.13   ma_version_tag (PEP 509)                          3.7-3.13
//                3.14+     0: not known (no tag any more)                    3.14, 3.15
//   public       all       0: not known                                      3.7-3.15
// dict_get_known_hash
//   regular      all       _PyDict_GetItem_KnownHash                         3.7-3.15
//   public       all       PyDict_GetItemWithError                           3.7-3.15
// dict_set_known_hash
//   regular      3.13+     PyDict_SetItem                                    3.13-3.15
//                older     _PyDict_SetItem_KnownHash                         3.7-3.12
//   public       all       PyDict_SetItem                                    3.7-3.15
// get_attr_if_present
//   regular      all       _PyObject_GenericGetAttrWithDict without error    3.7-3.15
//                          for the generic lookup, else the slot
//   public       all       PyObject_GetOptionalAttr (runtime/compat.h        3.7-3.15
//                          gives it to 3.7-3.12)
// unicode_cached_hash
//   regular      all       the hash field of PyASCIIObject                   3.7-3.15
//   public       3.15+     PyUnstable_Unicode_GET_CACHED_HASH                3.15
//                older     -1: not known                                     3.7-3.14
// frame_set_line
//   regular      to 3.10   f_lineno                                          3.7-3.10
//                3.11+     nothing (no such field)                           3.11-3.15
//   public       all       nothing                                           3.7-3.15
// dict_items
//   regular      3.7, 3.8  the entry array of a combined table               3.7, 3.8
//                          (PyDictKeysObject, laid out as dictobject.c does)
//                other     PyDict_Next                                       3.9-3.15
//   public       all       PyDict_Next                                       3.7-3.15
// RecursionLevels
//   regular      3.7, 3.8  the guard's macros on one read of the thread      3.7, 3.8
//                          state (recursion_depth, overflowed)
//                other     Py_EnterRecursiveCall per level                   3.9-3.15
//   public       all       Py_EnterRecursiveCall per level                   3.7-3.15
//
// The regular build's bodies are all inline: every construction of the class
// passes through dict_version, dict_get_known_hash, unicode_cached_hash,
// type_lookup and vectorcall. The public build's longer bodies (the MRO walk,
// the call through the tuple) are out of line in
// internals.cpp, at the cost of one call each.
#pragma once

#include <cstdint>

#include "runtime/call_support.h"
#include "runtime/compat.h"
#include "runtime/python.h"
#include "runtime/ref.h"

namespace rt {

// The out-of-line bodies (internals.cpp), reached only through the items
// below.
namespace detail {
#if RT_PUBLIC_API_ONLY && PY_VERSION_HEX < 0x03090000
PyObject* vectorcall_through_tuple(PyObject* callable, PyObject* const* args, size_t nargsf,
                                   PyObject* kwnames) noexcept;
PyObject* call_with_keyword_array(PyObject* callable, PyObject* const* args, Py_ssize_t nargs,
                                  PyObject* const* kwnames, Py_ssize_t nkw) noexcept;
#endif
#if RT_PUBLIC_API_ONLY
PyObject* mro_lookup(PyTypeObject* type, PyObject* name) noexcept;
#endif
PyObject* vectorcall_with_names_tuple(PyObject* callable, PyObject* const* args, Py_ssize_t nargs,
                                      PyObject* const* kwnames, Py_ssize_t nkw) noexcept;
}  // namespace detail

// ---- calling ------------------------------------------------------------

// A vector call (PEP 590): a new reference, or NULL with an exception set.
// 3.8 ships it under provisional, underscored names. 3.7 has none: its fast
// call takes the same array and keyword names, runs Python and built-in
// functions without a tuple, and calls everything else (method descriptors
// included) through tp_call with a tuple and a dict, under the same
// recursion guard. The public build calls through the argument tuple on
// both, and its types do not offer the vector call to the interpreter.
inline PyObject* vectorcall(PyObject* callable, PyObject* const* args, size_t nargsf,
                            PyObject* kwnames) noexcept {
#if RT_PUBLIC_API_ONLY
#if PY_VERSION_HEX >= 0x03090000
    return PyObject_Vectorcall(callable, args, nargsf, kwnames);
#else
    return detail::vectorcall_through_tuple(callable, args, nargsf, kwnames);
#endif
#else  // the regular build
#if PY_VERSION_HEX >= 0x03090000
    return PyObject_Vectorcall(callable, args, nargsf, kwnames);
#elif PY_VERSION_HEX >= 0x03080000
    return _PyObject_Vectorcall(callable, args, nargsf, kwnames);
#else
    return _PyObject_FastCallKeywords(callable, args, PyVectorcall_NARGS(nargsf), kwnames);
#endif
#endif
}

// The type flag by which the interpreter enters an instance's own vector
// call entry; 0 where the build's types do not offer one.
#if RT_PUBLIC_API_ONLY
#if PY_VERSION_HEX >= 0x03090000
constexpr unsigned long TPFLAGS_HAVE_VECTORCALL = Py_TPFLAGS_HAVE_VECTORCALL;
#else
constexpr unsigned long TPFLAGS_HAVE_VECTORCALL = 0;
#endif
#else  // the regular build
#if PY_VERSION_HEX >= 0x03090000
constexpr unsigned long TPFLAGS_HAVE_VECTORCALL = Py_TPFLAGS_HAVE_VECTORCALL;
#elif PY_VERSION_HEX >= 0x03080000
constexpr unsigned long TPFLAGS_HAVE_VECTORCALL = _Py_TPFLAGS_HAVE_VECTORCALL;
#else
constexpr unsigned long TPFLAGS_HAVE_VECTORCALL = 0;
#endif
#endif

// A built-in function and a method descriptor called with positional
// arguments from an array. 3.7's general fast call has no case for method
// descriptors (its eval loop calls them itself), so there the regular build
// goes to their types' own fast-call entries.
inline PyObject* builtin_function_call(PyObject* callable, PyObject* const* args,
                                       Py_ssize_t nargs) noexcept {
#if RT_PUBLIC_API_ONLY
    return vectorcall(callable, args, static_cast<size_t>(nargs), nullptr);
#else  // the regular build
#if PY_VERSION_HEX >= 0x03080000
    return vectorcall(callable, args, static_cast<size_t>(nargs), nullptr);
#else
    return _PyCFunction_FastCallKeywords(callable, args, nargs, nullptr);
#endif
#endif
}

// A Python function (exactly PyFunction_Type) called with `nargs` positional
// values and `nkw` keyword values from `args`, the keyword names in the array
// `kwnames` of exact text, and in `names_tuple` too when the caller has them
// as a tuple (else NULL). A new reference, or NULL with an exception set; the
// caller puts the recursion guard around it. On 3.7 and 3.8 the function's
// own fast call takes a names' tuple only to hand its item array to the
// interpreter's frame set-up, with the function's code, globals, defaults,
// closure and names: with keywords, the regular build hands that set-up the
// array directly, the very call the function would make, and needs no tuple.
// Elsewhere the names go to a vector call as a tuple, made when the caller
// has none.
inline PyObject* function_call_keyword_array(PyObject* function, PyObject* const* args,
                                             Py_ssize_t nargs, PyObject* const* kwnames,
                                             Py_ssize_t nkw, PyObject* names_tuple) noexcept {
#if !RT_PUBLIC_API_ONLY && PY_VERSION_HEX < 0x03090000
    if (nkw != 0) {
        (void)names_tuple;
        auto* f = reinterpret_cast<PyFunctionObject*>(function);
        PyObject* defaults = f->func_defaults;
        PyObject* const* defs = defaults != nullptr ? &PyTuple_GET_ITEM(defaults, 0) : nullptr;
        Py_ssize_t ndefs = defaults != nullptr ? PyTuple_GET_SIZE(defaults) : 0;
        return _PyEval_EvalCodeWithName(f->func_code, f->func_globals, nullptr, args, nargs,
                                        kwnames, args + nargs, nkw, 1, defs, ndefs,
                                        f->func_kwdefaults, f->func_closure, f->func_name,
                                        f->func_qualname);
    }
#endif
#if RT_PUBLIC_API_ONLY && PY_VERSION_HEX < 0x03090000
    // The documented calls take a tuple and a dict, made here from the
    // arrays with no names' tuple in between.
    if (nkw != 0) {
        (void)names_tuple;
        return detail::call_with_keyword_array(function, args, nargs, kwnames, nkw);
    }
#endif
    if (nkw == 0) return vectorcall(function, args, static_cast<size_t>(nargs), nullptr);
    if (names_tuple != nullptr) {
        return vectorcall(function, args, static_cast<size_t>(nargs), names_tuple);
    }
    return detail::vectorcall_with_names_tuple(function, args, nargs, kwnames, nkw);
}

inline PyObject* method_descriptor_call(PyObject* callable, PyObject* const* args,
                                        Py_ssize_t nargs) noexcept {
#if RT_PUBLIC_API_ONLY
    return vectorcall(callable, args, static_cast<size_t>(nargs), nullptr);
#else  // the regular build
#if PY_VERSION_HEX >= 0x03080000
    return vectorcall(callable, args, static_cast<size_t>(nargs), nullptr);
#else
    return _PyMethodDescr_FastCallKeywords(callable, args, nargs, nullptr);
#endif
#endif
}

// ---- types ----------------------------------------------------------------

// What attribute lookup on a class finds along its MRO, borrowed, without
// descriptor get; NULL alone when absent. No public call does this, even in
// 3.15: the public build walks the MRO's namespaces itself, without the
// interpreter's method cache.
inline PyObject* type_lookup(PyTypeObject* type, PyObject* name) noexcept {
#if RT_PUBLIC_API_ONLY
    return detail::mro_lookup(type, name);
#else  // the regular build
    return _PyType_Lookup(type, name);
#endif
}

// A number that stays the same while what attribute lookup finds on the
// type stays the same, or 0, which means "not known, look it up". The
// interpreter's attribute cache tags a type with a version, which it takes
// away (0) on every change of the type's namespace or bases and of those of
// its bases, and gives a new one at the next lookup. From 3.12 a tag is never
// given out twice; before, the counter could come round again, and the
// regular build answers 0 there, as the public build does everywhere.
inline unsigned int type_version(PyTypeObject* type) noexcept {
#if RT_PUBLIC_API_ONLY
    (void)type;
    return 0;
#else  // the regular build
#if PY_VERSION_HEX >= 0x030C0000
    return type->tp_version_tag;
#else
    (void)type;
    return 0;
#endif
#endif
}

// A class made by a class statement keeps its namespace in tp_dict on every
// version; static types of the interpreter keep theirs elsewhere from 3.12,
// and get NULL here. Borrowed: a class holds its namespace as long as it
// lives.
inline PyObject* heap_type_dict(PyTypeObject* type) noexcept {
    if (!PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE)) return nullptr;
#if RT_PUBLIC_API_ONLY
    Ref dict = Ref::steal(PyType_GetDict(type));
    return dict.get();
#else  // the regular build
    return type->tp_dict;
#endif
}

// ---- dictionaries ---------------------------------------------------------

// dict_version is a number that changes on every change of a dictionary's
// contents, or 0, which means "not known, look it up": the global-lookup
// cache never trusts a 0.
//
// The regular build reads the version tag (PEP 509), which changes on every
// change of a dictionary's contents and is never 0 on a live dictionary.
// 3.12 deprecates the field (PEP 699) but still keeps it current on every
// mutation; the low bits it now spends on watchers only cost a rare extra
// lookup, never a stale one. 3.14 removed it: what took its place holds
// watcher bits and an object id, no version. Where there is no such number
// to trust (the public build, and the regular build from 3.14), every lookup
// reads the dictionary. A dict watcher (3.12+) would count the changes only
// while the watch lasts, and any native code may end it (PyDict_Unwatch,
// PyDict_ClearWatcher on an id it does not own) without a word to the
// watcher: the count would then stand still while the dictionary drops the
// value the cache points at.
inline uint64_t dict_version(PyObject* dict) noexcept {
#if RT_PUBLIC_API_ONLY
    (void)dict;
    return 0;
#else  // the regular build
#if PY_VERSION_HEX >= 0x030E0000
    (void)dict;
    return 0;
#elif PY_VERSION_HEX >= 0x030C0000
    RT_DIAGNOSTIC_PUSH
    RT_DIAGNOSTIC_IGNORE_DEPRECATED
    return reinterpret_cast<PyDictObject*>(dict)->ma_version_tag;
    RT_DIAGNOSTIC_POP
#else
    return reinterpret_cast<PyDictObject*>(dict)->ma_version_tag;
#endif
#endif
}

// Lookups and stores that pass the key's hash, which a text key carries. The
// public calls find the same hash in the key themselves, and ignore `hash`.
// Borrowed result; NULL with an error set on failure, NULL alone when absent.
inline PyObject* dict_get_known_hash(PyObject* dict, PyObject* key, Py_hash_t hash) noexcept {
#if RT_PUBLIC_API_ONLY
    (void)hash;
    return PyDict_GetItemWithError(dict, key);
#else  // the regular build
    return _PyDict_GetItem_KnownHash(dict, key, hash);
#endif
}

// 0, or -1 with an exception set. 3.13 moved the known-hash store into the
// interpreter's internals; text keys carry their hash, so the public store
// costs no second hashing there.
inline int dict_set_known_hash(PyObject* dict, PyObject* key, PyObject* value,
                               Py_hash_t hash) noexcept {
#if RT_PUBLIC_API_ONLY
    (void)hash;
    return PyDict_SetItem(dict, key, value);
#else  // the regular build
#if PY_VERSION_HEX >= 0x030D0000
    (void)hash;
    return PyDict_SetItem(dict, key, value);
#else
    return _PyDict_SetItem_KnownHash(dict, key, value, hash);
#endif
#endif
}

// ---- attributes -----------------------------------------------------------

// An attribute whose absence is no error: a new reference; NULL alone when
// the attribute does not exist; NULL with an exception set when the lookup
// failed otherwise. A missing attribute is an AttributeError, or a subclass
// of it, and is cleared. A slot that fails with nothing set is a failure,
// never an absence: it gets the SystemError that the evaluation loop sets for
// an attribute load that did so. The interpreter's own optional lookup (3.13+
// in the public build; the regular build's road below) only asks whether the
// error is an AttributeError, and so reports such a slot as -1 or NULL with
// nothing set, which would leave the caller failing without a reason or
// taking the attribute for absent.
inline PyObject* get_attr_if_present(PyObject* object, PyObject* name) noexcept {
#if RT_PUBLIC_API_ONLY
    PyObject* result;
    int found = PyObject_GetOptionalAttr(object, name, &result);
    if (found < 0 && !PyErr_Occurred()) {
        PyErr_SetString(PyExc_SystemError, "error return without exception set");
    }
    return found > 0 ? result : nullptr;
#else  // the regular build
    getattrofunc getattro = Py_TYPE(object)->tp_getattro;
    if (getattro == PyObject_GenericGetAttr) {
        // The generic lookup's no-error flag spares the exception object.
        return _PyObject_GenericGetAttrWithDict(object, name, nullptr, 1);
    }
    PyObject* result = getattro ? getattro(object, name) : PyObject_GetAttr(object, name);
    if (result == nullptr) {
        if (!PyErr_Occurred()) {
            PyErr_SetString(PyExc_SystemError, "error return without exception set");
        } else if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
            PyErr_Clear();
        }
    }
    return result;
#endif
}

// ---- text -----------------------------------------------------------------

// The hash a text object carries, or -1 when it has none yet. Callers only
// take it as a shortcut or pass it on to the known-hash calls above, so the
// public build, which may not read the field, answers -1 where the
// interpreter offers no accessor (before 3.15).
inline Py_hash_t unicode_cached_hash(PyObject* text) noexcept {
#if RT_PUBLIC_API_ONLY
#if PY_VERSION_HEX >= 0x030F0000
    return PyUnstable_Unicode_GET_CACHED_HASH(text);
#else
    (void)text;
    return -1;
#endif
#else  // the regular build
    return reinterpret_cast<PyASCIIObject*>(text)->hash;
#endif
}

// ---- dictionaries: reading one in order -----------------------------------

#if !RT_PUBLIC_API_ONLY && PY_VERSION_HEX < 0x03090000
namespace detail {
// The key table of a dictionary as 3.7's and 3.8's dictobject.c lay it out
// (no header exports it): the index table of dk_size slots, each as wide as
// the size needs, then the entries in insertion order.
struct DictKeyEntry {
    Py_hash_t hash;
    PyObject* key;
    PyObject* value;
};
struct DictKeys {
    Py_ssize_t refcnt;
    Py_ssize_t size;
    void* lookup;
    Py_ssize_t usable;
    Py_ssize_t nentries;
    char indices[1];
};
inline const DictKeyEntry* dict_entries(const DictKeys* keys) noexcept {
    Py_ssize_t size = keys->size;
    Py_ssize_t width = size <= 0xff ? 1 : size <= 0xffff ? 2 : size <= 0xffffffffLL ? 4 : 8;
    return reinterpret_cast<const DictKeyEntry*>(keys->indices + size * width);
}
}  // namespace detail
#endif

// The keys and values of an exact dict, borrowed, in the dict's order, into
// arrays with room for PyDict_GET_SIZE(dict) of each. Runs no code. On 3.7
// and 3.8 PyDict_Next costs a call and the index table's width per item,
// several times what a construction's keyword dict takes to walk; a split
// table (an instance's namespace passed as f(**obj.__dict__)) keeps its
// values apart and takes PyDict_Next there too.
inline void dict_items(PyObject* dict, PyObject** keys, PyObject** values) noexcept {
#if !RT_PUBLIC_API_ONLY && PY_VERSION_HEX < 0x03090000
    auto* d = reinterpret_cast<PyDictObject*>(dict);
    if (d->ma_values == nullptr) {
        auto* table = reinterpret_cast<const detail::DictKeys*>(d->ma_keys);
        const detail::DictKeyEntry* entry = detail::dict_entries(table);
        const detail::DictKeyEntry* end = entry + table->nentries;
        Py_ssize_t count = 0;
        for (; entry != end; ++entry) {
            if (entry->value == nullptr) continue;
            keys[count] = entry->key;
            values[count] = entry->value;
            ++count;
        }
        return;
    }
#endif
    Py_ssize_t pos = 0, count = 0;
    PyObject *key, *value;
    while (PyDict_Next(dict, &pos, &key, &value)) {
        keys[count] = key;
        values[count] = value;
        ++count;
    }
}

// ---- the recursion guard ----------------------------------------------------

// The interpreter's recursion guard entered `Levels` times, one level after
// the other as that many nested call slots enter it, and left on
// destruction; entered() is false with RecursionError pending when a level
// was refused (the levels entered before it are left again). On 3.7 and 3.8
// the guard's macros read the thread state through a call on every use, two
// on leaving: the regular build reads it once and applies the same macros to
// its fields.
template <int Levels>
class RecursionLevels {
public:
    RecursionLevels() noexcept {
#if !RT_PUBLIC_API_ONLY && PY_VERSION_HEX < 0x03090000
        if (Levels == 0) return;
        state_ = PyThreadState_GET();
        while (entered_ < Levels) {
            if (_Py_MakeRecCheck(state_->recursion_depth) &&
                _Py_CheckRecursiveCall(kRecursionWhere)) {
                return;
            }
            ++entered_;
        }
#else
        while (entered_ < Levels) {
            if (Py_EnterRecursiveCall(kRecursionWhere)) return;
            ++entered_;
        }
#endif
    }
    ~RecursionLevels() {
        for (int i = 0; i < entered_; ++i) {
#if !RT_PUBLIC_API_ONLY && PY_VERSION_HEX < 0x03090000
            if (_Py_MakeEndRecCheck(state_->recursion_depth)) state_->overflowed = 0;
#else
            Py_LeaveRecursiveCall();
#endif
        }
    }
    RecursionLevels(const RecursionLevels&) = delete;
    RecursionLevels& operator=(const RecursionLevels&) = delete;
    bool entered() const noexcept { return entered_ == Levels; }

private:
#if !RT_PUBLIC_API_ONLY && PY_VERSION_HEX < 0x03090000
    PyThreadState* state_;
#endif
    int entered_ = 0;
};

// The guard the interpreter puts around one call slot: RecursionGuard, or
// RecursionLevels<1> where that reads the thread state once (3.7 and 3.8 in
// the regular build).
#if !RT_PUBLIC_API_ONLY && PY_VERSION_HEX < 0x03090000
using CallSlotGuard = RecursionLevels<1>;
#else
using CallSlotGuard = RecursionGuard;
#endif

// ---- frames ---------------------------------------------------------------

// A frame that has not run reports its code's first line, and the traceback
// placeholders are made with the reported line as their first line. Up to
// 3.10 the line is a field of the frame as well, which the regular build
// sets; the public build leaves frame internals alone.
inline void frame_set_line(PyFrameObject* frame, int line) noexcept {
#if RT_PUBLIC_API_ONLY
    (void)frame;
    (void)line;
#else  // the regular build
#if PY_VERSION_HEX >= 0x030B0000
    (void)frame;
    (void)line;
#else
    frame->f_lineno = line;
#endif
#endif
}

}  // namespace rt
