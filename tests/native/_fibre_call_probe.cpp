// Test-only module: makes compiled functions over method definitions of its
// own, one per calling convention, whose entries report what they received,
// and reaches the function record where Python code cannot (clear, the data
// block, the call slot with a chosen keyword dict, fast_call). Its Sentinel
// shows when a reference cycle was really freed; its CallSlotOnly shows what
// the interpreter hands a callable that has a call slot alone.
#include <cstring>

#include "runtime/compat.h"
#include "runtime/constants.h"
#include "runtime/fast_call.h"
#include "runtime/internals.h"
#include "runtime/method_function.h"

namespace {

using rt::MethodFunction;
using rt::Ref;

// Stands for a NULL pointer handed to an entry, so that None stays a value.
PyObject* null_marker = nullptr;
Py_ssize_t entry_calls = 0;

PyObject* or_null(PyObject* value) noexcept { return value ? value : null_marker; }

PyObject* values_tuple(PyObject* const* values, Py_ssize_t count) noexcept {
    PyObject* tuple = PyTuple_New(count);
    if (tuple == nullptr) return nullptr;
    for (Py_ssize_t i = 0; i < count; ++i) {
        Py_INCREF(values[i]);
        PyTuple_SET_ITEM(tuple, i, values[i]);
    }
    return tuple;
}

// ---- entries -----------------------------------------------------------------

// METH_VARARGS, METH_NOARGS, METH_O: (receiver, the one argument or NULL).
PyObject* entry_classic(PyObject* self, PyObject* arg) noexcept {
    ++entry_calls;
    return Py_BuildValue("(sOO)", "classic", or_null(self), or_null(arg));
}

PyObject* entry_varargs_keywords(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    ++entry_calls;
    return Py_BuildValue("(sOOO)", "varargs_keywords", or_null(self), or_null(args),
                         or_null(kwargs));
}

PyObject* report_vector(const char* kind, PyObject* self, PyObject* cls, PyObject* const* args,
                        Py_ssize_t nargs, PyObject* kwnames) noexcept {
    ++entry_calls;
    Ref positional = Ref::steal(values_tuple(args, nargs));
    if (!positional) return nullptr;
    Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    Ref keyword_values = Ref::steal(values_tuple(args + nargs, nkw));
    if (!keyword_values) return nullptr;
    return Py_BuildValue("(sOOOOO)", kind, or_null(self), or_null(cls), positional.get(),
                         or_null(kwnames), keyword_values.get());
}

PyObject* entry_fastcall_keywords(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                  PyObject* kwnames) noexcept {
    return report_vector("fastcall_keywords", self, nullptr, args, nargs, kwnames);
}

PyObject* entry_defining_class(PyObject* self, PyTypeObject* cls, PyObject* const* args,
                               size_t nargsf, PyObject* kwnames) noexcept {
    return report_vector("defining_class", self, reinterpret_cast<PyObject*>(cls), args,
                         static_cast<Py_ssize_t>(nargsf), kwnames);
}

// Breaks the calling convention on purpose: NULL and no exception.
PyObject* entry_null_without_error(PyObject*, PyObject*) noexcept {
    ++entry_calls;
    return nullptr;
}

PyObject* entry_fastcall_null_without_error(PyObject*, PyObject* const*, Py_ssize_t,
                                            PyObject*) noexcept {
    ++entry_calls;
    return nullptr;
}

PyObject* entry_raise(PyObject*, PyObject*) noexcept {
    ++entry_calls;
    PyErr_SetString(PyExc_ValueError, "raised by the entry");
    return nullptr;
}

template <typename F>
PyCFunction as_meth(F entry) noexcept {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(entry));
}

#define LONG_NAME_50 "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn"

struct Kind {
    const char* kind;
    PyMethodDef def;
    int retag;  // -1: keep ml_flags; otherwise the flags set after creation
};

// The definitions outlive every function made from them. Retagged kinds are
// created as METH_VARARGS | METH_KEYWORDS, so that calls go the classic way,
// and get their real flags afterwards.
Kind kinds[] = {
    {"varargs_keywords",
     {"varargs_keywords", as_meth(entry_varargs_keywords), METH_VARARGS | METH_KEYWORDS,
      "varargs_keywords doc"},
     -1},
    {"noargs", {"noargs", as_meth(entry_classic), METH_NOARGS, "noargs doc"}, -1},
    {"one_arg", {"one_arg", as_meth(entry_classic), METH_O, nullptr}, -1},
    {"fastcall_keywords",
     {"fastcall_keywords", as_meth(entry_fastcall_keywords), METH_FASTCALL | METH_KEYWORDS,
      nullptr},
     -1},
    {"defining_class",
     {"defining_class", as_meth(entry_defining_class),
      METH_METHOD | METH_FASTCALL | METH_KEYWORDS, nullptr},
     -1},
    // Bits outside the calling convention play no part in choosing the adapter.
    {"noargs_coexist", {"noargs_coexist", as_meth(entry_classic), METH_NOARGS | METH_COEXIST,
                        nullptr},
     -1},
    {"long_name",
     {LONG_NAME_50 LONG_NAME_50 LONG_NAME_50 LONG_NAME_50 LONG_NAME_50, as_meth(entry_classic),
      METH_NOARGS, nullptr},
     -1},
    {"noargs_null", {"noargs_null", as_meth(entry_null_without_error), METH_NOARGS, nullptr}, -1},
    {"one_arg_null", {"one_arg_null", as_meth(entry_null_without_error), METH_O, nullptr}, -1},
    {"fastcall_null",
     {"fastcall_null", as_meth(entry_fastcall_null_without_error), METH_FASTCALL | METH_KEYWORDS,
      nullptr},
     -1},
    {"one_arg_raise", {"one_arg_raise", as_meth(entry_raise), METH_O, nullptr}, -1},
    {"varargs", {"varargs", as_meth(entry_classic), METH_VARARGS, nullptr}, -1},
    {"fastcall", {"fastcall", as_meth(entry_fastcall_keywords), METH_FASTCALL, nullptr}, -1},
    {"retag_varargs",
     {"retag_varargs", as_meth(entry_classic), METH_VARARGS | METH_KEYWORDS, nullptr},
     METH_VARARGS},
    {"retag_noargs",
     {"retag_noargs", as_meth(entry_classic), METH_VARARGS | METH_KEYWORDS, nullptr},
     METH_NOARGS},
    {"retag_one_arg",
     {"retag_one_arg", as_meth(entry_classic), METH_VARARGS | METH_KEYWORDS, nullptr}, METH_O},
    {"retag_bad", {"retag_bad", as_meth(entry_classic), METH_VARARGS | METH_KEYWORDS, nullptr},
     METH_KEYWORDS},
};

MethodFunction* own_function(PyObject* object) noexcept {
    if (!PyObject_TypeCheck(object, rt::runtime_constants.function_type)) {
        PyErr_SetString(PyExc_TypeError, "expected a function made by this module");
        return nullptr;
    }
    return reinterpret_cast<MethodFunction*>(object);
}

// ---- module functions ----------------------------------------------------------

PyObject* probe_make(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    static const char* keywords[] = {"kind",   "flags",   "qualname", "module",         "globals",
                                     "code",   "closure", "defining_class", nullptr};
    const char* kind_name = nullptr;
    int flags = 0;
    PyObject* qualname = nullptr;
    PyObject* module = nullptr;
    PyObject* globals = nullptr;
    PyObject* code = nullptr;
    PyObject* closure = nullptr;
    PyObject* defining_class = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "s|iUOO!OOO", const_cast<char**>(keywords),
                                     &kind_name, &flags, &qualname, &module, &PyDict_Type,
                                     &globals, &code, &closure, &defining_class)) {
        return nullptr;
    }
    Kind* kind = nullptr;
    for (Kind& k : kinds) {
        if (std::strcmp(k.kind, kind_name) == 0) kind = &k;
    }
    if (kind == nullptr) {
        PyErr_Format(PyExc_ValueError, "no kind %s", kind_name);
        return nullptr;
    }
    Ref own_qualname;
    if (qualname == nullptr) {
        own_qualname = Ref::steal(PyUnicode_FromFormat("probe.%s", kind_name));
        if (!own_qualname) return nullptr;
        qualname = own_qualname.get();
    }
    Ref own_globals;
    if (globals == nullptr) {
        own_globals = Ref::steal(PyDict_New());
        if (!own_globals) return nullptr;
        globals = own_globals.get();
    }
    if (kind->retag >= 0) kind->def.ml_flags = METH_VARARGS | METH_KEYWORDS;
    Ref function = Ref::steal(rt::method_function_new(&kind->def, flags, qualname, closure, module,
                                                      globals, code));
    if (!function) return nullptr;
    if (kind->retag >= 0) kind->def.ml_flags = kind->retag;
    if (defining_class != nullptr) {
        rt::replace_field(reinterpret_cast<MethodFunction*>(function.get())->defining_class,
                          Ref::new_ref(defining_class));
    }
    return function.release();
}

// The call slot itself, with exactly the keyword dict given (None for NULL).
PyObject* probe_call(PyObject*, PyObject* args) noexcept {
    PyObject* function;
    PyObject* call_args;
    PyObject* call_kwargs;
    if (!PyArg_ParseTuple(args, "OO!O", &function, &PyTuple_Type, &call_args, &call_kwargs)) {
        return nullptr;
    }
    if (call_kwargs != Py_None && !PyDict_Check(call_kwargs)) {
        PyErr_SetString(PyExc_TypeError, "keywords: a dict or None");
        return nullptr;
    }
    ternaryfunc call = Py_TYPE(function)->tp_call;
    if (call == nullptr) {
        PyErr_SetString(PyExc_TypeError, "not callable");
        return nullptr;
    }
    return call(function, call_args, call_kwargs == Py_None ? nullptr : call_kwargs);
}

PyObject* probe_fast_call(PyObject*, PyObject* args) noexcept {
    Py_ssize_t count = PyTuple_GET_SIZE(args);
    if (count < 1) {
        PyErr_SetString(PyExc_TypeError, "fast_call(callable, *args)");
        return nullptr;
    }
    PyObject* const* items = reinterpret_cast<PyTupleObject*>(args)->ob_item;
    return rt::fast_call(items[0], items + 1, count - 1);
}

// vectorcall_fresh_names(callable, positional, names, values): a vector call
// as a native caller makes it, with keyword names made here anew from the
// UTF-8 of `names`: exact text, not interned, their hash never computed.
// Returns (the call's result, the names tuple it was given).
PyObject* probe_vectorcall_fresh_names(PyObject*, PyObject* args) noexcept {
    PyObject* callable;
    PyObject* positional;
    PyObject* names;
    PyObject* values;
    if (!PyArg_ParseTuple(args, "OO!O!O!:vectorcall_fresh_names", &callable, &PyTuple_Type,
                          &positional, &PyTuple_Type, &names, &PyTuple_Type, &values)) {
        return nullptr;
    }
    Py_ssize_t nargs = PyTuple_GET_SIZE(positional);
    Py_ssize_t nkw = PyTuple_GET_SIZE(names);
    if (nkw != PyTuple_GET_SIZE(values) || nargs + nkw > 16) {
        PyErr_SetString(PyExc_ValueError, "one value per name, at most 16 arguments");
        return nullptr;
    }
    Ref kwnames = Ref::steal(PyTuple_New(nkw));
    if (!kwnames) return nullptr;
    for (Py_ssize_t i = 0; i < nkw; ++i) {
        Py_ssize_t size;
        const char* utf8 = PyUnicode_AsUTF8AndSize(PyTuple_GET_ITEM(names, i), &size);
        if (utf8 == nullptr) return nullptr;
        PyObject* fresh = PyUnicode_FromStringAndSize(utf8, size);
        if (fresh == nullptr) return nullptr;
        PyTuple_SET_ITEM(kwnames.get(), i, fresh);
        if (!PyUnicode_CheckExact(fresh) || rt::unicode_is_interned(fresh) ||
            rt::unicode_cached_hash(fresh) != -1) {
            PyErr_SetString(PyExc_AssertionError, "a keyword name was not fresh");
            return nullptr;
        }
    }
    PyObject* stack[16];
    for (Py_ssize_t i = 0; i < nargs; ++i) stack[i] = PyTuple_GET_ITEM(positional, i);
    for (Py_ssize_t i = 0; i < nkw; ++i) stack[nargs + i] = PyTuple_GET_ITEM(values, i);
    Ref result = Ref::steal(rt::vectorcall(callable, stack, static_cast<size_t>(nargs),
                                           nkw == 0 ? nullptr : kwnames.get()));
    if (!result) return nullptr;
    return PyTuple_Pack(2, result.get(), kwnames.get());
}

// vectorcall_lending(callable, positional, names, values, marker): a vector
// call that lends the slot before the arguments
// (PY_VECTORCALL_ARGUMENTS_OFFSET), with `marker` in it. The callee may use
// the slot during the call and must put back what was there. Returns (the
// call's result, what the slot holds afterwards).
PyObject* probe_vectorcall_lending(PyObject*, PyObject* args) noexcept {
    PyObject* callable;
    PyObject* positional;
    PyObject* names;
    PyObject* values;
    PyObject* marker;
    if (!PyArg_ParseTuple(args, "OO!O!O!O:vectorcall_lending", &callable, &PyTuple_Type,
                          &positional, &PyTuple_Type, &names, &PyTuple_Type, &values, &marker)) {
        return nullptr;
    }
    Py_ssize_t nargs = PyTuple_GET_SIZE(positional);
    Py_ssize_t nkw = PyTuple_GET_SIZE(names);
    if (nkw != PyTuple_GET_SIZE(values) || nargs + nkw > 16) {
        PyErr_SetString(PyExc_ValueError, "one value per name, at most 16 arguments");
        return nullptr;
    }
    PyObject* stack[17];
    stack[0] = marker;
    for (Py_ssize_t i = 0; i < nargs; ++i) stack[1 + i] = PyTuple_GET_ITEM(positional, i);
    for (Py_ssize_t i = 0; i < nkw; ++i) stack[1 + nargs + i] = PyTuple_GET_ITEM(values, i);
    Ref result = Ref::steal(rt::vectorcall(callable, stack + 1,
                                           static_cast<size_t>(nargs) | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                           nkw == 0 ? nullptr : names));
    if (!result) return nullptr;
    return PyTuple_Pack(2, result.get(), stack[0]);
}

// What the collector does to a function in a cycle, done on demand.
PyObject* probe_clear(PyObject*, PyObject* function) noexcept {
    if (own_function(function) == nullptr) return nullptr;
    Py_TYPE(function)->tp_clear(function);
    Py_RETURN_NONE;
}

// Gives the function a data block whose words are references to `args`.
PyObject* probe_attach_data(PyObject*, PyObject* args) noexcept {
    Py_ssize_t count = PyTuple_GET_SIZE(args);
    if (count < 1) {
        PyErr_SetString(PyExc_TypeError, "attach_data(function, *objects)");
        return nullptr;
    }
    MethodFunction* f = own_function(PyTuple_GET_ITEM(args, 0));
    if (f == nullptr) return nullptr;
    if (f->data_block != nullptr) {
        PyErr_SetString(PyExc_ValueError, "the function has a data block already");
        return nullptr;
    }
    size_t size = static_cast<size_t>(count - 1) * sizeof(PyObject*) + 1;
    auto** block = static_cast<PyObject**>(PyObject_Malloc(size));
    if (block == nullptr) return PyErr_NoMemory();
    for (Py_ssize_t i = 1; i < count; ++i) {
        Py_INCREF(PyTuple_GET_ITEM(args, i));
        block[i - 1] = PyTuple_GET_ITEM(args, i);
    }
    f->data_block = block;
    f->data_ref_count = static_cast<int32_t>(count - 1);
    f->data_size = size;
    Py_RETURN_NONE;
}

PyObject* probe_has_data(PyObject*, PyObject* function) noexcept {
    MethodFunction* f = own_function(function);
    if (f == nullptr) return nullptr;
    return PyBool_FromLong(f->data_block != nullptr);
}

PyObject* probe_entry_calls(PyObject*, PyObject*) noexcept { return PyLong_FromSsize_t(entry_calls); }

// ---- Sentinel: freed by reference counting alone ------------------------------

// Not tracked by the collector, so nothing finalises it early: its tag goes
// to `freed` only when its last reference is released, which for a sentinel
// held by a cycle means that the cycle was broken.
struct SentinelObject {
    PyObject_HEAD
    long tag;
};

PyObject* freed_tags = nullptr;

PyObject* sentinel_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
    static const char* keywords[] = {"tag", nullptr};
    long tag = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "l", const_cast<char**>(keywords), &tag)) {
        return nullptr;
    }
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) return nullptr;
    reinterpret_cast<SentinelObject*>(self)->tag = tag;
    return self;
}

void sentinel_dealloc(PyObject* self) noexcept {
    rt::SavedError pending;
    pending.fetch();
    Ref tag = Ref::steal(PyLong_FromLong(reinterpret_cast<SentinelObject*>(self)->tag));
    if (!tag || PyList_Append(freed_tags, tag.get()) < 0) PyErr_WriteUnraisable(self);
    pending.restore();
    Py_TYPE(self)->tp_free(self);
}

RT_DIAGNOSTIC_PUSH
RT_DIAGNOSTIC_IGNORE_MISSING_FIELD_INITIALIZERS
PyTypeObject sentinel_type = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    "_fibre_call_probe.Sentinel",  // tp_name
    sizeof(SentinelObject),        // tp_basicsize
    0,                             // tp_itemsize
    sentinel_dealloc,              // tp_dealloc
    0,                             // tp_vectorcall_offset
    nullptr,                       // tp_getattr
    nullptr,                       // tp_setattr
    nullptr,                       // tp_as_async
    nullptr,                       // tp_repr
    nullptr,                       // tp_as_number
    nullptr,                       // tp_as_sequence
    nullptr,                       // tp_as_mapping
    nullptr,                       // tp_hash
    nullptr,                       // tp_call
    nullptr,                       // tp_str
    nullptr,                       // tp_getattro
    nullptr,                       // tp_setattro
    nullptr,                       // tp_as_buffer
    Py_TPFLAGS_DEFAULT,            // tp_flags
    nullptr,                       // tp_doc
    nullptr,                       // tp_traverse
    nullptr,                       // tp_clear
    nullptr,                       // tp_richcompare
    0,                             // tp_weaklistoffset
    nullptr,                       // tp_iter
    nullptr,                       // tp_iternext
    nullptr,                       // tp_methods
    nullptr,                       // tp_members
    nullptr,                       // tp_getset
    nullptr,                       // tp_base
    nullptr,                       // tp_dict
    nullptr,                       // tp_descr_get
    nullptr,                       // tp_descr_set
    0,                             // tp_dictoffset
    nullptr,                       // tp_init
    nullptr,                       // tp_alloc
    sentinel_new,                  // tp_new
};
RT_DIAGNOSTIC_POP

// ---- CallSlotOnly: what the interpreter hands a call slot -------------------

// A callable with a call slot and no vector call: it reports the argument
// tuple and the keyword dict (NULL included) that the interpreter passed,
// which is what an entry taking the keyword dict must get through a
// compiled function too.
PyObject* call_slot_only_call(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    return Py_BuildValue("(sOOO)", "call_slot_only", self, args, or_null(kwargs));
}

RT_DIAGNOSTIC_PUSH
RT_DIAGNOSTIC_IGNORE_MISSING_FIELD_INITIALIZERS
PyTypeObject call_slot_only_type = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    "_fibre_call_probe.CallSlotOnly",  // tp_name
    sizeof(PyObject),                  // tp_basicsize
    0,                                 // tp_itemsize
    nullptr,                           // tp_dealloc
    0,                                 // tp_vectorcall_offset
    nullptr,                           // tp_getattr
    nullptr,                           // tp_setattr
    nullptr,                           // tp_as_async
    nullptr,                           // tp_repr
    nullptr,                           // tp_as_number
    nullptr,                           // tp_as_sequence
    nullptr,                           // tp_as_mapping
    nullptr,                           // tp_hash
    call_slot_only_call,               // tp_call
    nullptr,                           // tp_str
    nullptr,                           // tp_getattro
    nullptr,                           // tp_setattro
    nullptr,                           // tp_as_buffer
    Py_TPFLAGS_DEFAULT,                // tp_flags
    nullptr,                           // tp_doc
    nullptr,                           // tp_traverse
    nullptr,                           // tp_clear
    nullptr,                           // tp_richcompare
    0,                                 // tp_weaklistoffset
    nullptr,                           // tp_iter
    nullptr,                           // tp_iternext
    nullptr,                           // tp_methods
    nullptr,                           // tp_members
    nullptr,                           // tp_getset
    nullptr,                           // tp_base
    nullptr,                           // tp_dict
    nullptr,                           // tp_descr_get
    nullptr,                           // tp_descr_set
    0,                                 // tp_dictoffset
    nullptr,                           // tp_init
    nullptr,                           // tp_alloc
    PyType_GenericNew,                 // tp_new
};
RT_DIAGNOSTIC_POP

// ---- SilentAttributes: an attribute slot that fails without saying why ----

// Every attribute read fails with no exception set, as a broken extension's
// slot may: what the module makes of a lookup that failed so.
PyObject* silent_attributes_getattro(PyObject*, PyObject*) noexcept { return nullptr; }

RT_DIAGNOSTIC_PUSH
RT_DIAGNOSTIC_IGNORE_MISSING_FIELD_INITIALIZERS
PyTypeObject silent_attributes_type = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    "_fibre_call_probe.SilentAttributes",  // tp_name
    sizeof(PyObject),                      // tp_basicsize
    0,                                     // tp_itemsize
    nullptr,                               // tp_dealloc
    0,                                     // tp_vectorcall_offset
    nullptr,                               // tp_getattr
    nullptr,                               // tp_setattr
    nullptr,                               // tp_as_async
    nullptr,                               // tp_repr
    nullptr,                               // tp_as_number
    nullptr,                               // tp_as_sequence
    nullptr,                               // tp_as_mapping
    nullptr,                               // tp_hash
    nullptr,                               // tp_call
    nullptr,                               // tp_str
    silent_attributes_getattro,            // tp_getattro
    nullptr,                               // tp_setattro
    nullptr,                               // tp_as_buffer
    Py_TPFLAGS_DEFAULT,                    // tp_flags
    nullptr,                               // tp_doc
    nullptr,                               // tp_traverse
    nullptr,                               // tp_clear
    nullptr,                               // tp_richcompare
    0,                                     // tp_weaklistoffset
    nullptr,                               // tp_iter
    nullptr,                               // tp_iternext
    nullptr,                               // tp_methods
    nullptr,                               // tp_members
    nullptr,                               // tp_getset
    nullptr,                               // tp_base
    nullptr,                               // tp_dict
    nullptr,                               // tp_descr_get
    nullptr,                               // tp_descr_set
    0,                                     // tp_dictoffset
    nullptr,                               // tp_init
    nullptr,                               // tp_alloc
    PyType_GenericNew,                     // tp_new
};
RT_DIAGNOSTIC_POP

PyMethodDef probe_methods[] = {
    {"make", as_meth(probe_make), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"call", probe_call, METH_VARARGS, nullptr},
    {"fast_call", probe_fast_call, METH_VARARGS, nullptr},
    {"vectorcall_fresh_names", probe_vectorcall_fresh_names, METH_VARARGS, nullptr},
    {"vectorcall_lending", probe_vectorcall_lending, METH_VARARGS, nullptr},
    {"clear", probe_clear, METH_O, nullptr},
    {"attach_data", probe_attach_data, METH_VARARGS, nullptr},
    {"has_data", probe_has_data, METH_O, nullptr},
    {"entry_calls", probe_entry_calls, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef probe_module = {
    PyModuleDef_HEAD_INIT, "_fibre_call_probe", nullptr, -1, probe_methods,
    nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

RT_MODULE_INIT PyInit__fibre_call_probe(void) {
    // This module's copy of the runtime makes its own constants, as the
    // shipped module's exec does.
    if (rt::make_runtime_constants() < 0) return nullptr;
    Ref module = Ref::steal(PyModule_Create(&probe_module));
    if (!module) return nullptr;
    if (PyType_Ready(&sentinel_type) < 0) return nullptr;
    Py_INCREF(&sentinel_type);
    if (PyModule_AddObject(module.get(), "Sentinel", reinterpret_cast<PyObject*>(&sentinel_type)) <
        0) {
        Py_DECREF(&sentinel_type);
        return nullptr;
    }
    if (PyType_Ready(&call_slot_only_type) < 0) return nullptr;
    Py_INCREF(&call_slot_only_type);
    if (PyModule_AddObject(module.get(), "CallSlotOnly",
                           reinterpret_cast<PyObject*>(&call_slot_only_type)) < 0) {
        Py_DECREF(&call_slot_only_type);
        return nullptr;
    }
    if (PyType_Ready(&silent_attributes_type) < 0) return nullptr;
    Py_INCREF(&silent_attributes_type);
    if (PyModule_AddObject(module.get(), "SilentAttributes",
                           reinterpret_cast<PyObject*>(&silent_attributes_type)) < 0) {
        Py_DECREF(&silent_attributes_type);
        return nullptr;
    }
    freed_tags = PyList_New(0);
    if (freed_tags == nullptr) return nullptr;
    Py_INCREF(freed_tags);
    if (PyModule_AddObject(module.get(), "freed", freed_tags) < 0) {
        Py_DECREF(freed_tags);
        return nullptr;
    }
    null_marker = PyObject_CallObject(reinterpret_cast<PyObject*>(&PyBaseObject_Type), nullptr);
    if (null_marker == nullptr) return nullptr;
    Py_INCREF(null_marker);
    if (PyModule_AddObject(module.get(), "NULL", null_marker) < 0) {
        Py_DECREF(null_marker);
        return nullptr;
    }
    struct {
        const char* name;
        long value;
    } constants[] = {
        {"CANCEL_RECEIVER_FIRST", rt::FUNCTION_CANCEL_RECEIVER_FIRST},
        {"RECEIVER_FIRST", rt::FUNCTION_RECEIVER_FIRST},
        {"COROUTINE", rt::FUNCTION_COROUTINE},
    };
    for (const auto& constant : constants) {
        if (PyModule_AddIntConstant(module.get(), constant.name, constant.value) < 0) {
            return nullptr;
        }
    }
    return module.release();
}
