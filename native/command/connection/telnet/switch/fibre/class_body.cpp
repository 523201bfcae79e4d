// The module body: the two imports and the class statement of FibreSwitch,
// done the way the interpreter runs a class statement (PEP 560 bases,
// the most derived metaclass, PEP 3115 namespace).
#include "command/connection/telnet/switch/fibre/class_body.h"
#include "command/connection/telnet/switch/fibre/constructor.h"
#include "command/connection/telnet/switch/fibre/module_state.h"
#include "runtime/fast_call.h"
#include "runtime/internals.h"

namespace fibre {
namespace {

using rt::Ref;

PyObject* import_module(PyObject* name, PyObject* fromlist) noexcept {
    Ref locals = Ref::steal(PyDict_New());
    if (!locals) return nullptr;
    return PyImport_ImportModuleLevelObject(name, state.module_dict, locals.get(), fromlist, 0);
}

// `from module import name`: the attribute, else a submodule of that name in
// the registry. Any failure becomes the ImportError, as the interpreter does.
PyObject* import_name_from(PyObject* module, PyObject* name) noexcept {
    PyObject* value = get_attr_by_slot(module, name);
    if (value != nullptr) return value;
    if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
        PyErr_Clear();
        const char* module_name = PyModule_GetName(module);
        if (module_name != nullptr) {
            Ref text = Ref::steal(PyUnicode_FromString(module_name));
            Ref dotted = text ? Ref::steal(PyUnicode_Concat(text.get(), state.names.dot)) : Ref();
            Ref full = dotted ? Ref::steal(PyUnicode_Concat(dotted.get(), name)) : Ref();
            if (full) {
                value = PyImport_GetModule(full.get());
                if (value != nullptr) return value;
            }
        }
    }
    // "cannot import name 'SwitchBase'", with what the interpreter's own
    // error for the statement carries: the module's __name__ (if text) and
    // __file__, each None where it has none, and the name asked for.
    PyErr_Clear();
    Ref message = Ref::steal(PyUnicode_FromFormat("cannot import name %S", name));
    if (!message) return nullptr;
    Ref module_name = Ref::steal(PyObject_GetAttrString(module, "__name__"));
    if (!module_name || !PyUnicode_Check(module_name.get())) module_name.reset();
    PyErr_Clear();
    Ref path = Ref::steal(PyModule_GetFilenameObject(module));
    PyErr_Clear();
    rt::raise_import_error(message.get(), module_name.get(), path.get(), name);
    return nullptr;
}

PyObject* resolve_bases(PyObject* bases) noexcept {
    Py_ssize_t n = PyTuple_GET_SIZE(bases);
    Ref working;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* base = PyTuple_GET_ITEM(bases, i);
        Ref entries;
        if (!PyType_HasFeature(Py_TYPE(base), Py_TPFLAGS_TYPE_SUBCLASS)) {
            Ref method = Ref::steal(get_attr_if_present(base, state.names.mro_entries));
            if (!method && PyErr_Occurred()) return nullptr;
            if (method) {
                PyObject* arg = bases;
                entries = Ref::steal(rt::fast_call(method.get(), &arg, 1));
                if (!entries) return nullptr;
                if (!PyType_HasFeature(Py_TYPE(entries.get()), Py_TPFLAGS_TUPLE_SUBCLASS)) {
                    PyErr_SetString(PyExc_TypeError, "__mro_entries__ must return a tuple");
                    return nullptr;
                }
            }
        }
        if (entries) {
            if (!working) {
                working = Ref::steal(PyList_New(i));
                if (!working) return nullptr;
                for (Py_ssize_t j = 0; j < i; ++j) {
                    PyObject* earlier = PyTuple_GET_ITEM(bases, j);
                    Py_INCREF(earlier);
                    PyList_SET_ITEM(working.get(), j, earlier);
                }
            }
            Py_ssize_t end = PyList_GET_SIZE(working.get());
            if (PyList_SetSlice(working.get(), end, end, entries.get()) < 0) return nullptr;
        } else if (working) {
            if (PyList_Append(working.get(), base) < 0) return nullptr;
        }
    }
    if (working) return PyList_AsTuple(working.get());
    Py_INCREF(bases);
    return bases;
}

PyObject* calculate_metaclass(PyObject* bases) noexcept {
    PyTypeObject* winner = nullptr;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(bases); ++i) {
        PyTypeObject* type = Py_TYPE(PyTuple_GET_ITEM(bases, i));
        if (winner == nullptr || PyType_IsSubtype(winner, type)) {
            if (winner == nullptr) winner = type;
            continue;
        }
        if (PyType_IsSubtype(type, winner)) {
            winner = type;
            continue;
        }
        // "metaclass conflict: the metaclass of a derived class must be a (non-strict) subclass of the metaclasses of all its bases"
        PyErr_SetString(PyExc_TypeError,
                        "metaclass conflict: the metaclass of a derived class must be a "
                        "(non-strict) subclass of the metaclasses of all its bases");
        return nullptr;
    }
    if (winner == nullptr) winner = &PyType_Type;
    Py_INCREF(winner);
    return reinterpret_cast<PyObject*>(winner);
}

PyObject* prepare_namespace(PyObject* metaclass, PyObject* bases, PyObject* name,
                            PyObject* qualname, PyObject* module_name) noexcept {
    Ref ns;
    Ref prepare = Ref::steal(get_attr_if_present(metaclass, state.names.prepare));
    if (prepare) {
        PyObject* args[] = {name, bases};
        ns = Ref::steal(rt::fast_call(prepare.get(), args, 2));
        prepare.reset();
    } else {
        if (PyErr_Occurred()) return nullptr;
        ns = Ref::steal(PyDict_New());
    }
    if (!ns) return nullptr;
    if (PyObject_SetItem(ns.get(), state.names.dunder_module, module_name) < 0) return nullptr;
    if (PyObject_SetItem(ns.get(), state.names.dunder_qualname, qualname) < 0) return nullptr;
    return ns.release();
}

// An exact dict takes the key's stored hash; any other mapping, dict
// subclasses included, gets the item through its own assignment.
int store_in_namespace(PyObject* ns, PyObject* key, PyObject* value) noexcept {
    if (Py_TYPE(ns) == &PyDict_Type) return rt::dict_set_known_hash(ns, key, value, stored_hash(key));
    return PyObject_SetItem(ns, key, value);
}

// `from <module> import <name>`, stored as a global of the module.
bool import_into_globals(PyObject* module_name, PyObject* name) noexcept {
    Ref fromlist = Ref::steal(PyList_New(1));
    if (!fromlist) return false;
    Py_INCREF(name);
    PyList_SET_ITEM(fromlist.get(), 0, name);
    Ref module = Ref::steal(import_module(module_name, fromlist.get()));
    fromlist.reset();
    if (!module) return false;
    Ref value = Ref::steal(import_name_from(module.get(), name));
    if (!value) return false;
    return PyDict_SetItem(state.module_dict, name, value.get()) == 0;
}

}  // namespace

SourceLine run_module_body() noexcept {
    const NameTable& n = state.names;
    // from zarvin.command.connection.telnet.switch.switch import SwitchBase
    if (!import_into_globals(n.switch_module, n.SwitchBase)) return SourceLine::import_switch_base;
    // from zarvin.config.enum import CommandType
    if (!import_into_globals(n.enum_module, n.CommandType)) return SourceLine::import_command_type;

    // class FibreSwitch(SwitchBase):
    Ref switch_base = Ref::steal(get_module_global(n.SwitchBase, &state.switch_base_lookup));
    if (!switch_base) return SourceLine::class_statement;
    Ref orig_bases = Ref::steal(PyTuple_New(1));
    if (!orig_bases) return SourceLine::class_statement;
    PyTuple_SET_ITEM(orig_bases.get(), 0, switch_base.release());
    Ref bases = Ref::steal(resolve_bases(orig_bases.get()));
    if (!bases) return SourceLine::class_statement;
    Ref metaclass = Ref::steal(calculate_metaclass(bases.get()));
    if (!metaclass) return SourceLine::class_statement;
    Ref ns = Ref::steal(prepare_namespace(metaclass.get(), bases.get(), n.FibreSwitch,
                                          n.FibreSwitch, n.fibre_module));
    if (!ns) return SourceLine::class_statement;
    if (bases.get() != orig_bases.get() &&
        PyDict_SetItemString(ns.get(), "__orig_bases__", orig_bases.get()) < 0) {
        return SourceLine::class_statement;
    }
    orig_bases.reset();

    //     command_type = CommandType.FIBRE_SWITCH
    Ref command_type = Ref::steal(get_module_global(n.CommandType, &state.command_type_lookup));
    if (!command_type) return SourceLine::command_type;
    Ref member = Ref::steal(get_attr_by_slot(command_type.get(), n.FIBRE_SWITCH));
    command_type.reset();
    if (!member) return SourceLine::command_type;
    if (store_in_namespace(ns.get(), n.command_type, member.get()) < 0) {
        return SourceLine::command_type;
    }
    member.reset();

    //     def __init__(self, ip, username, password, **kwargs):
    Ref init = Ref::steal(make_init_function());
    if (!init) return SourceLine::def_init;
    if (store_in_namespace(ns.get(), n.init, init.get()) < 0) return SourceLine::def_init;
    init.reset();

    PyObject* args[] = {n.FibreSwitch, bases.get(), ns.get()};
    Ref cls = Ref::steal(rt::fast_call(metaclass.get(), args, 3));
    if (!cls) return SourceLine::class_statement;
    prepare_fast_construction(cls.get());
    int status = PyDict_SetItem(state.module_dict, n.FibreSwitch, cls.get());
    // The order in which the body lets go of its objects can be observed by
    // their finalizers: the class, the namespace, the metaclass, the bases.
    cls.reset();
    ns.reset();
    metaclass.reset();
    bases.reset();
    return status < 0 ? SourceLine::class_statement : SourceLine::none;
}

}  // namespace fibre
