// The create and exec slots of the module definition.
#pragma once

#include "runtime/python.h"

namespace fibre {

PyObject* module_create(PyObject* spec, PyModuleDef* def) noexcept;
int module_exec(PyObject* module) noexcept;

}  // namespace fibre
