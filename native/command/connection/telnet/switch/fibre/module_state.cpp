#include "command/connection/telnet/switch/fibre/module_state.h"

#include <cstddef>
#include <utility>

#include "runtime/compat.h"
#include "runtime/internals.h"
#include "runtime/traceback.h"

namespace fibre {

// Static storage zeroes all fields but interpreter_id, so a null reference or a dict_version of 0
// means not filled yet.
ModuleState state;

namespace {

struct NameSpec {
    PyObject* NameTable::*slot;
    const char* text;
    // Bytes without the terminator, read only for plain entries: ".*#.*" gives 5, and an escaped
    // backslash counts once.
    Py_ssize_t length;
    bool interned;
};

// Plain entries are values, not names: they are never interned.
constexpr NameSpec kNames[] = {
    {&NameTable::wait_pattern, ".*#.*", 5, false},
    {&NameTable::CommandType, "CommandType", 11, true},
    {&NameTable::FIBRE_SWITCH, "FIBRE_SWITCH", 12, true},
    {&NameTable::FibreSwitch, "FibreSwitch", 11, true},
    {&NameTable::FibreSwitch_init, "FibreSwitch.__init__", 20, true},
    {&NameTable::PPS, "PPS", 3, true},
    {&NameTable::SwitchBase, "SwitchBase", 10, true},
    {&NameTable::dot, ".", 1, false},
    {&NameTable::command_type, "command_type", 12, true},
    {&NameTable::init, "__init__", 8, true},
    {&NameTable::ip, "ip", 2, true},
    {&NameTable::switch_module, "zarvin.command.connection.telnet.switch.switch", 46, true},
    {&NameTable::fibre_module, "zarvin.command.connection.telnet.switch.fibre", 45, true},
    {&NameTable::enum_module, "zarvin.config.enum", 18, true},
    {&NameTable::kwargs, "kwargs", 6, true},
    {&NameTable::model, "model", 5, true},
    {&NameTable::dunder_module, "__module__", 10, true},
    {&NameTable::mro_entries, "__mro_entries__", 15, true},
    {&NameTable::password, "password", 8, true},
    {&NameTable::prepare, "__prepare__", 11, true},
    {&NameTable::dunder_qualname, "__qualname__", 12, true},
    {&NameTable::self, "self", 4, true},
    {&NameTable::source_file, "src\\zarvin\\command\\connection\\telnet\\switch\\fibre.py", 52, false},
    {&NameTable::super, "super", 5, true},
    {&NameTable::test, "__test__", 8, true},
    {&NameTable::username, "username", 8, true},
    {&NameTable::wait_str, "wait_str", 8, true},
    {&NameTable::wait_str_map, "wait_str_map", 12, true},
};

// Only the counts are compared, so each slot needs exactly one row, and NameTable may hold nothing
// but PyObject pointers.
static_assert(sizeof(kNames) / sizeof(kNames[0]) == sizeof(NameTable) / sizeof(PyObject*),
              "every NameTable entry is made");

}  // namespace

int make_name_table() noexcept {
    for (const NameSpec& spec : kNames) {
        rt::Ref text = rt::Ref::steal(spec.interned
                                          ? PyUnicode_InternFromString(spec.text)
                                          : PyUnicode_FromStringAndSize(spec.text, spec.length));
        // Hashing here makes the string object cache its hash, which stored_hash later reads
        // without computing it. A failure stops at this entry and leaves the earlier ones in
        // place.
        if (!text || PyObject_Hash(text.get()) == -1) return -1;
        // A failed earlier exec made the table already; the new one replaces it.
        rt::replace_field(state.names.*spec.slot, std::move(text));
    }
    return 0;
}

Py_hash_t stored_hash(PyObject* name) noexcept { return rt::unicode_cached_hash(name); }

PyObject* get_attr_by_slot(PyObject* object, PyObject* name) noexcept {
    getattrofunc getattro = Py_TYPE(object)->tp_getattro;
    // Without the slot, PyObject_GetAttr does the whole lookup and sets its own complete error.
    if (getattro == nullptr) return PyObject_GetAttr(object, name);
    PyObject* value = getattro(object, name);
    // The slot alone leaves out what PyObject_GetAttr adds to its error.
    if (value == nullptr) rt::name_the_missing_attribute(object, name);
    return value;
}

PyObject* get_attr_if_present(PyObject* object, PyObject* name) noexcept {
    return rt::get_attr_if_present(object, name);
}

PyObject* get_builtin(PyObject* name) noexcept {
    PyObject* result = get_attr_if_present(state.builtins_module, name);
    // NULL with an exception pending is a failed lookup and passes through unchanged; only plain
    // absence becomes a NameError.
    if (result == nullptr && !PyErr_Occurred()) {
        // "name 'FibreSwitch' is not defined"
        PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
        rt::name_the_missing_name(name);
    }
    return result;
}

PyObject* get_module_global(PyObject* name, GlobalLookupCache* cache) noexcept {
    return get_global(state.module_dict, name, cache);
}

// The cache keeps the version it saw: a version belongs to one dictionary's
// contents, so a site read over other globals misses and looks again.
PyObject* get_global_looked_up(PyObject* dict, PyObject* name, GlobalLookupCache* cache) noexcept {
    uint64_t version = rt::dict_version(dict);
    if (version != 0 && version == cache->dict_version) {
        if (cache->cached_value != nullptr) {
            Py_INCREF(cache->cached_value);
            return cache->cached_value;
        }
        return get_builtin(name);
    }
    PyObject* found = rt::dict_get_known_hash(dict, name, stored_hash(name));
    cache->dict_version = rt::dict_version(dict);
    cache->cached_value = found;
    if (found != nullptr) {
        Py_INCREF(found);
        return found;
    }
    if (PyErr_Occurred()) return nullptr;
    return get_builtin(name);
}

// Needs state.module_dict filled, which module_exec checks before calling.
void add_exec_traceback(SourceLine line) noexcept {
    rt::add_traceback(state.module_dict, kExecFunctionName, line_number(line), kTracebackFileName);
}

void add_init_traceback(PyObject* globals, SourceLine line) noexcept {
    rt::add_traceback(globals, kInitFunctionName, line_number(line), kTracebackFileName);
}

}  // namespace fibre
