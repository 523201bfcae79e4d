// How a call of the class reaches __init__ on each interpreter version, and
// what the module puts on that road to skip the argument tuple, the keyword
// dict and the bound method.
//
//   version     | how FibreSwitch(...) reaches __init__            | where (file, function)
//   ------------+--------------------------------------------------+---------------------------
//   3.9+, both  | the class's own tp_vectorcall: the instance from | constructor.cpp,
//   builds      | object.__new__, then __init__'s entry with the   | fibre_switch_construct
//               | instance in front of the caller's vector         |
//   3.7, 3.8,   | the class's own tp_init: from the type call's    | constructor.cpp,
//   both builds | tuple and dict straight to __init__'s vector,    | fibre_switch_tp_init
//               | where 3.7 would make a bound method first and    |
//               | 3.8 a tuple of the dict's names for a vector     |
//               | call (or, in the public build, whose function    |
//               | type offers no vector call on 3.8, a new tuple   |
//               | for the call slot)                               |
//
// The class's own roads hand a call over to the interpreter's once a fact
// they rely on no longer holds (__init__ or __new__ changed, say):
// constructor.cpp says which facts each checks.
#pragma once

#include "runtime/compat.h"

namespace fibre {

enum class ConstructionRoad {
    class_vectorcall,  // 3.9+
    class_tp_init,     // 3.7, 3.8
};

// Whether a class call reaches the class's own vector call.
constexpr ConstructionRoad kConstructionRoad =
    rt::CLASS_VECTORCALL ? ConstructionRoad::class_vectorcall : ConstructionRoad::class_tp_init;

}  // namespace fibre
