// The interpreter's headers, and what every native file must know before it
// reads anything else: which build this is (the interpreter's internals, or
// the documented C API only), the oldest interpreter the code is written
// for, and the spellings that differ between compilers. Every native file
// includes this one instead of <Python.h>.
//
// The other compatibility files of the runtime each hold one axis:
// runtime/compat.h the differences between interpreter versions,
// runtime/internals.h the items whose body differs between the two builds.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <frameobject.h>
// After Python.h, which it needs and does not include: PyMemberDef.
#include <structmember.h>

// The public-API build (the CMake option FIBRE_PUBLIC_API_ONLY) names no
// internal of the interpreter: nothing underscored, no private or deprecated
// field, no internal header. Interpreters newer than the newest one tested
// here (3.15) take it by themselves, as do free-threaded ones: the internals
// are only known to hold where they are tested. Only this file and
// runtime/internals.h/.cpp test the choice.
#if (defined(FIBRE_PUBLIC_API_ONLY) && FIBRE_PUBLIC_API_ONLY) || PY_VERSION_HEX >= 0x03100000 || \
    defined(Py_GIL_DISABLED)
#define RT_PUBLIC_API_ONLY 1
#else
#define RT_PUBLIC_API_ONLY 0
#endif

#if PY_VERSION_HEX < 0x03070000
#error "the module needs CPython 3.7 or later"
#endif

// ---- compilers ------------------------------------------------------------

// Warnings silenced around one declaration, spelled for each compiler.
// cl.exe has no warning for aggregate members left to zero, so the second
// one means nothing there.
#if defined(__GNUC__) || defined(__clang__)
#define RT_DIAGNOSTIC_PUSH _Pragma("GCC diagnostic push")
#define RT_DIAGNOSTIC_POP _Pragma("GCC diagnostic pop")
#define RT_DIAGNOSTIC_IGNORE_DEPRECATED \
    _Pragma("GCC diagnostic ignored \"-Wdeprecated-declarations\"")
#define RT_DIAGNOSTIC_IGNORE_MISSING_FIELD_INITIALIZERS \
    _Pragma("GCC diagnostic ignored \"-Wmissing-field-initializers\"")
#elif defined(_MSC_VER)
#define RT_DIAGNOSTIC_PUSH __pragma(warning(push))
#define RT_DIAGNOSTIC_POP __pragma(warning(pop))
#define RT_DIAGNOSTIC_IGNORE_DEPRECATED __pragma(warning(disable : 4996))
#define RT_DIAGNOSTIC_IGNORE_MISSING_FIELD_INITIALIZERS
#else
#define RT_DIAGNOSTIC_PUSH
#define RT_DIAGNOSTIC_POP
#define RT_DIAGNOSTIC_IGNORE_DEPRECATED
#define RT_DIAGNOSTIC_IGNORE_MISSING_FIELD_INITIALIZERS
#endif

// An address inside the running function's stack frame: the frame itself,
// where a compiler names it, since a local's address may lie on the
// sanitizers' fake stack, which is no part of the thread's.
#if defined(__GNUC__) || defined(__clang__)
#define RT_CURRENT_FRAME_ADDRESS() reinterpret_cast<uintptr_t>(__builtin_frame_address(0))
#elif defined(_MSC_VER)
#include <intrin.h>
#define RT_CURRENT_FRAME_ADDRESS() reinterpret_cast<uintptr_t>(_AddressOfReturnAddress())
#else
#define RT_CURRENT_FRAME_ADDRESS() rt_local_address()
inline uintptr_t rt_local_address() noexcept {
    volatile char here = 0;
    return reinterpret_cast<uintptr_t>(&here);
}
#endif

// A small function that the compiler is to inline whatever its size
// heuristics say: a construction's release of what one of its lines held,
// which the optimiser would otherwise leave as a call of its own on every
// construction.
#if defined(__GNUC__) || defined(__clang__)
#define RT_ALWAYS_INLINE inline __attribute__((always_inline))
#elif defined(_MSC_VER)
#define RT_ALWAYS_INLINE __forceinline
#else
#define RT_ALWAYS_INLINE inline
#endif

// The module's entry. On Windows PyMODINIT_FUNC carries __declspec(dllexport)
// on every version, and nothing else leaves the DLL. Elsewhere the
// PyMODINIT_FUNC of 3.7 and 3.8 does not mark the entry visible, and the
// module is built with hidden visibility.
#if PY_VERSION_HEX < 0x03090000 && !defined(_WIN32) && (defined(__GNUC__) || defined(__clang__))
#define RT_MODULE_INIT extern "C" __attribute__((visibility("default"))) PyObject*
#else
#define RT_MODULE_INIT PyMODINIT_FUNC
#endif
