// The create and exec slots of the module definition.
#pragma once

#include "runtime/python.h"

namespace fibre {

PyObject* module_create(PyObject* spec, PyModuleDef* def) noexcept;
int module_exec(PyObject* module) noexcept;
// The definition's m_free: when the module that exec filled goes, the state
// lets go of its dictionary (see ModuleState).
void module_free(void* module) noexcept;

// The constructor's code object, made on the first request and kept for the
// process; a new reference, or NULL with an exception set. A CodeProducer.
PyObject* produce_init_code(PyObject* function) noexcept;

}  // namespace fibre
