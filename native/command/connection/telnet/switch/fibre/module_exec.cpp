// The create and exec slots: the module object, the process-wide state, and
// every step of loading around the module body.
#include "command/connection/telnet/switch/fibre/module_exec.h"

#include "command/connection/telnet/switch/fibre/module_body.h"
#include "command/connection/telnet/switch/fibre/module_state.h"
#include "command/connection/telnet/switch/fibre/version_check.h"
#include "runtime/compat.h"
#include "runtime/constants.h"
#include "runtime/internals.h"
#include "runtime/method_function.h"

namespace fibre {
namespace {

using rt::Ref;

struct SpecAttribute {
    const char* attribute;
    const char* key;
    bool stores_none;
};

constexpr SpecAttribute kSpecAttributes[] = {
    {"loader", "__loader__", true},
    {"origin", "__file__", true},
    {"parent", "__package__", true},
    {"submodule_search_locations", "__path__", false},
};

int copy_spec_attributes(PyObject* spec, PyObject* dict) noexcept {
    for (const SpecAttribute& a : kSpecAttributes) {
        Ref value = Ref::steal(PyObject_GetAttrString(spec, a.attribute));
        if (!value) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
            PyErr_Clear();
            continue;
        }
        if (value.get() == Py_None && !a.stores_none) continue;
        if (PyDict_SetItemString(dict, a.key, value.get()) < 0) return -1;
    }
    return 0;
}

// Stores a new reference in a process-lifetime field. A failed earlier exec
// may have filled the field already; its old value is released.
bool set_field(PyObject*& field, PyObject* new_reference) noexcept {
    if (new_reference == nullptr) return false;
    rt::replace_field(field, Ref::steal(new_reference));
    return true;
}

PyObject* new_reference(PyObject* borrowed) noexcept { return Ref::new_ref(borrowed).release(); }

PyObject* make_init_code() noexcept {
    const NameTable& n = state.names;
    Ref varnames = Ref::steal(
        PyTuple_Pack(6, n.self, n.ip, n.username, n.password, n.kwargs, n.wait_str_map));
    if (!varnames) return nullptr;
    rt::replace_field(state.init_varnames, Ref::new_ref(varnames.get()));
    constexpr int kFlags = CO_OPTIMIZED | CO_NEWLOCALS | CO_VARKEYWORDS;
    PyObject* empty_tuple = rt::runtime_constants.empty_tuple;
    return rt::code_new(4, 0, 6, 0, kFlags, state.empty_bytes, empty_tuple, empty_tuple,
                        varnames.get(), empty_tuple, empty_tuple, n.source_file, n.init,
                        n.FibreSwitch_init, line_number(SourceLine::def_init), state.empty_bytes);
}

// The registry is asked with the name's stored hash, and a failed lookup
// fails the step: PyDict_GetItemString would make the key on the fly and, on
// 3.13, report a failure to do so as unraisable and answer "absent".
int register_module(PyObject* module) noexcept {
    PyObject* modules = PyImport_GetModuleDict();
    PyObject* name = state.names.fibre_module;
    if (rt::dict_get_known_hash(modules, name, stored_hash(name)) != nullptr) return 0;
    if (PyErr_Occurred()) return -1;
    return PyDict_SetItem(modules, name, module);
}

// Steps 3 to 15 of loading. SourceLine::none, or the failing line with its
// exception pending; sets *entry when the failure gets a traceback entry
// (once the names exist).
SourceLine exec_steps(PyObject* module, bool* entry) noexcept {
    *entry = false;
    PyObject* dict = PyModule_GetDict(module);
    if (!set_field(state.module_dict, new_reference(dict))) return SourceLine::loading;
    rt::dict_watch(state.module_dict);
    if (!set_field(state.builtins_module, new_reference(PyImport_AddModule("builtins")))) {
        return SourceLine::loading;
    }
    if (PyObject_SetAttrString(module, "__builtins__", state.builtins_module) < 0) {
        return SourceLine::loading;
    }
    if (check_version(Py_GetVersion()) < 0) return SourceLine::loading;
    if (rt::make_runtime_constants() < 0) return SourceLine::loading;
    if (!set_field(state.empty_bytes, PyBytes_FromStringAndSize("", 0))) return SourceLine::loading;
    if (make_name_table() < 0) return SourceLine::loading;
    state.names_made = true;

    *entry = true;
    if (register_module(module) < 0) return SourceLine::loading;
    if (!set_field(state.builtin_super, get_builtin(state.names.super))) return SourceLine::loading;
    if (!set_field(state.init_code, make_init_code())) return SourceLine::loading;
    SourceLine line = run_module_body();
    if (line != SourceLine::none) return line;
    Ref test = Ref::steal(PyDict_New());
    if (!test || PyDict_SetItem(state.module_dict, state.names.test, test.get()) < 0) {
        return SourceLine::loading;
    }
    return SourceLine::none;
}

}  // namespace

PyObject* module_create(PyObject* spec, PyModuleDef*) noexcept {
    int64_t id = PyInterpreterState_GetID(PyThreadState_GetInterpreter(PyThreadState_Get()));
    if (state.interpreter_id == -1) {
        state.interpreter_id = id;
        if (id == -1) return nullptr;
    } else if (state.interpreter_id != id) {
        // "Interpreter change detected - this module can only be loaded into one interpreter per process."
        PyErr_SetString(PyExc_ImportError,
                        "Interpreter change detected - this module can only be loaded into one "
                        "interpreter per process.");
        return nullptr;
    }
    if (state.module_object != nullptr) return new_reference(state.module_object);
    Ref name = Ref::steal(PyObject_GetAttrString(spec, "name"));
    if (!name) return nullptr;
    Ref module = Ref::steal(PyModule_NewObject(name.get()));
    name.reset();
    if (!module) return nullptr;
    PyObject* dict = PyModule_GetDict(module.get());
    if (dict == nullptr || copy_spec_attributes(spec, dict) < 0) return nullptr;
    return module.release();
}

int module_exec(PyObject* module) noexcept {
    if (state.module_object != nullptr) {
        if (state.module_object == module) return 0;
        // "Module 'fibre' has already been imported. Re-initialisation is not supported."
        PyErr_SetString(PyExc_RuntimeError,
                        "Module 'fibre' has already been imported. Re-initialisation is not "
                        "supported.");
        return -1;
    }
    state.module_object = new_reference(module);
    bool entry;
    SourceLine line = exec_steps(module, &entry);
    if (line == SourceLine::none) return 0;
    // The one place where loading adds a traceback entry: every step below
    // returns its line instead.
    if (entry && state.module_dict != nullptr && state.names_made) add_exec_traceback(line);
    Py_CLEAR(state.module_object);
    return -1;
}

}  // namespace fibre
