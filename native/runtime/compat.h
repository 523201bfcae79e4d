// The differences between the interpreter versions the module is built for:
// what each version added, changed or took away, block by block. Those are
// CPython 3.7 to 3.15, the versions its suites run on; an interpreter newer
// than that gets the public-API build (runtime/python.h) and, here, the
// newest branch of every block, which no suite here has run on it. Beside
// them, at the end, the one difference between platforms that the recursion
// guard needs: the running thread's stack bounds (the bodies are in
// runtime/compat.cpp). Where the interpreter has a public name for the
// contract, the block gives that name to the versions before it, so that
// call sites spell it the interpreter's way and dropping an old version
// deletes blocks here and touches no call site. Nothing here depends on the
// build: what the regular and the public-API build do differently lives in
// runtime/internals.h, and the build choice itself in runtime/python.h.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

#include "runtime/python.h"
#include "runtime/ref.h"

// ---- calling ----------------------------------------------------------------

// 3.8 brought the vector call protocol (PEP 590): the callee gets the
// arguments as an array, the positional count with a flag folded in, and the
// keyword names. The flag lets the callee borrow args[-1] for the duration
// of the call. 3.7 knows none of it; the same names and the same bit are
// given to it, so that a count handed on is always stripped before 3.7's
// calls see it.
#if PY_VERSION_HEX < 0x03080000
typedef PyObject* (*vectorcallfunc)(PyObject* callable, PyObject* const* args, size_t nargsf,
                                    PyObject* kwnames);
#define PY_VECTORCALL_ARGUMENTS_OFFSET (static_cast<size_t>(1) << (8 * sizeof(size_t) - 1))
inline Py_ssize_t PyVectorcall_NARGS(size_t nargsf) noexcept {
    return static_cast<Py_ssize_t>(nargsf & ~PY_VECTORCALL_ARGUMENTS_OFFSET);
}
#endif

// 3.8 gave the built-in function record a vector call entry of its own,
// which its type names the place of (tp_vectorcall_offset). 3.7's record has
// no such field and its type has tp_print in that place, so there a function
// is entered through its call slot alone.
#if PY_VERSION_HEX >= 0x03080000
#define RT_CFUNCTION_VECTORCALL_OFFSET(record, base) offsetof(record, base.vectorcall)
#else
#define RT_CFUNCTION_VECTORCALL_OFFSET(record, base) 0
#endif

namespace rt {

inline void set_cfunction_vectorcall(PyCFunctionObject* function, vectorcallfunc entry) noexcept {
#if PY_VERSION_HEX >= 0x03080000
    function->vectorcall = entry;
#else
    (void)function;
    (void)entry;
#endif
}

}  // namespace rt

// Functions that the interpreter may call unbound, the instance prepended,
// instead of binding them first: the type flag came with PEP 590 in 3.8. 3.7
// calls unbound only Python functions and binds everything else into a
// bound method; the flag is 0 there, so that asking for it asks for nothing.
#if PY_VERSION_HEX < 0x03080000
#define Py_TPFLAGS_METHOD_DESCRIPTOR 0UL
#endif

namespace rt {

// From 3.8 instance initialisation (the generic tp_init of a class whose
// __init__ is set in Python) calls a Py_TPFLAGS_METHOD_DESCRIPTOR function
// unbound, with the instance prepended to the arguments; 3.7 binds it into
// a bound method first.
#if PY_VERSION_HEX >= 0x03080000
constexpr bool INIT_CALLS_UNBOUND = true;
#else
constexpr bool INIT_CALLS_UNBOUND = false;
#endif

// From 3.9 calling a class reaches the class's own tp_vectorcall. 3.8 has
// the field, but the type's call always takes the argument tuple; 3.7's type
// record has no such field at all.
#if PY_VERSION_HEX >= 0x03090000
constexpr bool CLASS_VECTORCALL = true;
#else
constexpr bool CLASS_VECTORCALL = false;
#endif

// How super(cls, obj).name reads the namespaces along the MRO: 3.7 with
// PyDict_GetItem, which drops a failed lookup (a key whose comparison
// raised) as an absent name and goes on to the next class; from 3.8 the
// failure is super's.
#if PY_VERSION_HEX >= 0x03080000
constexpr bool SUPER_LOOKUP_DROPS_ERRORS = false;
#else
constexpr bool SUPER_LOOKUP_DROPS_ERRORS = true;
#endif

inline bool has_class_vectorcall(PyTypeObject* type) noexcept {
#if PY_VERSION_HEX >= 0x03080000
    return type->tp_vectorcall != nullptr;
#else
    (void)type;
    return false;
#endif
}

inline void set_class_vectorcall(PyTypeObject* type, vectorcallfunc entry) noexcept {
#if PY_VERSION_HEX >= 0x03080000
    type->tp_vectorcall = entry;
#else
    (void)type;
    (void)entry;
#endif
}

}  // namespace rt

// The defining-class convention (PEP 573) arrived in 3.9: the flag and the
// entry type are given to 3.7 and 3.8 so that the module's own function type
// keeps one contract there. Only that type ever reads the flag on those
// versions.
#if PY_VERSION_HEX < 0x03090000
#define METH_METHOD 0x0200
typedef PyObject* (*PyCMethod)(PyObject*, PyTypeObject*, PyObject* const*, size_t, PyObject*);
#endif

// ---- types ------------------------------------------------------------------

// A type's own namespace, a new reference. From 3.12 the interpreter's static
// types keep theirs outside tp_dict, and PyType_GetDict finds it; before,
// tp_dict is the namespace of every type.
#if PY_VERSION_HEX < 0x030C0000
inline PyObject* PyType_GetDict(PyTypeObject* type) noexcept {
    Py_XINCREF(type->tp_dict);
    return type->tp_dict;
}
#endif

// A static type refuses attribute assignment on every version; from 3.10
// PyType_Ready also marks it with this flag, which is 0 before.
#if PY_VERSION_HEX < 0x030A0000
#define Py_TPFLAGS_IMMUTABLETYPE 0UL
#endif

namespace rt {

// Where a static type's instances keep their vector call entry. 3.7 has
// tp_print in that place of the type record, and no vector call.
inline void set_type_vectorcall_offset(PyTypeObject* type, Py_ssize_t offset) noexcept {
#if PY_VERSION_HEX >= 0x03080000
    type->tp_vectorcall_offset = offset;
#else
    (void)type;
    (void)offset;
#endif
}

}  // namespace rt

// ---- modules and interpreters -----------------------------------------------

// Module definition slots, each an entry of the slot table on the versions
// that have it and nothing before. 3.12 lets a module say whether it can be
// loaded into more than one interpreter (PEP 684); 3.13 lets it say whether
// it needs the GIL (PEP 703).
#if PY_VERSION_HEX >= 0x030C0000
#define RT_MOD_SLOT_MULTIPLE_INTERPRETERS_NOT_SUPPORTED \
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
#else
#define RT_MOD_SLOT_MULTIPLE_INTERPRETERS_NOT_SUPPORTED
#endif
#if PY_VERSION_HEX >= 0x030D0000
#define RT_MOD_SLOT_GIL_USED {Py_mod_gil, Py_MOD_GIL_USED},
#else
#define RT_MOD_SLOT_GIL_USED
#endif

// 3.9 gave the thread state accessors, on the way to making its structure
// opaque; before, the interpreter is read from its `interp` field.
#if PY_VERSION_HEX < 0x03090000
inline PyInterpreterState* PyThreadState_GetInterpreter(PyThreadState* tstate) noexcept {
    return tstate->interp;
}
#endif

// ---- the pending exception --------------------------------------------------

// 3.12 keeps the pending exception as one normalised object where older
// versions keep (type, value, traceback), possibly unnormalised, and
// deprecates the three-part calls. The one-object calls are given to older
// versions for code that wants the exception as an object: they normalise it
// and attach the traceback, as 3.12 always has. Code that only holds the
// exception while other code runs uses SavedError below instead, which on
// older versions leaves the exception as it was raised.
#if PY_VERSION_HEX < 0x030C0000
inline PyObject* PyErr_GetRaisedException() noexcept {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    if (type == nullptr) return nullptr;
    PyErr_NormalizeException(&type, &value, &tb);
    if (tb != nullptr) PyException_SetTraceback(value, tb);
    Py_XDECREF(type);
    Py_XDECREF(tb);
    return value;
}

// Steals `exc`; NULL clears the pending exception.
inline void PyErr_SetRaisedException(PyObject* exc) noexcept {
    if (exc == nullptr) {
        PyErr_Restore(nullptr, nullptr, nullptr);
        return;
    }
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(exc));
    Py_INCREF(type);
    PyErr_Restore(type, exc, PyException_GetTraceback(exc));
}
#endif

namespace rt {

// Holds the pending exception while other interpreter code runs, and puts it
// back exactly as it was: unnormalised, where an older version left it so.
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

}  // namespace rt

// ---- attributes -------------------------------------------------------------

// An attribute whose absence is no error (3.13): 1 with a new reference in
// *result, 0 with *result NULL when the attribute does not exist, -1 with
// *result NULL and an exception set when the lookup failed otherwise. Before
// 3.13, through the type's own slot, a missing attribute being an
// AttributeError, or a subclass of it, which is cleared. A slot that fails
// without saying why gets the SystemError that the interpreter's evaluation
// loop sets for an attribute load that did so, rather than leave the caller
// failing with nothing set.
#if PY_VERSION_HEX < 0x030D0000
inline int PyObject_GetOptionalAttr(PyObject* object, PyObject* name, PyObject** result) noexcept {
    getattrofunc getattro = Py_TYPE(object)->tp_getattro;
    *result = getattro ? getattro(object, name) : PyObject_GetAttr(object, name);
    if (*result != nullptr) return 1;
    if (!PyErr_Occurred()) {
        // "error return without exception set"
        PyErr_SetString(PyExc_SystemError, "error return without exception set");
        return -1;
    }
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
    PyErr_Clear();
    return 0;
}
#endif

// ---- function attributes ----------------------------------------------------

// What a Python function answers grew with the versions: __builtins__, the
// namespace its globals name (3.10, bpo-42990); __type_params__ (3.12,
// PEP 695); __annotate__, which makes __annotations__ on first read (3.14,
// PEP 649). A compiled function answers each from the version that has it;
// before, it has no such attribute, as a Python function has none. Each
// macro keeps its table entries on those versions only, and each flag says
// whether the entries are there.
#if PY_VERSION_HEX >= 0x030A0000
#define RT_SINCE_3_10(...) __VA_ARGS__
#else
#define RT_SINCE_3_10(...)
#endif
#if PY_VERSION_HEX >= 0x030C0000
#define RT_SINCE_3_12(...) __VA_ARGS__
#else
#define RT_SINCE_3_12(...)
#endif
#if PY_VERSION_HEX >= 0x030E0000
#define RT_SINCE_3_14(...) __VA_ARGS__
#else
#define RT_SINCE_3_14(...)
#endif

namespace rt {

constexpr bool FUNCTION_HAS_BUILTINS = PY_VERSION_HEX >= 0x030A0000;
constexpr bool FUNCTION_HAS_ANNOTATE = PY_VERSION_HEX >= 0x030E0000;

// The TypeError of an __annotate__ that gave something other than a dict,
// worded as the version words its own; NULL.
inline PyObject* raise_annotate_gave_non_dict(PyObject* given) noexcept {
#if PY_VERSION_HEX >= 0x030F0000
    // "__annotate__() must return a dict, not list"
    PyErr_Format(PyExc_TypeError, "__annotate__() must return a dict, not %.100s",
                 Py_TYPE(given)->tp_name);
#else
    // "__annotate__ returned non-dict of type 'list'"
    PyErr_Format(PyExc_TypeError, "__annotate__ returned non-dict of type '%.100s'",
                 Py_TYPE(given)->tp_name);
#endif
    return nullptr;
}

}  // namespace rt

// ---- what an exception tells of its cause ---------------------------------------

namespace rt {

// From 3.10 the interpreter names what a failed statement looked for, so that
// a traceback can suggest a close name (bpo-38530): a NameError's `name`,
// an AttributeError's `name` and `obj` (PyObject_GetAttr sets them unless
// the error already has one of them), and from 3.12 an ImportError's
// `name_from` beside its `name` and `path`. Before, the exceptions have no
// such attributes, and none are added. Each helper works on the pending
// exception and leaves one pending: the same, or the error of reading or
// setting an attribute on it.
inline void name_the_missing_name(PyObject* name) noexcept {
#if PY_VERSION_HEX >= 0x030A0000
    if (!PyErr_ExceptionMatches(PyExc_NameError)) return;
    Ref exc = Ref::steal(PyErr_GetRaisedException());
    if (PyObject_SetAttrString(exc.get(), "name", name) < 0) return;
    PyErr_SetRaisedException(exc.release());
#else
    (void)name;
#endif
}

inline void name_the_missing_attribute(PyObject* object, PyObject* name) noexcept {
#if PY_VERSION_HEX >= 0x030A0000
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return;
    Ref exc = Ref::steal(PyErr_GetRaisedException());
    Ref had_name = Ref::steal(PyObject_GetAttrString(exc.get(), "name"));
    Ref had_object = had_name ? Ref::steal(PyObject_GetAttrString(exc.get(), "obj")) : Ref();
    if (!had_object) return;
    if (had_name.get() == Py_None && had_object.get() == Py_None &&
        (PyObject_SetAttrString(exc.get(), "name", name) < 0 ||
         PyObject_SetAttrString(exc.get(), "obj", object) < 0)) {
        return;
    }
    PyErr_SetRaisedException(exc.release());
#else
    (void)object;
    (void)name;
#endif
}

// Raises the ImportError of `from module import name`: `message`, with the
// module's name and path (either may be NULL: None) and, from 3.12, `name`.
inline void raise_import_error(PyObject* message, PyObject* module_name, PyObject* path,
                               PyObject* name) noexcept {
    PyErr_SetImportError(message, module_name, path);
#if PY_VERSION_HEX >= 0x030C0000
    Ref exc = Ref::steal(PyErr_GetRaisedException());
    if (!exc || PyObject_SetAttrString(exc.get(), "name_from", name) < 0) return;
    PyErr_SetRaisedException(exc.release());
#else
    (void)name;
#endif
}

}  // namespace rt

// ---- text -------------------------------------------------------------------

namespace rt {

// Whether a text object is interned at all. The non-zero values tell kinds
// of interning apart, and 3.12 added one: callers only ask whether.
inline bool unicode_is_interned(PyObject* text) noexcept {
    return PyUnicode_CHECK_INTERNED(text) != 0;
}

// From 3.12 every text object is ready on creation (PEP 623) and readying
// is gone.
inline int unicode_ready(PyObject* text) noexcept {
#if PY_VERSION_HEX >= 0x030C0000
    (void)text;
    return 0;
#else
    return PyUnicode_READY(text);
#endif
}

// ---- code objects -----------------------------------------------------------

// `code` with another qualified name, a new reference (NULL with an
// exception set). Code objects carry one from 3.11; before, the function
// alone has one, and the code comes back as it is.
inline PyObject* code_with_qualname(PyObject* code, PyObject* qualname) noexcept {
#if PY_VERSION_HEX >= 0x030B0000
    Ref replace = Ref::steal(PyObject_GetAttrString(code, "replace"));
    if (!replace) return nullptr;
    Ref no_args = Ref::steal(PyTuple_New(0));
    Ref kwargs = Ref::steal(PyDict_New());
    if (!no_args || !kwargs || PyDict_SetItemString(kwargs.get(), "co_qualname", qualname) < 0) {
        return nullptr;
    }
    return PyObject_Call(replace.get(), no_args.get(), kwargs.get());
#else
    (void)qualname;
    Py_INCREF(code);
    return code;
#endif
}

}  // namespace rt

// From 3.12 code watchers tell of each code object made and destroyed
// (PyCode_AddWatcher); the test-only modules use them to run code at those
// moments. A macro: it decides whether declarations exist.
#if PY_VERSION_HEX >= 0x030C0000
#define RT_HAVE_CODE_WATCHERS 1
#else
#define RT_HAVE_CODE_WATCHERS 0
#endif

// Dict watchers came with code watchers (3.12); an interpreter has 8 ids,
// shared by every user. The test-only modules end other code's watches.
#define RT_HAVE_DICT_WATCHERS RT_HAVE_CODE_WATCHERS
constexpr int RT_DICT_WATCHER_IDS = 8;

// ---- recursion --------------------------------------------------------------

namespace rt {

// Up to 3.11 one count per thread serves Python frames and the recursion
// guard (Py_EnterRecursiveCall) alike, against sys.getrecursionlimit(). From
// 3.12 Python frames have a count of their own, and the guard counts C-level
// calls against a fixed limit (1,500 on 3.12, 10,000 on 3.13) or, from 3.14,
// checks the remaining stack: code that nests through native calls alone
// then has to count itself against the recursion limit to stop where a
// Python function would.
#if PY_VERSION_HEX >= 0x030C0000
constexpr bool GUARD_COUNTS_PYTHON_DEPTH = false;
#else
constexpr bool GUARD_COUNTS_PYTHON_DEPTH = true;
#endif

// Up to 3.11 the compiler counts its own nesting on from the thread's depth,
// against the recursion limit: a first compile at the bottom of a deep
// stack fails ("maximum recursion depth exceeded during compilation") where
// the code of a Python function is simply there to be read. CompilerRoom
// lifts the limit while it lives, by enough for a source of a few levels
// even where a thread is at the most the interpreter lets it be, 50 levels
// past the limit while a RecursionError is handled; no more, so that code
// the compile happens to run (a hook, a finalizer) meets nearly the limit it
// knows. The limit comes back unless that code set one of its own meanwhile.
// Up to 3.9 a thread that has just raised RecursionError may go those 50
// levels deeper until it comes back below the limit's low-water mark, and
// any guarded call inside the compile leaves below the lifted limit's mark,
// which ends that grace: where a call could be made before the compile, a
// call that now finds no room takes the grace back (the interpreter grants it
// to a call refused at the limit), and its error is dropped. From 3.12 the
// compiler counts C levels, which Python frames do not take: nothing to lift.
class CompilerRoom {
public:
#if PY_VERSION_HEX < 0x030C0000
    static constexpr int kLift = 100;
    CompilerRoom() noexcept
        : saved_(Py_GetRecursionLimit()),
          lifted_(saved_ < INT_MAX - kLift ? saved_ + kLift : INT_MAX),
          could_call_(GRACE_ENDS_BELOW_MARK && room_for_a_call()) {
        Py_SetRecursionLimit(lifted_);
    }
    ~CompilerRoom() {
        if (Py_GetRecursionLimit() != lifted_) return;
        Py_SetRecursionLimit(saved_);
        if (could_call_) room_for_a_call();
    }
#else
    CompilerRoom() noexcept {}
#endif
    CompilerRoom(const CompilerRoom&) = delete;
    CompilerRoom& operator=(const CompilerRoom&) = delete;

private:
#if PY_VERSION_HEX < 0x030C0000
    static constexpr bool GRACE_ENDS_BELOW_MARK = PY_VERSION_HEX < 0x030A0000;
    // Whether a guarded call could start here; a refusal's error is dropped,
    // the one pending before is kept.
    static bool room_for_a_call() noexcept {
        SavedError pending;
        pending.fetch();
        bool room = Py_EnterRecursiveCall("") == 0;
        if (room) {
            Py_LeaveRecursiveCall();
        } else {
            PyErr_Clear();
        }
        pending.restore();
        return room;
    }
    int saved_;
    int lifted_;
    bool could_call_;
#endif
};

// The running thread's stack: its lowest usable address and its size, both
// 0 where the platform does not tell. Every platform the module is built for
// grows stacks downwards. A main thread under an unlimited stack size gets
// the room up to the next mapping below it.
struct StackBounds {
    uintptr_t low;
    size_t size;
};
StackBounds thread_stack_bounds() noexcept;

}  // namespace rt
