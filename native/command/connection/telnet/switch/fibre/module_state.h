// The module's process-wide state and the lookups built on it.
//
// Every process-wide global of the module and its runtime: who owns it, how
// long it lives, and what a failed exec leaves in it for the retry (the next
// import runs the exec slot again, in the same process):
//
// - fibre::state (ModuleState, below; defined in module_state.cpp). Filled
//   by the exec slot (module_exec.cpp); lives until the process ends. Of
//   the module's own objects nothing is released at shutdown; the module
//   object and its dictionary, which hold the user's objects too, are not
//   the state's to keep (see ModuleState). A failed exec empties
//   module_object and leaves the other fields as the attempt made them: the
//   retry replaces each reference it makes anew, releasing the old one, and
//   names_made and interpreter_id stay. The lookup caches hold no
//   reference, and no version they stored comes back for another
//   dictionary.
// - rt::runtime_constants (runtime/constants.h). The runtime's own: the empty
//   tuple and text, two names and the function type, made by
//   rt::make_runtime_constants at exec, for the process. A failed exec
//   leaves what it made, which the retry keeps; the function type is whole
//   or absent.
// - construction (ConstructionFacts, constructor.cpp). Filled by
//   prepare_fast_construction once the class statement made the class;
//   holds no reference: a class passes while its __init__ is a function
//   over the constructor's entry, and the one last found is borrowed while
//   the class keeps the version it was found at. An exec that fails after
//   the class was made (storing it, line 15; the rest of loading, line 1)
//   leaves the facts of that class; the retry's class replaces them, and
//   the earlier class, should anyone hold it, runs the same entry over its
//   own __init__'s globals.
// - The traceback placeholder cache (runtime/traceback.cpp). Filled by
//   rt::add_traceback, one code object per reported line, for the process.
//   A failed exec leaves the placeholder of the line it reported, named for
//   the exec: a later report at that line shows that name (the rule is in
//   runtime/traceback.h).
// - rt::thread_nesting (runtime/call_support.h), one per thread: how deep
//   the constructor's levels nest on the thread, and the lowest stack
//   address at which another may start, learnt at the thread's first level.
//   Holds no reference; exec never touches it, and a level that fails
//   leaves the depth as it found it.
#pragma once

#include "runtime/python.h"

#include <cstdint>

#include "command/connection/telnet/switch/fibre/source_lines.h"
#include "runtime/internals.h"

namespace fibre {

// The text constants, made once at exec in this order and hashed right after
// they are made, so that every dictionary call can pass the stored hash.
struct NameTable {
    PyObject* wait_pattern;        // ".*#.*" (plain)
    PyObject* CommandType;
    PyObject* FIBRE_SWITCH;
    PyObject* FibreSwitch;
    PyObject* FibreSwitch_init;    // "FibreSwitch.__init__"
    PyObject* PPS;
    PyObject* SwitchBase;
    PyObject* dot;                 // "." (plain)
    PyObject* command_type;
    PyObject* init;                // "__init__"
    PyObject* ip;
    PyObject* switch_module;       // "zarvin.command.connection.telnet.switch.switch"
    PyObject* fibre_module;        // "zarvin.command.connection.telnet.switch.fibre"
    PyObject* enum_module;         // "zarvin.config.enum"
    PyObject* kwargs;
    PyObject* model;
    PyObject* dunder_module;       // "__module__"
    PyObject* mro_entries;         // "__mro_entries__"
    PyObject* password;
    PyObject* prepare;             // "__prepare__"
    PyObject* dunder_qualname;     // "__qualname__"
    PyObject* self;
    PyObject* source_file;         // the source path with single backslashes (plain)
    PyObject* super;
    PyObject* test;                // "__test__"
    PyObject* username;
    PyObject* wait_str;
    PyObject* wait_str_map;
};

// Per lookup site: the module dictionary's version at the last read and what
// that read found. The value is not owned; it is used only while the version
// is unchanged, and any change of the dictionary changes the version.
struct GlobalLookupCache {
    uint64_t dict_version;
    PyObject* cached_value;
};

// Lives until the process ends, and no field but the two below is released
// at shutdown.
//
// Neither the module object nor its dictionary is kept alive from here: like
// any module whose definition the interpreter keeps no copy of
// (multi-phase), the module lives as long as sys.modules or a user holds it,
// and its dictionary as long as the module or a function made over it (its
// __globals__). Either kept from here, the two would be out of the
// collector's reach: at exit they would outlast the collection that
// finalizes the released modules, to be wiped with the modules still alive
// after it, and the user objects they hold, with every cycle through them,
// would be finalized late, with sys and the builtins gone; a finalizer run
// by the wipe that constructs would read FibreSwitch as None. The state
// reads the dictionary only while exec runs; a construction reads the
// globals of the function it runs as (constructor.cpp).
struct ModuleState {
    PyObject* module_object;  // borrowed: the module while it lives, or NULL
    PyObject* module_dict;    // borrowed: its dictionary, for exec
    bool module_released;     // the module that exec filled is gone
    PyObject* builtins_module;
    NameTable names;
    bool names_made;
    PyObject* init_varnames;
    PyObject* init_code;
    PyObject* builtin_super;
    GlobalLookupCache switch_base_lookup;
    GlobalLookupCache command_type_lookup;
    GlobalLookupCache fibre_switch_lookup;
    int64_t interpreter_id = -1;  // -1 until the first create
};

extern ModuleState state;

constexpr const char* kModuleName = "zarvin.command.connection.telnet.switch.fibre";

// Makes every NameTable entry; 0, or -1 with the first failure pending.
int make_name_table() noexcept;

Py_hash_t stored_hash(PyObject* name) noexcept;

// A global name as module code resolves it: `globals` (the module
// dictionary, for the module body), then the builtins, else NameError. A new
// reference or NULL with an exception set.
PyObject* get_global_looked_up(PyObject* globals, PyObject* name, GlobalLookupCache* cache) noexcept;
// The cache's hit inline, at every construction's read of FibreSwitch: a
// call of its own would cost more than the hit itself.
inline PyObject* get_global(PyObject* globals, PyObject* name, GlobalLookupCache* cache) noexcept {
    uint64_t version = rt::dict_version(globals);
    if (version != 0 && version == cache->dict_version && cache->cached_value != nullptr) {
        Py_INCREF(cache->cached_value);
        return cache->cached_value;
    }
    return get_global_looked_up(globals, name, cache);
}
PyObject* get_module_global(PyObject* name, GlobalLookupCache* cache) noexcept;
PyObject* get_builtin(PyObject* name) noexcept;
// A new reference; NULL alone when the attribute does not exist; NULL with an
// exception set when the lookup failed otherwise.
PyObject* get_attr_if_present(PyObject* object, PyObject* name) noexcept;
// An attribute through the type's own slot where it has one; an
// AttributeError names the attribute and the object, as PyObject_GetAttr's
// does from 3.10.
PyObject* get_attr_by_slot(PyObject* object, PyObject* name) noexcept;

// The traceback entry of a failed exec, and of a failed call of __init__,
// at `line` of the source (never SourceLine::none). The pending exception
// stays pending.
void add_exec_traceback(SourceLine line) noexcept;
void add_init_traceback(PyObject* globals, SourceLine line) noexcept;

}  // namespace fibre
