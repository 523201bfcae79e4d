// What a compiled function shows to Python: the function attributes, the
// writable __module__ member, __reduce__ and the repr.
#include <cstddef>
#include <utility>

#include "runtime/compat.h"
#include "runtime/constants.h"
#include "runtime/method_function.h"
#include "runtime/python.h"
#include "runtime/ref.h"

namespace rt {
namespace {

// The cast holds because PyCFunctionObject is the first member of MethodFunction, so both
// addresses are the same. It checks nothing: a getset descriptor has checked the type of self
// before its getter or setter runs, and the __doc__ entry goes through doc_applies first.
MethodFunction* as_function(PyObject* op) noexcept { return reinterpret_cast<MethodFunction*>(op); }

// None is counted like any other value, so a getter can return the result directly whether or not
// the field was filled.
PyObject* new_ref_or_none(PyObject* value) noexcept {
    if (value == nullptr) value = Py_None;
    Py_INCREF(value);
    return value;
}

// NULL answers false, so a setter that is called to delete its attribute raises the same TypeError
// as for a value of the wrong type. Subclasses of str pass.
bool is_text(PyObject* value) noexcept {
    return value != nullptr && PyType_HasFeature(Py_TYPE(value), Py_TPFLAGS_UNICODE_SUBCLASS);
}

// Reads the type of value at once, so NULL must be ruled out by the caller; the same holds for
// is_tuple.
bool is_dict(PyObject* value) noexcept {
    return PyType_HasFeature(Py_TYPE(value), Py_TPFLAGS_DICT_SUBCLASS);
}

bool is_tuple(PyObject* value) noexcept {
    return PyType_HasFeature(Py_TYPE(value), Py_TPFLAGS_TUPLE_SUBCLASS);
}

// ---- __doc__ ---------------------------------------------------------------

PyObject* function_get_doc(PyObject* self, void*) noexcept {
    MethodFunction* f = as_function(self);
    // The str is made from the method definition on the first read and kept. Without doc text None
    // is answered and the field stays NULL.
    if (f->doc == nullptr) {
        const char* doc = f->base.m_ml->ml_doc;
        if (doc == nullptr) Py_RETURN_NONE;
        f->doc = PyUnicode_FromString(doc);
        if (f->doc == nullptr) return nullptr;
    }
    Py_INCREF(f->doc);
    return f->doc;
}

int function_set_doc(PyObject* self, PyObject* value, void*) noexcept {
    // Deleting stores None, not NULL: a NULL field would make the next read bring back the text
    // from ml_doc.
    replace_field(as_function(self)->doc, Ref::new_ref(value ? value : Py_None));
    return 0;
}

// The type's namespace holds this under __doc__ instead of a getset: the
// interpreter reads a type's __doc__ from its namespace through the entry's
// __get__ with no instance (type_get_doc), where a getset answers itself.
// This one answers None there, as a built-in type without doc text does,
// and the function's own __doc__ for an instance.
bool doc_applies(PyObject* instance) noexcept {
    // Subclasses of the function type pass too. The check has to come before function_get_doc or
    // function_set_doc, because a descriptor can be called by hand with any object and as_function
    // would read that object as a MethodFunction.
    if (PyObject_TypeCheck(instance, runtime_constants.function_type)) return true;
    // "descriptor '__doc__' for 'compiled_function' objects doesn't apply to a 'int' object"
    PyErr_Format(PyExc_TypeError,
                 "descriptor '__doc__' for 'compiled_function' objects doesn't apply to a "
                 "'%.100s' object",
                 Py_TYPE(instance)->tp_name);
    return false;
}

PyObject* doc_attribute_descr_get(PyObject*, PyObject* instance, PyObject*) noexcept {
    // A read on the type itself arrives without an instance and ends here, before the type check,
    // which needs an object to look at.
    if (instance == nullptr || instance == Py_None) Py_RETURN_NONE;
    if (!doc_applies(instance)) return nullptr;
    return function_get_doc(instance, nullptr);
}

// Serves both assignment and deletion, where value is NULL. Filling the set slot also makes this a
// data descriptor, which generic attribute lookup puts ahead of an entry in the instance's own
// dict.
int doc_attribute_descr_set(PyObject*, PyObject* instance, PyObject* value) noexcept {
    if (!doc_applies(instance)) return -1;
    return function_set_doc(instance, value, nullptr);
}

// ---- __name__, __qualname__ ------------------------------------------------

PyObject* function_get_name(PyObject* self, void*) noexcept {
    MethodFunction* f = as_function(self);
    if (f->name == nullptr) {
        // Made from ml_name on the first read and interned, as attribute names usually are. If
        // this fails the field is still NULL, so a later read tries again.
        f->name = PyUnicode_InternFromString(f->base.m_ml->ml_name);
        if (f->name == nullptr) return nullptr;
    }
    Py_INCREF(f->name);
    return f->name;
}

int function_set_name(PyObject* self, PyObject* value, void*) noexcept {
    if (!is_text(value)) {
        PyErr_SetString(PyExc_TypeError, "__name__ must be set to a string object");
        return -1;
    }
    // The new value only replaces the cached name; ml_name in the method definition stays as it
    // was, and so does __qualname__.
    replace_field(as_function(self)->name, Ref::new_ref(value));
    return 0;
}

PyObject* function_get_qualname(PyObject* self, void*) noexcept {
    return new_ref_or_none(as_function(self)->qualname);
}

int function_set_qualname(PyObject* self, PyObject* value, void*) noexcept {
    // Since deletion is refused here as well, no assignment from Python can leave the field NULL
    // or without text, which method_function_repr relies on.
    if (!is_text(value)) {
        PyErr_SetString(PyExc_TypeError, "__qualname__ must be set to a string object");
        return -1;
    }
    replace_field(as_function(self)->qualname, Ref::new_ref(value));
    return 0;
}

// ---- __dict__ ----------------------------------------------------------------

PyObject* function_get_dict(PyObject* self, void*) noexcept {
    MethodFunction* f = as_function(self);
    if (f->dict == nullptr) {
        // The dict must be stored and not just returned, since callers write into it: the
        // attributes they add have to be there on the next read.
        f->dict = PyDict_New();
        if (f->dict == nullptr) return nullptr;
    }
    Py_INCREF(f->dict);
    return f->dict;
}

int function_set_dict(PyObject* self, PyObject* value, void*) noexcept {
    // Tested apart from the type check because is_dict may not be given NULL.
    if (value == nullptr) {
        PyErr_SetString(PyExc_TypeError, "function's dictionary may not be deleted");
        return -1;
    }
    if (!is_dict(value)) {
        PyErr_SetString(PyExc_TypeError, "setting function's dictionary to a non-dict");
        return -1;
    }
    replace_field(as_function(self)->dict, Ref::new_ref(value));
    return 0;
}

// ---- read-only fields --------------------------------------------------------

// A collected function has let go of its globals; it reads as None then, as
// an empty object member would.
PyObject* function_get_globals(PyObject* self, void*) noexcept {
    return new_ref_or_none(as_function(self)->globals);
}

// Answers None whatever the closure field holds.
PyObject* function_get_closure(PyObject*, void*) noexcept { Py_RETURN_NONE; }

PyObject* function_get_code(PyObject* self, void*) noexcept {
    MethodFunction* f = as_function(self);
    // With no producer an empty field reads as None. If the producer fails, its exception is
    // passed on and the field stays NULL, so the next read calls it again.
    if (f->code == nullptr && f->code_producer != nullptr) {
        PyObject* code = f->code_producer(self);
        if (code == nullptr) return nullptr;
        // The producer may have run code that asked as well.
        if (f->code == nullptr) {
            // The producer's new reference moves into the field, so no further count is taken
            // here.
            f->code = code;
        } else {
            // The object stored first wins. Whoever read __code__ during the producer's run
            // already holds that one, and later reads must give the same object.
            Py_DECREF(code);
        }
    }
    return new_ref_or_none(f->code);
}

// ---- __defaults__, __kwdefaults__ ----------------------------------------------

int fill_defaults(MethodFunction* f) noexcept {
    // Needs a producer that is not NULL, which get_defaults_field checks, and a result that is a
    // tuple of two: PyTuple_GET_ITEM checks neither type nor length.
    Ref produced = Ref::steal(f->defaults_producer(reinterpret_cast<PyObject*>(f)));
    if (!produced) return -1;
    // The items are borrowed from the tuple, which goes when produced leaves scope, so each field
    // takes a reference of its own. A function without defaults gets None here, not NULL, and so
    // does not call the producer on each read.
    replace_field(f->defaults, Ref::new_ref(PyTuple_GET_ITEM(produced.get(), 0)));
    replace_field(f->kwdefaults, Ref::new_ref(PyTuple_GET_ITEM(produced.get(), 1)));
    return 0;
}

// The member pointer picks which of the two fields is answered. NULL means not yet asked for, and
// only then does the producer run; a stored None counts as a value and is returned as it is.
PyObject* get_defaults_field(MethodFunction* f, PyObject* MethodFunction::*field) noexcept {
    if (f->*field == nullptr && f->defaults_producer != nullptr) {
        if (fill_defaults(f) < 0) return nullptr;
    }
    return new_ref_or_none(f->*field);
}

// The entry binds its arguments itself, so the new value changes no call;
// the warning says so before anything is stored.
int set_defaults_field(MethodFunction* f, PyObject* MethodFunction::*field, PyObject* value,
                       bool (*accepts)(PyObject*), const char* type_error,
                       const char* warning) noexcept {
    // Deletion becomes None before the type check, which could not take NULL. Storing None also
    // keeps the getter from filling the field from the producer again.
    if (value == nullptr) value = Py_None;
    if (value != Py_None && !accepts(value)) {
        PyErr_SetString(PyExc_TypeError, type_error);
        return -1;
    }
    // A warning filter can turn the warning into an exception; -1 then reaches the caller and the
    // old value stays in place.
    if (PyErr_WarnEx(PyExc_RuntimeWarning, warning, 1) < 0) return -1;
    replace_field(f->*field, Ref::new_ref(value));
    return 0;
}

PyObject* function_get_defaults(PyObject* self, void*) noexcept {
    return get_defaults_field(as_function(self), &MethodFunction::defaults);
}

int function_set_defaults(PyObject* self, PyObject* value, void*) noexcept {
    return set_defaults_field(
        as_function(self), &MethodFunction::defaults, value, is_tuple,
        "__defaults__ must be set to a tuple object",
        "changes to compiled_function's __defaults__ will not currently affect the values used "
        "in function calls");
}

PyObject* function_get_kwdefaults(PyObject* self, void*) noexcept {
    return get_defaults_field(as_function(self), &MethodFunction::kwdefaults);
}

int function_set_kwdefaults(PyObject* self, PyObject* value, void*) noexcept {
    return set_defaults_field(
        as_function(self), &MethodFunction::kwdefaults, value, is_dict,
        "__kwdefaults__ must be set to a dict object",
        "changes to compiled_function's __kwdefaults__ will not currently affect the values "
        "used in function calls");
}

// ---- __annotations__ ---------------------------------------------------------

bool annotate_is_callable(const MethodFunction* f) noexcept {
    // A stored None is not callable, so after __annotate__ = None the getter goes on to an empty
    // dict. Where FUNCTION_HAS_ANNOTATE is false the field is not looked at.
    return FUNCTION_HAS_ANNOTATE && f->annotate != nullptr && PyCallable_Check(f->annotate);
}

// Where __annotate__ is callable and nothing was read yet, the dict is what
// it gives for the VALUE format (1), as a Python function's (3.14).
PyObject* function_get_annotations(PyObject* self, void*) noexcept {
    MethodFunction* f = as_function(self);
    if (f->annotations == nullptr && annotate_is_callable(f)) {
        Ref format = Ref::steal(PyLong_FromLong(1));
        if (!format) return nullptr;
        Ref made = Ref::steal(PyObject_CallFunctionObjArgs(f->annotate, format.get(), nullptr));
        if (!made) return nullptr;
        if (!is_dict(made.get())) return raise_annotate_gave_non_dict(made.get());
        // Stored only once the result is known to be a dict, so a failed or wrong answer leaves
        // the field NULL and the next read calls __annotate__ again. After success it is not
        // called until the annotations are dropped.
        replace_field(f->annotations, std::move(made));
    }
    if (f->annotations == nullptr) {
        // Kept for the same reason as __dict__: after f.__annotations__["x"] = int the next read
        // must show the entry.
        f->annotations = PyDict_New();
        if (f->annotations == nullptr) return nullptr;
    }
    Py_INCREF(f->annotations);
    return f->annotations;
}

// Setting __annotations__ (or deleting it) drops __annotate__ (3.14).
int function_set_annotations(PyObject* self, PyObject* value, void*) noexcept {
    MethodFunction* f = as_function(self);
    // None and deletion are treated alike. With both fields empty the next read makes a fresh
    // empty dict, not None.
    if (value == nullptr || value == Py_None) {
        Py_CLEAR(f->annotations);
        Py_CLEAR(f->annotate);
        return 0;
    }
    if (!is_dict(value)) {
        PyErr_SetString(PyExc_TypeError, "__annotations__ must be set to a dict object");
        return -1;
    }
    replace_field(f->annotations, Ref::new_ref(value));
    Py_CLEAR(f->annotate);
    return 0;
}

// ---- __annotate__ (3.14), __type_params__ (3.12) ---------------------------------

[[maybe_unused]] PyObject* function_get_annotate(PyObject* self, void*) noexcept {
    return new_ref_or_none(as_function(self)->annotate);
}

// None or a callable; a callable one replaces the annotations read so far.
[[maybe_unused]] int function_set_annotate(PyObject* self, PyObject* value, void*) noexcept {
    MethodFunction* f = as_function(self);
    if (value == nullptr) {
        PyErr_SetString(PyExc_TypeError, "__annotate__ cannot be deleted");
        return -1;
    }
    if (value != Py_None && !PyCallable_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__annotate__ must be callable or None");
        return -1;
    }
    replace_field(f->annotate, Ref::new_ref(value));
    // Dropping the dict makes the next __annotations__ read call the new callable. Setting None
    // keeps a dict that was already read.
    if (value != Py_None) Py_CLEAR(f->annotations);
    return 0;
}

[[maybe_unused]] PyObject* function_get_type_params(PyObject* self, void*) noexcept {
    MethodFunction* f = as_function(self);
    // The shared empty tuple stands in while nothing is set; it is not stored, so the field stays
    // NULL.
    return Ref::new_ref(f->type_params != nullptr ? f->type_params
                                                  : runtime_constants.empty_tuple)
        .release();
}

[[maybe_unused]] int function_set_type_params(PyObject* self, PyObject* value, void*) noexcept {
    // The NULL test must come first, as is_tuple reads the type of its argument.
    if (value == nullptr || !is_tuple(value)) {
        PyErr_SetString(PyExc_TypeError, "__type_params__ must be set to a tuple");
        return -1;
    }
    replace_field(as_function(self)->type_params, Ref::new_ref(value));
    return 0;
}

// ---- _is_coroutine -------------------------------------------------------------

PyObject* function_get_is_coroutine(PyObject* self, void*) noexcept {
    MethodFunction* f = as_function(self);
    if (f->coroutine_marker == nullptr) {
        // Worked out on the first read and then kept. Flags of 12 (8 + 4) have the coroutine bit
        // and go on to the import; flags of 4 do not and give False.
        if (f->flags & FUNCTION_COROUTINE) {
            // A from-list that is not empty makes the import answer the module named last in a
            // dotted name; without one, importing "a.b" would give a.
            Ref fromlist = Ref::steal(PyList_New(1));
            if (!fromlist) return nullptr;
            // PyList_SET_ITEM takes over a reference, so one is added for the list and
            // runtime_constants keeps its own.
            Py_INCREF(runtime_constants.coroutine_marker_name);
            PyList_SET_ITEM(fromlist.get(), 0, runtime_constants.coroutine_marker_name);
            Ref module = Ref::steal(PyImport_ImportModuleLevelObject(
                runtime_constants.coroutines_module_name, nullptr, nullptr, fromlist.get(), 0));
            fromlist.reset();
            if (module) {
                f->coroutine_marker =
                    PyObject_GetAttr(module.get(), runtime_constants.coroutine_marker_name);
            }
            // Both a failed import and a missing attribute end up here with an exception set. It
            // has to be cleared, since a getter may not return a value while one is pending. The
            // True stored next is kept, so the import is not tried again.
            if (f->coroutine_marker == nullptr) {
                // Without the marker the function still says it is a coroutine.
                PyErr_Clear();
                f->coroutine_marker = Ref::new_ref(Py_True).release();
            }
        } else {
            f->coroutine_marker = Ref::new_ref(Py_False).release();
        }
    }
    Py_INCREF(f->coroutine_marker);
    return f->coroutine_marker;
}

// ---- __reduce__ ------------------------------------------------------------------

// Pickles as a reference to the global of this qualified name in __module__.
PyObject* function_reduce(PyObject* self, PyObject*) noexcept {
    return new_ref_or_none(as_function(self)->qualname);
}

}  // namespace

PyObject* method_function_repr(PyObject* self) noexcept {
    // "<compiled_function FibreSwitch.__init__ at 0x7f3a5c1d2e80>"
    return PyUnicode_FromFormat("<compiled_function %U at %p>", as_function(self)->qualname, self);
}

// Each func_ name shares its getter and setter with the dunder name, so both spellings see one
// field. An entry without a setter is read-only. __doc__ is absent because install_doc_attribute
// puts its own descriptor into the type's namespace.
PyGetSetDef method_function_getset[] = {
    {"func_doc", function_get_doc, function_set_doc, nullptr, nullptr},
    {"func_name", function_get_name, function_set_name, nullptr, nullptr},
    {"__name__", function_get_name, function_set_name, nullptr, nullptr},
    {"__qualname__", function_get_qualname, function_set_qualname, nullptr, nullptr},
    {"func_dict", function_get_dict, function_set_dict, nullptr, nullptr},
    {"__dict__", function_get_dict, function_set_dict, nullptr, nullptr},
    {"func_globals", function_get_globals, nullptr, nullptr, nullptr},
    {"__globals__", function_get_globals, nullptr, nullptr, nullptr},
    {"func_closure", function_get_closure, nullptr, nullptr, nullptr},
    {"__closure__", function_get_closure, nullptr, nullptr, nullptr},
    {"func_code", function_get_code, nullptr, nullptr, nullptr},
    {"__code__", function_get_code, nullptr, nullptr, nullptr},
    {"func_defaults", function_get_defaults, function_set_defaults, nullptr, nullptr},
    {"__defaults__", function_get_defaults, function_set_defaults, nullptr, nullptr},
    {"__kwdefaults__", function_get_kwdefaults, function_set_kwdefaults, nullptr, nullptr},
    {"__annotations__", function_get_annotations, function_set_annotations, nullptr, nullptr},
    RT_SINCE_3_14({"__annotate__", function_get_annotate, function_set_annotate, nullptr,
                   nullptr},)
    RT_SINCE_3_12({"__type_params__", function_get_type_params, function_set_type_params,
                   nullptr, nullptr},)
    {"_is_coroutine", function_get_is_coroutine, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// __builtins__ is a read-only member, as a Python function's is: setting or
// deleting it says "readonly attribute".
PyMemberDef method_function_members[] = {
    {"__module__", T_OBJECT, offsetof(MethodFunction, base.m_module), 0, nullptr},
    RT_SINCE_3_10({"__builtins__", T_OBJECT, offsetof(MethodFunction, builtins), READONLY,
                   nullptr},)
    {nullptr, 0, 0, 0, nullptr},
};

// The function type must already be readied, so that its namespace exists.
int install_doc_attribute(PyTypeObject* function_type) noexcept {
RT_DIAGNOSTIC_PUSH
RT_DIAGNOSTIC_IGNORE_MISSING_FIELD_INITIALIZERS
    static PyTypeObject doc_attribute_type = {PyVarObject_HEAD_INIT(nullptr, 0)};
RT_DIAGNOSTIC_POP
    // The one instance lives in static storage, like the type, and is never
    // freed: its count starts at one that nothing gives back.
    struct DocAttribute {
        PyObject ob_base;
    };
    static DocAttribute doc_attribute = {PyObject_HEAD_INIT(&doc_attribute_type)};
    // The ready flag makes later calls skip the set-up. If PyType_Ready fails the flag is not set,
    // and the next call does it again.
    if (!PyType_HasFeature(&doc_attribute_type, Py_TPFLAGS_READY)) {
        doc_attribute_type.tp_name = "compiled_function_doc";
        // An instance is a bare object header: the descriptor keeps no state and takes all it
        // needs from the function it is applied to.
        doc_attribute_type.tp_basicsize = static_cast<Py_ssize_t>(sizeof(PyObject));
        doc_attribute_type.tp_flags = Py_TPFLAGS_DEFAULT;
        doc_attribute_type.tp_descr_get = doc_attribute_descr_get;
        doc_attribute_type.tp_descr_set = doc_attribute_descr_set;
        if (PyType_Ready(&doc_attribute_type) < 0) return -1;
    }
    Ref dict = Ref::steal(PyType_GetDict(function_type));
    // Replaces whatever stood under __doc__. A repeated call stores the same object again, which
    // is why it does no harm.
    if (!dict || PyDict_SetItemString(dict.get(), "__doc__", &doc_attribute.ob_base) < 0) {
        return -1;
    }
    // Writing to the namespace directly goes past the type's own attribute setting, so the
    // interpreter's cached lookups must be dropped by hand.
    PyType_Modified(function_type);
    return 0;
}

// __reduce__ is declared to take arguments, but function_reduce ignores them. Its result is a
// plain str, which pickle looks up as a global name, and not the usual tuple of a callable and its
// arguments.
PyMethodDef method_function_methods[] = {
    {"__reduce__", function_reduce, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace rt
