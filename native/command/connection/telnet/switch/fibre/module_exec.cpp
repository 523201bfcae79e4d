// The create and exec slots: the module object, the process-wide state, and
// every step of loading around the module body.
#include "command/connection/telnet/switch/fibre/module_exec.h"

#include <utility>

#include "command/connection/telnet/switch/fibre/class_body.h"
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

// The constructor's lines of the driver's source, at their own line numbers,
// so that the compiler gives the code object the name, first line,
// arguments and locals of the constructor. At the top level: inside a class
// the mention of super would give the code a __class__ cell.
constexpr const char* kInitSource =
    "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n"
    "def __init__(self, ip, username, password, **kwargs):\n"                          // 18
    "    super(FibreSwitch, self).__init__(ip, username, password, **kwargs)\n"        // 19
    "\n\n"
    "    wait_str_map = {\"PPS\": \".*#.*\"}\n"                                        // 22
    "\n"
    "    self.wait_str = wait_str_map.get(kwargs.get(\"model\"), \".*#.*\")\n";     // 24

// The code object among the module code's constants; a new reference, or
// NULL with an exception set.
PyObject* function_code_of(PyObject* module_code) noexcept {
    Ref consts = Ref::steal(PyObject_GetAttrString(module_code, "co_consts"));
    if (!consts) return nullptr;
    if (PyTuple_Check(consts.get())) {
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(consts.get()); ++i) {
            PyObject* item = PyTuple_GET_ITEM(consts.get(), i);
            if (PyCode_Check(item)) return Ref::new_ref(item).release();
        }
    }
    PyErr_SetString(PyExc_SystemError, "no code object in the constructor's source");
    return nullptr;
}

// The constructor's code object: compiled from its source lines, so that a
// Python function made from it (types.FunctionType(f.__code__, ...), as
// decorators and tracers copy functions) runs the constructor's statements
// as the interpreter would, where a code object without instructions would
// have the interpreter run past their end. Its qualified name is the one
// the class body would give it. Compiling costs more than the rest of the
// import together, so it waits for the first reader of __code__.
PyObject* make_init_code() noexcept {
    Ref module_code;
    {
        rt::CompilerRoom room;
        module_code = Ref::steal(Py_CompileStringObject(kInitSource, state.names.source_file,
                                                        Py_file_input, nullptr, -1));
    }
    if (!module_code) {
        // The parser of 3.9 to 3.13 can give up on a failed allocation
        // without saying so; the source itself always compiles.
        if (!PyErr_Occurred()) PyErr_NoMemory();
        return nullptr;
    }
    Ref code = Ref::steal(function_code_of(module_code.get()));
    module_code.reset();
    if (!code) return nullptr;
    return rt::code_with_qualname(code.get(), state.names.FibreSwitch_init);
}

// The constructor's local names, as its compiled code lists them.
PyObject* make_init_varnames() noexcept {
    const NameTable& n = state.names;
    return PyTuple_Pack(6, n.self, n.ip, n.username, n.password, n.kwargs, n.wait_str_map);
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

// What the exec slot does once it has claimed the module: the process-wide
// fields and the module's __builtins__, the version check, the runtime's
// constants and the name table, then the registration in sys.modules, the
// module body and the `test` global. Apart from the slot, so that every
// failure comes back to one place that adds the traceback entry and lets go
// of the module. SourceLine::none, or the failing line with its exception
// pending; *entry tells whether the failure gets that entry, which only the
// failures from the registration on do.
SourceLine exec_steps(PyObject* module, bool* entry) noexcept {
    *entry = false;
    // Borrowed, as module_object is: the module holds its dictionary while
    // exec runs, the only time the state reads it (module_state.h).
    state.module_dict = PyModule_GetDict(module);
    if (state.module_dict == nullptr) return SourceLine::loading;
    if (!set_field(state.builtins_module, new_reference(PyImport_AddModule("builtins")))) {
        return SourceLine::loading;
    }
    if (PyObject_SetAttrString(module, "__builtins__", state.builtins_module) < 0) {
        return SourceLine::loading;
    }
    if (check_version(Py_GetVersion()) < 0) return SourceLine::loading;
    if (rt::make_runtime_constants() < 0) return SourceLine::loading;
    if (make_name_table() < 0) return SourceLine::loading;
    state.names_made = true;

    *entry = true;
    if (register_module(module) < 0) return SourceLine::loading;
    if (!set_field(state.builtin_super, get_builtin(state.names.super))) return SourceLine::loading;
    if (!set_field(state.init_varnames, make_init_varnames())) return SourceLine::loading;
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
    // Once the module that exec filled is gone, the class it made lives on
    // wherever it is held: the next module object would be another one.
    if (state.module_object != nullptr || state.module_released) {
        if (state.module_object == module) return 0;
        // "Module 'fibre' has already been imported. Re-initialisation is not supported."
        PyErr_SetString(PyExc_RuntimeError,
                        "Module 'fibre' has already been imported. Re-initialisation is not "
                        "supported.");
        return -1;
    }
    // Borrowed: the import system holds the module while exec runs, and
    // module_free empties the field when the module goes.
    state.module_object = module;
    bool entry;
    SourceLine line = exec_steps(module, &entry);
    if (line == SourceLine::none) return 0;
    // The one place where loading adds a traceback entry: every step below
    // returns its line instead.
    if (entry && state.module_dict != nullptr && state.names_made) add_exec_traceback(line);
    state.module_object = nullptr;
    state.module_dict = nullptr;  // goes with the module
    return -1;
}

void module_free(void* module) noexcept {
    // A module object whose exec failed, or one that never got an exec,
    // leaves the state alone.
    if (module == nullptr || module != state.module_object) return;
    state.module_object = nullptr;
    state.module_dict = nullptr;
    state.module_released = true;
}

// The compile runs code (a hook, a finalizer, a collection's callbacks) that
// may read __code__ and store a code object of its own first: the first one
// stored stays, so that every reader gets the same, and a later one is let go.
PyObject* produce_init_code(PyObject*) noexcept {
    if (state.init_code == nullptr) {
        Ref made = Ref::steal(make_init_code());
        if (!made) return nullptr;
        if (state.init_code == nullptr) state.init_code = made.release();
    }
    return new_reference(state.init_code);
}

}  // namespace fibre
