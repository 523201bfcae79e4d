// The module's one exported symbol and its definition.
#include "command/connection/telnet/switch/fibre/module_exec.h"
#include "runtime/compat.h"

namespace {

PyModuleDef_Slot module_slots[] = {
    {Py_mod_create, reinterpret_cast<void*>(fibre::module_create)},
    {Py_mod_exec, reinterpret_cast<void*>(fibre::module_exec)},
    // All state is process-wide: an isolated interpreter must refuse the
    // module before it reaches the create slot (3.12+).
    RT_MOD_SLOT_MULTIPLE_INTERPRETERS_NOT_SUPPORTED
    RT_MOD_SLOT_GIL_USED
    {0, nullptr},
};

PyMethodDef module_methods[] = {
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "fibre",
    "\n"
    "Description: FibreSwitch\n"
    "\n"
    "Driver class for fibre switches, driven over telnet.\n"
    "\n"
    "Changelog: 2021/4/27 15:51 created\n"
    "\n",
    0,
    module_methods,
    module_slots,
    nullptr,
    nullptr,
    fibre::module_free,
};

}  // namespace

RT_MODULE_INIT PyInit_fibre(void) { return PyModuleDef_Init(&module_def); }
