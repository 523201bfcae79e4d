#include "runtime/method_function.h"

#include <cstddef>

#include "runtime/call_support.h"
#include "runtime/compat.h"
#include "runtime/constants.h"
#include "runtime/fast_call.h"
#include "runtime/internals.h"

namespace rt {
namespace {

typedef PyObject* (*FastKeywordsEntry)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

constexpr int kAdapterFlagMask = METH_VARARGS | METH_KEYWORDS | METH_NOARGS | METH_O |
                                 METH_FASTCALL | METH_METHOD;

MethodFunction* as_function(PyObject* op) noexcept { return reinterpret_cast<MethodFunction*>(op); }

const char* entry_name(const MethodFunction* f) noexcept { return f->base.m_ml->ml_name; }

PyObject* raise_bad_flags() noexcept {
    PyErr_SetString(PyExc_SystemError, "bad call flags for compiled_function");
    return nullptr;
}

// ---- entry adapters --------------------------------------------------------

struct Receiver {
    PyObject* self;
    PyObject* const* args;
    Py_ssize_t nargs;
};

// Under the receiver-first rule the call's first positional argument stands
// in for m_self, and the arguments go on after it.
bool take_receiver(PyObject* function, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                   bool refuses_keywords, Receiver* out) noexcept {
    MethodFunction* f = as_function(function);
    bool first = receiver_first(f);
    if (first && nargs < 1) {
        // "f() needs an argument"
        PyErr_Format(PyExc_TypeError, "%.200s() needs an argument", entry_name(f));
        return false;
    }
    if (refuses_keywords && kwnames != nullptr && PyTuple_GET_SIZE(kwnames) != 0) {
        // "f() takes no keyword arguments"
        PyErr_Format(PyExc_TypeError, "%.200s() takes no keyword arguments", entry_name(f));
        return false;
    }
    if (first) {
        *out = {args[0], args + 1, nargs - 1};
    } else {
        *out = {f->base.m_self, args, nargs};
    }
    return true;
}

PyObject* adapter_noargs(PyObject* function, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) noexcept {
    Receiver r;
    if (!take_receiver(function, args, nargs, kwnames, true, &r)) return nullptr;
    if (r.nargs != 0) {
        // "f() takes no arguments (1 given)"
        PyErr_Format(PyExc_TypeError, "%.200s() takes no arguments (%zd given)",
                     entry_name(as_function(function)), r.nargs);
        return nullptr;
    }
    return as_function(function)->base.m_ml->ml_meth(r.self, nullptr);
}

PyObject* adapter_one_arg(PyObject* function, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames) noexcept {
    Receiver r;
    if (!take_receiver(function, args, nargs, kwnames, true, &r)) return nullptr;
    if (r.nargs != 1) {
        // "f() takes exactly one argument (2 given)"
        PyErr_Format(PyExc_TypeError, "%.200s() takes exactly one argument (%zd given)",
                     entry_name(as_function(function)), r.nargs);
        return nullptr;
    }
    return as_function(function)->base.m_ml->ml_meth(r.self, r.args[0]);
}

PyObject* adapter_fastcall_keywords(PyObject* function, PyObject* const* args, Py_ssize_t nargs,
                                    PyObject* kwnames) noexcept {
    Receiver r;
    if (!take_receiver(function, args, nargs, kwnames, false, &r)) return nullptr;
    auto entry = reinterpret_cast<FastKeywordsEntry>(
        reinterpret_cast<void (*)(void)>(as_function(function)->base.m_ml->ml_meth));
    return entry(r.self, r.args, r.nargs, kwnames);
}

PyObject* adapter_fastcall_keywords_class(PyObject* function, PyObject* const* args,
                                          Py_ssize_t nargs, PyObject* kwnames) noexcept {
    Receiver r;
    if (!take_receiver(function, args, nargs, kwnames, false, &r)) return nullptr;
    MethodFunction* f = as_function(function);
    auto entry = reinterpret_cast<PyCMethod>(
        reinterpret_cast<void (*)(void)>(f->base.m_ml->ml_meth));
    return entry(r.self, reinterpret_cast<PyTypeObject*>(f->defining_class), r.args,
                 static_cast<size_t>(r.nargs), kwnames);
}

// ---- calling -------------------------------------------------------------

// Turns a keyword dict into the vector form: one vector for the positional
// and keyword values, one tuple for the names.
PyObject* call_adapter_with_dict(PyObject* function, EntryAdapter adapter, PyObject* const* args,
                                 Py_ssize_t nargs, PyObject* kwargs) noexcept {
    if (kwargs == nullptr || PyDict_GET_SIZE(kwargs) == 0) {
        return adapter(function, args, nargs, nullptr);
    }
    Py_ssize_t nkw = PyDict_GET_SIZE(kwargs);
    ArgumentVector vector(nargs + nkw);
    PyObject** block = vector.get();
    if (block == nullptr) return PyErr_NoMemory();
    for (Py_ssize_t i = 0; i < nargs; ++i) block[i] = args[i];
    Ref names = Ref::steal(PyTuple_New(nkw));
    if (!names) return nullptr;
    unsigned long all_flags = Py_TPFLAGS_UNICODE_SUBCLASS;
    Py_ssize_t pos = 0, i = 0;
    PyObject *key, *value;
    while (i < nkw && PyDict_Next(kwargs, &pos, &key, &value)) {
        all_flags &= PyType_GetFlags(Py_TYPE(key));
        Py_INCREF(key);
        Py_INCREF(value);
        PyTuple_SET_ITEM(names.get(), i, key);
        block[nargs + i] = value;
        ++i;
    }
    PyObject* result;
    if (!(all_flags & Py_TPFLAGS_UNICODE_SUBCLASS)) {
        PyErr_SetString(PyExc_TypeError, "keywords must be strings");
        result = nullptr;
    } else {
        result = adapter(function, block, nargs, names.get());
    }
    names.reset();
    for (Py_ssize_t k = 0; k < i; ++k) Py_DECREF(block[nargs + k]);
    return result;
}

bool keywords_present(PyObject* kwargs) noexcept {
    return kwargs != nullptr && PyDict_Size(kwargs) != 0;
}

PyObject* call_entry_by_flags(PyObject* function, PyObject* receiver, PyObject* args,
                              PyObject* kwargs) noexcept {
    PyMethodDef* def = as_function(function)->base.m_ml;
    PyCFunction meth = def->ml_meth;
    Py_ssize_t size = PyTuple_GET_SIZE(args);
    switch (def->ml_flags & 0xf) {
        case METH_VARARGS:
            if (keywords_present(kwargs)) break;
            return meth(receiver, args);
        case METH_VARARGS | METH_KEYWORDS:
            return reinterpret_cast<PyCFunctionWithKeywords>(reinterpret_cast<void (*)(void)>(meth))(
                receiver, args, kwargs);
        case METH_NOARGS:
            if (keywords_present(kwargs)) break;
            if (size == 0) return meth(receiver, nullptr);
            // "f() takes no arguments (1 given)"
            PyErr_Format(PyExc_TypeError, "%.200s() takes no arguments (%zd given)", def->ml_name,
                         size);
            return nullptr;
        case METH_O:
            if (keywords_present(kwargs)) break;
            if (size == 1) return meth(receiver, PyTuple_GET_ITEM(args, 0));
            // "f() takes exactly one argument (2 given)"
            PyErr_Format(PyExc_TypeError, "%.200s() takes exactly one argument (%zd given)",
                         def->ml_name, size);
            return nullptr;
        default:
            return raise_bad_flags();
    }
    // "f() takes no keyword arguments"
    PyErr_Format(PyExc_TypeError, "%.200s() takes no keyword arguments", def->ml_name);
    return nullptr;
}

// ---- slots ---------------------------------------------------------------

PyObject* method_function_call(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    MethodFunction* f = as_function(self);
    if (f->adapter != nullptr) {
        return call_adapter_with_dict(self, f->adapter, reinterpret_cast<PyTupleObject*>(args)->ob_item,
                                      PyTuple_GET_SIZE(args), kwargs);
    }
    if (receiver_first(f)) {
        Ref rest = Ref::steal(PyTuple_GetSlice(args, 1, PyTuple_GET_SIZE(args)));
        if (!rest) return nullptr;
        PyObject* receiver = PyTuple_GetItem(args, 0);
        if (receiver == nullptr) {
            // "unbound method f() needs an argument"
            PyErr_Format(PyExc_TypeError, "unbound method %.200S() needs an argument", f->qualname);
            return nullptr;
        }
        return call_entry_by_flags(self, receiver, rest.get(), kwargs);
    }
    return call_entry_by_flags(self, f->base.m_self, args, kwargs);
}

// The interpreter's own calls (instance initialisation included, which calls
// the function unbound with the instance first) arrive here with a vector and
// keyword names, so the adapter gets them without a tuple, a dict or a bound
// method in between. The call slot stays for callers that hold a tuple. Only
// functions with an adapter have this pointer set: an entry that takes the
// keyword dict must get the caller's own, which a vector call no longer has.
PyObject* method_function_vectorcall(PyObject* self, PyObject* const* args, size_t nargsf,
                                     PyObject* kwnames) noexcept {
    MethodFunction* f = as_function(self);
    Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    Py_ssize_t nkw = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    // Names as the call slot would have them from its dict: all text,
    // and none at all rather than an empty tuple.
    for (Py_ssize_t i = 0; i < nkw; ++i) {
        if (!PyUnicode_Check(PyTuple_GET_ITEM(kwnames, i))) {
            PyErr_SetString(PyExc_TypeError, "keywords must be strings");
            return nullptr;
        }
    }
    return f->adapter(self, args, nargs, nkw == 0 ? nullptr : kwnames);
}

PyObject* method_function_get(PyObject* self, PyObject* instance, PyObject* /*owner*/) noexcept {
    if (instance == nullptr) {
        Py_INCREF(self);
        return self;
    }
    return PyMethod_New(self, instance);
}

int method_function_traverse(PyObject* self, visitproc visit, void* arg) noexcept {
    MethodFunction* f = as_function(self);
    Py_VISIT(f->closure);
    Py_VISIT(f->base.m_module);
    Py_VISIT(f->dict);
    Py_VISIT(f->name);
    Py_VISIT(f->qualname);
    Py_VISIT(f->doc);
    Py_VISIT(f->globals);
    Py_VISIT(f->code);
    Py_VISIT(f->defining_class);
    Py_VISIT(f->defaults);
    Py_VISIT(f->kwdefaults);
    Py_VISIT(f->annotations);
    Py_VISIT(f->coroutine_marker);
    Py_VISIT(f->builtins);
    Py_VISIT(f->type_params);
    Py_VISIT(f->annotate);
    if (f->data_block != nullptr) {
        auto** refs = static_cast<PyObject**>(f->data_block);
        for (int32_t i = 0; i < f->data_ref_count; ++i) Py_VISIT(refs[i]);
    }
    return 0;
}

int method_function_clear(PyObject* self) noexcept {
    MethodFunction* f = as_function(self);
    Py_CLEAR(f->closure);
    Py_CLEAR(f->base.m_module);
    Py_CLEAR(f->dict);
    Py_CLEAR(f->name);
    // The qualified name is read by the repr, __qualname__, __reduce__ and
    // error messages, which may still run on a cleared function (a finalizer
    // in the same cycle). Like CPython's own function type, swap it for the
    // shared empty text rather than leave it empty: that still breaks a cycle
    // through a text subclass.
    if (f->qualname != runtime_constants.empty_text) {
        replace_field(f->qualname, Ref::new_ref(runtime_constants.empty_text));
    }
    Py_CLEAR(f->doc);
    Py_CLEAR(f->globals);
    Py_CLEAR(f->code);
    Py_CLEAR(f->defining_class);
    Py_CLEAR(f->defaults);
    Py_CLEAR(f->kwdefaults);
    Py_CLEAR(f->annotations);
    Py_CLEAR(f->coroutine_marker);
    Py_CLEAR(f->builtins);
    Py_CLEAR(f->type_params);
    Py_CLEAR(f->annotate);
    if (f->data_block != nullptr) {
        auto** refs = static_cast<PyObject**>(f->data_block);
        for (int32_t i = 0; i < f->data_ref_count; ++i) Py_CLEAR(refs[i]);
        PyObject_Free(f->data_block);
        f->data_block = nullptr;
    }
    return 0;
}

// The type is static: an instance holds no reference to it (PyObject_Init
// takes one for heap types only), so none is given back here.
void method_function_dealloc(PyObject* self) noexcept {
    PyObject_GC_UnTrack(self);
    MethodFunction* f = as_function(self);
    if (f->base.m_weakreflist != nullptr) PyObject_ClearWeakRefs(self);
    method_function_clear(self);
    Py_CLEAR(f->qualname);
    Py_TYPE(self)->tp_free(self);
}

// The builtins a Python function made over `globals` would have, as a new
// reference in *out: globals' __builtins__ (a module's namespace for a
// module), else those of the running code. 0, or -1 with an exception set.
int builtins_of(PyObject* globals, PyObject** out) noexcept {
    PyObject* found = PyDict_GetItemWithError(globals, runtime_constants.builtins_name);
    if (found == nullptr) {
        if (PyErr_Occurred()) return -1;
        found = PyEval_GetBuiltins();
    } else if (PyModule_Check(found)) {
        found = PyModule_GetDict(found);
    }
    *out = Ref::new_ref(found).release();
    return 0;
}

}  // namespace

PyObject* method_function_new(PyMethodDef* def, int flags, PyObject* qualname, PyObject* closure,
                              PyObject* module, PyObject* globals, PyObject* code) noexcept {
    MethodFunction* f = PyObject_GC_New(MethodFunction, runtime_constants.function_type);
    if (f == nullptr) return nullptr;
    Ref owner = Ref::steal(reinterpret_cast<PyObject*>(f));
    f->flags = flags;
    f->base.m_weakreflist = nullptr;
    f->base.m_ml = def;
    f->base.m_self = owner.get();
    f->closure = Ref::new_ref(closure).release();
    f->base.m_module = Ref::new_ref(module).release();
    f->qualname = Ref::new_ref(qualname).release();
    f->globals = Ref::new_ref(globals).release();
    f->code = Ref::new_ref(code).release();
    f->dict = f->name = f->doc = f->defining_class = nullptr;
    f->data_block = nullptr;
    f->data_ref_count = 0;
    f->data_size = 0;
    f->defaults = f->kwdefaults = f->annotations = f->coroutine_marker = nullptr;
    f->builtins = f->type_params = f->annotate = nullptr;
    f->defaults_producer = nullptr;
    f->code_producer = nullptr;
    switch (def->ml_flags & kAdapterFlagMask) {
        case METH_VARARGS | METH_KEYWORDS:
            f->adapter = nullptr;
            break;
        case METH_NOARGS:
            f->adapter = adapter_noargs;
            break;
        case METH_O:
            f->adapter = adapter_one_arg;
            break;
        case METH_FASTCALL | METH_KEYWORDS:
            f->adapter = adapter_fastcall_keywords;
            break;
        case METH_METHOD | METH_FASTCALL | METH_KEYWORDS:
            f->adapter = adapter_fastcall_keywords_class;
            break;
        default:
            f->adapter = nullptr;
            return raise_bad_flags();  // `owner` releases the half-made object
    }
    set_cfunction_vectorcall(&f->base,
                             f->adapter != nullptr ? method_function_vectorcall : nullptr);
    if (FUNCTION_HAS_BUILTINS && builtins_of(globals, &f->builtins) < 0) return nullptr;
    PyObject_GC_Track(owner.get());
    return owner.release();
}

// A static type, as the interpreter's own function types are: a type not
// made on the heap refuses every attribute assignment and deletion on every
// version (3.7 to 3.9 have no Py_TPFLAGS_IMMUTABLETYPE for a heap type), and
// answers its module from its name ("builtins" for a name without a dot)
// rather than from its namespace, where the instances' own __module__
// member sits. It is filled once and readied until PyType_Ready succeeds; a
// failed PyType_Ready clears only its readying flag, and the next call picks
// up from the fields it had set, as CPython's own static types would.
PyTypeObject* method_function_type_new() noexcept {
RT_DIAGNOSTIC_PUSH
RT_DIAGNOSTIC_IGNORE_MISSING_FIELD_INITIALIZERS
    static PyTypeObject type = {PyVarObject_HEAD_INIT(nullptr, 0)};
RT_DIAGNOSTIC_POP
    static bool filled = false;
    if (!filled) {
        type.tp_name = "compiled_function";
        type.tp_basicsize = static_cast<Py_ssize_t>(sizeof(MethodFunction));
        type.tp_dealloc = method_function_dealloc;
        type.tp_repr = method_function_repr;
        type.tp_call = method_function_call;
        type.tp_getattro = PyObject_GenericGetAttr;
        type.tp_setattro = PyObject_GenericSetAttr;
        type.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_BASETYPE |
                        Py_TPFLAGS_IMMUTABLETYPE | TPFLAGS_HAVE_VECTORCALL |
                        Py_TPFLAGS_METHOD_DESCRIPTOR;
        type.tp_traverse = method_function_traverse;
        type.tp_clear = method_function_clear;
        type.tp_weaklistoffset = offsetof(MethodFunction, base.m_weakreflist);
        type.tp_methods = method_function_methods;
        type.tp_members = method_function_members;
        type.tp_getset = method_function_getset;
        type.tp_descr_get = method_function_get;
        type.tp_dictoffset = offsetof(MethodFunction, dict);
        // No tp_new: with `object` as its base a static type inherits none,
        // so that Python cannot make one ("cannot create ... instances").
        set_type_vectorcall_offset(&type, RT_CFUNCTION_VECTORCALL_OFFSET(MethodFunction, base));
        filled = true;
    }
    if (PyType_Ready(&type) < 0) {
        if (!PyErr_Occurred()) PyErr_NoMemory();
        return nullptr;
    }
    // The instances' __doc__ is their own; the type's is None, as a
    // built-in type without doc text has it. Idempotent: a retry after it
    // failed sets it again.
    if (install_doc_attribute(&type) < 0) return nullptr;
    Py_INCREF(&type);
    return &type;
}

}  // namespace rt
