// How a call of the class reaches __init__ on each interpreter version, and
// what the module puts on that road to skip the argument tuple, the keyword
// dict and the bound method.
//
//   version     | how FibreSwitch(...) reaches __init__            | where (file, function)
//   ------------+--------------------------------------------------+---------------------------
//   3.9+, both  | the class's own tp_vectorcall: the instance from | constructor.cpp,
//   builds      | object.__new__, then __init__'s entry with the   | fibre_switch_construct
//               | instance in front of the caller's vector         |
//   3.8         | the interpreter's: the type call makes the tuple | typeobject.c, slot_tp_init;
//               | and the dict; slot tp_init calls __init__        | then method_function.cpp,
//               | unbound, the instance prepended: by vector call  | method_function_vectorcall
//               | in the regular build (the dict spread into       | (regular build) or
//               | keyword names), through the call slot with a new | method_function_call
//               | tuple and the dict in the public build, whose    | (public build)
//               | function type offers no vector call on 3.8       |
//   3.7, both   | the class's own tp_init: from the type call's    | constructor.cpp,
//   builds      | tuple and dict straight to __init__'s vector,    | fibre_switch_tp_init
//               | where 3.7 would make a bound method first        |
//
// The class's own roads hand a call over to the interpreter's once a fact
// they rely on no longer holds (__init__ or __new__ changed, say):
// constructor.cpp says which facts each checks.
#pragma once

#include "runtime/compat.h"

namespace fibre {

enum class ConstructionRoad {
    class_vectorcall,  // 3.9+
    interpreter,       // 3.8
    class_tp_init,     // 3.7
};

// From the two version facts: whether a class call reaches the class's own
// vector call, and whether instance initialisation calls a compiled function
// unbound.
constexpr ConstructionRoad kConstructionRoad =
    rt::CLASS_VECTORCALL     ? ConstructionRoad::class_vectorcall
    : rt::INIT_CALLS_UNBOUND ? ConstructionRoad::interpreter
                             : ConstructionRoad::class_tp_init;

}  // namespace fibre
